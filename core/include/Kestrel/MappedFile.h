#pragma once

// A whole file in memory, read-only, lent as an Allocator whose one block is the
// file's bytes: MakeBuffer gives a Buffer that holds them and gives them back when
// it is destroyed. A large file is mapped, so a file the system has cached is read
// with no copy and without first touching a fresh buffer as large as the file; a
// small one is read into a block the object keeps for the next file, since setting
// up and tearing down a mapping costs more than copying a few pages. The bytes must
// never be written. A mapped file's pages come in as they are read, and a reader done
// with a stretch can let its pages go (ReleasePages), so that a file read front to
// back is never resident whole. A mapped file is watched (MappingGuard.h): another
// program that cuts it short while it is read costs the bytes past the cut, which then
// read as zeros, not the process; Holds tells which bytes came from the file. One
// thread (Holds, GetCut and ReleasePages: any thread that reads the bytes); outlives
// the Buffer it made.

#include <Kestrel/Allocator.h>
#include <Kestrel/Buffer.h>
#include <Kestrel/Files.h>
#include <Kestrel/MappingGuard.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace Kestrel
{
class MappedFile final : public Allocator
{
public:
    // Files of up to this many bytes are read, larger ones mapped. Builds with
    // AddressSanitizer read every file into a block of its exact size, so that a read
    // past its end is reported.
    static constexpr size_t kReadLimit = 256 * 1024;

    MappedFile() noexcept = default;
    ~MappedFile() override;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Brings the whole of a regular file into memory, replacing the earlier file when
    // that is not lent. False, with nothing held, when the file cannot be opened, read
    // or mapped, or the earlier file is lent. An empty file succeeds with no bytes. A
    // large file's pages come in as they are first read: a file of gigabytes that is not
    // what the caller reads costs the pages it looks at.
    bool Open(const std::filesystem::path& aPath) noexcept { return Open(aPath.c_str()); }
    // The same for a native, null-terminated path, as std::filesystem::path::c_str()
    // gives it: a caller opening thousands of files need not build a path object for each.
    bool Open(const std::filesystem::path::value_type* aPath) noexcept;
    size_t GetSize() const noexcept { return m_size; }
    // Whether the file's bytes are a mapping of the file, rather than read into a block.
    bool IsMapped() const noexcept { return m_isMapped; }
    // Lets the whole pages of bytes [aOffset, aOffset + aSize) of a mapped file leave
    // resident memory: they read the same when read again, brought back from the file
    // (the system's cache). Nothing for a file read into a block. Any thread, while the
    // file is held.
    void ReleasePages(size_t aOffset, size_t aSize) const noexcept;
    // Whether ReadAt reads a mapped file through the file itself, which stays open while
    // it is mapped on POSIX systems (not on Windows, where a mapped file cannot be cut).
    bool ReadsThroughFile() const noexcept { return m_isMapped && m_file != -1; }
    // Copies up to aSize bytes of the held file from aOffset to aTo, and gives how many:
    // fewer at the end of the file, or where a mapped file was cut short since it was
    // opened. Read through the file where ReadsThroughFile says so, the copy brings none
    // of the mapping's pages into memory; else it copies the bytes held. 0 when nothing
    // is held. The thread that holds the file.
    size_t ReadAt(size_t aOffset, uint8_t* aTo, size_t aSize) const noexcept;
    // The file's identity as it was opened (size, modification time, which file it is),
    // taken from the open file itself; all zero when the system could not tell, or
    // before the first Open that succeeded.
    const FileIdentity& GetIdentity() const noexcept { return m_identity; }
    // A Buffer over the whole file; empty when nothing is held or it is lent already.
    Buffer MakeBuffer() noexcept;
    // Whether the first aEnd bytes were all read from the file, asked after reading them
    // (MappingGuard::Holds): false only for a mapped file cut short before they were read.
    bool Holds(size_t aEnd) const noexcept { return m_guard.Holds(aEnd); }
    // Where a mapped file was found cut short; MappingGuard::kWhole when it was not.
    size_t GetCut() const noexcept { return m_guard.GetCut(); }

    // The file's bytes, when they hold at least aSize and are not lent already; else null.
    void* Allocate(size_t aSize) override;
    // Takes the file's bytes back; they stay in memory until the next Open or destruction.
    void Free(void* aBlock) override;
    // The file's size for the file's bytes, 0 for anything else.
    size_t Size(void* aBlock) override;

private:
    // Forgets the file, unmapping it if it was mapped; the read block stays.
    void Release() noexcept;
    // Makes the read block hold aSize bytes; false when no block can be had.
    bool ReserveBlock(size_t aSize) noexcept;

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_isLent = false;
    bool m_isMapped = false;
    FileIdentity m_identity;
    // While mapped: the open file (Platform::ReadOnlyFile::KeepForMapping), and the watch.
    intptr_t m_file = -1;
    MappingGuard m_guard;
    // Where small files are read, kept from one file to the next.
    uint8_t* m_block = nullptr;
    size_t m_blockSize = 0;
};
} // namespace Kestrel
