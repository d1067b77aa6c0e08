#pragma once

// What the core library asks of the operating system beyond the standard library.
// Implemented in Platform.cpp, the library's platform-specific file beside MappingGuard.cpp.

#include <Kestrel/Files.h>
#include <Kestrel/Sanitizers.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace Kestrel::Platform
{
// Who else may change a file while it is open: only readers, or anyone (on Windows a
// file opened for reading otherwise keeps others from writing, renaming or deleting it;
// elsewhere nothing keeps them from it).
enum class Sharing
{
    kReaders,
    kEveryone,
};

// A regular file opened for reading, closed when the object goes. One thread.
class ReadOnlyFile
{
public:
    ReadOnlyFile() noexcept = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // False, with nothing open, when aPath names no regular file that can be opened
    // (a directory, a dangling link, a missing file) or an earlier file is still open.
    // aPath is native and null-terminated, as std::filesystem::path::c_str() gives it.
    // What is checked is what was opened, so a name swapped for a pipe or a device
    // in between is turned away too, without waiting on it. aSharing says who else may
    // change the file while it is open.
    bool Open(const std::filesystem::path::value_type* aPath, Sharing aSharing = Sharing::kReaders) noexcept;
    // The same, saying why it failed: the system's error for a file that cannot be
    // opened, std::errc::is_a_directory for a directory, std::errc::invalid_argument
    // for anything else that is no regular file (a pipe, a device, a socket).
    bool Open(const std::filesystem::path::value_type* aPath, std::error_code& aError,
              Sharing aSharing = Sharing::kReaders) noexcept;
    void Close() noexcept;
    bool IsOpen() const noexcept { return m_handle != -1; }
    // What the open file is now, and whether it has lost its last name (deleted, or
    // replaced by a rename) while it was open; false when that cannot be asked.
    bool Identify(FileIdentity& aIdentity, bool& aUnlinked) const noexcept;
    // Reads up to aSize bytes at aOffset into aData, without moving anything a later
    // Read depends on; aRead is how many, fewer only at the file's end. False when the
    // system refuses the read.
    bool ReadAt(uint64_t aOffset, uint8_t* aData, size_t aSize, size_t& aRead) const noexcept;
    // The size when the file was opened.
    uint64_t GetSize() const noexcept { return m_size; }
    // Reads the first aSize bytes into aData; false when fewer could be read.
    bool Read(uint8_t* aData, size_t aSize) noexcept;
    // The whole file mapped read-only, GetSize() bytes, each page brought in as it is
    // first read; null when it is empty or cannot be mapped. The mapping outlives the
    // open file; UnmapFile undoes it.
    uint8_t* Map() noexcept;
    // Gives up the open file for a mapping of it to keep, as MappingGuard::Watch takes it:
    // the descriptor on POSIX systems (CloseFile closes it); on Windows, where a mapped file
    // cannot be cut short, the file is closed and -1 returned. Nothing is open afterwards.
    intptr_t KeepForMapping() noexcept;

private:
    // A file descriptor or a Windows handle; -1 when nothing is open.
    intptr_t m_handle = -1;
    uint64_t m_size = 0;
};

// ReadOnlyFile::ReadAt for a file that KeepForMapping gave (not -1): up to aSize bytes at
// aOffset, how many in aRead; false when reading failed. Any thread.
bool ReadFileAt(intptr_t aFile, uint64_t aOffset, uint8_t* aData, size_t aSize, size_t& aRead) noexcept;

// Undoes a Map that gave aData (not null) for a file of aSize bytes.
void UnmapFile(uint8_t* aData, size_t aSize) noexcept;
// Lets the whole pages inside [aStart, aStart + aSize) of a file Map gave leave the
// process's resident memory: the mapping keeps its extent, and a later read brings
// the same bytes back from the file (the system's cache) as the first did.
void ReleaseMappedPages(const uint8_t* aStart, size_t aSize) noexcept;
// Closes what KeepForMapping gave; -1 does nothing.
void CloseFile(intptr_t aFile) noexcept;

// What WriteNewFile did.
enum class NewFile
{
    kWritten,
    // Something of that name is there already; it is left as it was.
    kNameTaken,
    kFailed,
};

// Creates aPath, which must not exist yet, shared with readers (a virus scanner or an
// indexer may open it at once), writes aSize bytes from aData and flushes them to disk
// before it returns. A file it created but could not fill is removed again.
NewFile WriteNewFile(const std::filesystem::path& aPath, const char* aData, size_t aSize) noexcept;

// What RenameOver did.
enum class Renamed
{
    // aTo is the new file, on disk: a power cut cannot bring the old one back.
    kDurable,
    // aTo is the new file, but its folder could not be opened or synced, so a power cut
    // might still bring the old one back.
    kNotSynced,
    // aTo is untouched.
    kFailed,
};

// Renames aFrom to aTo, replacing aTo in one step, and waits until the rename is on disk:
// a reader sees either the old file or the new one.
Renamed RenameOver(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) noexcept;

inline constexpr uintptr_t kHugePageSize = uintptr_t(2) << 20;
// An address or a size rounded up to the next huge-page boundary; the caller leaves room
// for the rounding.
constexpr uintptr_t HugePageCeil(uintptr_t aValue) noexcept
{
    return (aValue + kHugePageSize - 1) & ~(kHugePageSize - 1);
}
// Asks the system to back the whole huge pages inside the block with huge pages as they
// are first touched, where it offers them on request (Linux's transparent huge pages
// in "madvise" mode); elsewhere nothing. A large table then costs one fault per 2 MiB
// and fewer TLB misses. Only for memory the caller owns; changes no byte.
void AdviseHugePages(void* aBlock, size_t aSize) noexcept;

// Address space for a region of memory: aSize bytes (a whole number of huge pages),
// starting at a huge-page boundary, reserved but not usable until committed; null when
// the system gives none. ReleaseAddressSpace gives back the whole reservation.
void* ReserveAddressSpace(size_t aSize) noexcept;
// Makes aSize bytes at aStart, inside a reservation, readable and writable, backed by
// memory as they are first touched (in huge pages where AdviseHugePages would give
// them). False when the system refuses; the range is then left as it was.
bool CommitAddressSpace(void* aStart, size_t aSize) noexcept;
void ReleaseAddressSpace(void* aStart, size_t aSize) noexcept;
// Tells the system that the committed bytes at aStart hold nothing of value: it may take
// the memory back whenever it needs it, and until it does, the next write finds it ready.
// The range stays committed; what it reads afterwards is either what it held or zeros.
void DiscardPages(void* aStart, size_t aSize) noexcept;

// Different for every process running at once.
uint64_t ProcessId() noexcept;

// Whether AddressSanitizer watches this build's memory: it sees a read past the end
// of an allocated block, but not past the end of a mapped file into the rest of its
// last page.
inline constexpr bool kAddressSanitizer = KESTREL_ADDRESS_SANITIZER != 0;
} // namespace Kestrel::Platform
