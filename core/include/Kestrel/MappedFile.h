#pragma once

// A whole file mapped read-only into memory. A file the system has cached is then
// read with no copy and without first touching a fresh buffer as large as the file,
// which costs more than the copy. The mapping is lent as an Allocator whose one
// block is the file's bytes: MakeBuffer gives a Buffer that holds them and gives them
// back when it is destroyed. The bytes must never be written. On POSIX systems a file
// truncated by another process while it is mapped raises SIGBUS when the lost pages
// are read. One thread; outlives the Buffer it made.

#include <Kestrel/Allocator.h>
#include <Kestrel/Buffer.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace Kestrel
{
class MappedFile final : public Allocator
{
public:
    MappedFile() noexcept = default;
    ~MappedFile() override;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the whole of a regular file, replacing an earlier mapping that is not lent.
    // False, with nothing mapped, when the file cannot be opened or mapped or the
    // earlier mapping is lent. An empty file succeeds with no bytes.
    bool Open(const std::filesystem::path& aPath) noexcept;
    size_t GetSize() const noexcept { return m_size; }
    // A Buffer over the whole file; empty when nothing is mapped or it is lent already.
    Buffer MakeBuffer() noexcept;

    // The mapped bytes, when they hold at least aSize and are not lent already; else null.
    void* Allocate(size_t aSize) override;
    // Takes the mapped bytes back; they stay mapped until the next Open or destruction.
    void Free(void* aBlock) override;
    // The mapped size for the mapped bytes, 0 for anything else.
    size_t Size(void* aBlock) override;

private:
    void Unmap() noexcept;

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_isLent = false;
};
} // namespace Kestrel
