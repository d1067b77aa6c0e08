#pragma once

// A mapped file that another program may cut short while it is read: on POSIX systems
// reading a page past the file's new end raises SIGBUS, which ends the process unless
// someone handles it. A mapping watched here is read safely on any thread: the fault
// is caught, the pages from the faulting one to the mapping's end read as zeros from
// then on, and the guard remembers where the file was cut. Whoever reads the mapping
// asks Holds once it has read a stretch and before it uses what it read: only bytes
// below the cut came from the file. The handler is installed once, at the first Watch,
// and stays (later handlers may chain to it); a SIGBUS at any other address goes on to
// the handler that was there before, or ends the process as it would have without it.
// A handler installed after it that does not chain to it for addresses it does not know
// leaves watched mappings unguarded.
//
// On Windows a file with a view mapped cannot be cut short (SetEndOfFile fails while a
// view is open), so nothing is caught there and Holds is always true; a drive that
// fails under a view (a network share gone) is not handled.
//
// Watch, Stop and the destructor belong to the mapping's owner; Holds and GetCut may be
// called from any thread that reads the mapping while it is watched.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace Kestrel
{
class MappingGuard
{
public:
    // GetCut's answer while nothing was cut.
    static constexpr size_t kWhole = std::numeric_limits<size_t>::max();
    // Mappings watched at once, across the process; Watch refuses more.
    static constexpr size_t kMaxWatched = 1024;

    MappingGuard() noexcept = default;
    ~MappingGuard() { Stop(); }
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;

    // Watches the aSize bytes mapped at aData (a page boundary) from the regular file
    // open as aFile (a file descriptor, which must stay open until Stop; -1 where there
    // is none): the guard asks it for the file's size when a fault comes. False, with
    // nothing watched, when kMaxWatched mappings are watched already or the handler
    // cannot be installed: the caller should read the file instead of mapping it.
    bool Watch(const void* aData, size_t aSize, intptr_t aFile) noexcept;
    // Stops watching; call before the mapping is undone, once no thread reads it.
    void Stop() noexcept;

    // Whether the first aEnd bytes of the mapping were all read from the file, asked
    // after reading them: false once the file is known to be shorter than aEnd. A file
    // cut short after the bytes were read still holds them; one cut short before makes
    // this false, whether or not the reader's own reads faulted (a cut inside a page
    // leaves that page's tail reading zeros without a fault: the answer asks the page
    // behind aEnd, or the file itself for the mapping's last page). Always true when
    // nothing is watched.
    bool Holds(size_t aEnd) const noexcept;
    // Where the file was found cut: no byte from this offset on came from it; kWhole
    // when nothing was cut.
    size_t GetCut() const noexcept;

private:
    // The watched mapping's slot in the handler's table; -1 when nothing is watched.
    int m_slot = -1;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};
} // namespace Kestrel
