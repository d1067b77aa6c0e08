#pragma once

// A regular file held open for reads at any offset, opened so that other programs may
// write, rename or delete it meanwhile (Windows lets nobody do so otherwise): holding
// one open keeps no mod manager from replacing the file. It tells whether the file is
// still the one a caller knew (Kestrel::FileIdentity), so that bytes of another version
// are never taken for the known one. Reads never fault: a file cut short gives fewer
// bytes. One thread at a time.

#include <Kestrel/Files.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace Kestrel
{
namespace Platform
{
class ReadOnlyFile;
}

class RandomAccessFile
{
public:
    RandomAccessFile() noexcept;
    ~RandomAccessFile();
    RandomAccessFile(RandomAccessFile&&) noexcept;
    RandomAccessFile& operator=(RandomAccessFile&&) noexcept;

    // Opens the regular file at aPath (native, null-terminated), closing the one open
    // before; false, with none open, when it cannot be opened.
    bool Open(const std::filesystem::path::value_type* aPath) noexcept;
    void Close() noexcept;
    bool IsOpen() const noexcept;
    // Whether the open file is aExpected still: the same file, neither written (its size
    // and modification time) nor deprived of its last name (deleted, or replaced by a
    // rename) since. False when nothing is open or the system cannot tell.
    bool Is(const FileIdentity& aExpected) const noexcept;
    // The open file's identity now; false when nothing is open or the system cannot tell.
    bool Identify(FileIdentity& aIdentity) const noexcept;
    // Reads up to aSize bytes at aOffset; aRead is how many, fewer only at the end of the
    // file. False when the system refuses the read (aRead then holds what came first).
    bool ReadAt(uint64_t aOffset, uint8_t* aData, size_t aSize, size_t& aRead) const noexcept;

private:
    std::unique_ptr<Platform::ReadOnlyFile> m_file;
};
} // namespace Kestrel
