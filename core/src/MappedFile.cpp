#include <Kestrel/MappedFile.h>

#include "Platform.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace Kestrel
{
MappedFile::~MappedFile()
{
    // A lent buffer must be gone by now, since its bytes go here.
    Release();
    delete[] m_block;
}

bool MappedFile::Open(const std::filesystem::path::value_type* aPath) noexcept
{
    if (m_isLent)
        return false;
    Release();

    Platform::ReadOnlyFile file;
    if (!file.Open(aPath) || file.GetSize() > std::numeric_limits<size_t>::max())
        return false;
    // Taken before the bytes, so that a change while they are read shows as one later.
    bool unlinked = false;
    m_identity = FileIdentity();
    if (!file.Identify(m_identity, unlinked))
        m_identity = FileIdentity();
    const auto size = size_t(file.GetSize());
    if (size == 0)
        return true;

    if (size > kReadLimit && !Platform::kAddressSanitizer)
    {
        // A mapping that cannot be watched is undone, and fails as one that cannot be made.
        m_data = file.Map();
        m_isMapped = m_data != nullptr;
        if (m_isMapped)
        {
            m_file = file.KeepForMapping();
            if (!m_guard.Watch(m_data, size, m_file))
            {
                m_size = size;
                Release();
                return false;
            }
        }
    }
    else if (ReserveBlock(size) && file.Read(m_block, size))
    {
        m_data = m_block;
    }
    if (!m_data)
        return false;
    m_size = size;
    return true;
}

Buffer MappedFile::MakeBuffer() noexcept
{
    if (m_isLent)
        return Buffer();
    ScopedAllocator lent(*this);
    return Buffer(m_size);
}

void* MappedFile::Allocate(size_t aSize)
{
    if (m_isLent || !m_data || aSize > m_size)
        return nullptr;
    m_isLent = true;
    return m_data;
}

void MappedFile::Free(void* aBlock)
{
    // Ends only the loan; the bytes stay for another one.
    if (aBlock && aBlock == m_data)
        m_isLent = false;
}

size_t MappedFile::Size(void* aBlock)
{
    return aBlock && aBlock == m_data ? m_size : 0;
}

void MappedFile::ReleasePages(size_t aOffset, size_t aSize) const noexcept
{
    if (!m_isMapped || aOffset >= m_size)
        return;
    Platform::ReleaseMappedPages(m_data + aOffset, std::min(aSize, m_size - aOffset));
}

size_t MappedFile::ReadAt(size_t aOffset, uint8_t* aTo, size_t aSize) const noexcept
{
    if (!m_data || aOffset >= m_size)
        return 0;
    if (ReadsThroughFile())
    {
        // What a failed read got before it failed is still the file's.
        size_t read = 0;
        Platform::ReadFileAt(m_file, aOffset, aTo, std::min(aSize, m_size - aOffset), read);
        return read;
    }
    const size_t size = std::min(aSize, m_size - aOffset);
    std::memcpy(aTo, m_data + aOffset, size);
    return size;
}

void MappedFile::Release() noexcept
{
    m_guard.Stop();
    if (m_isMapped)
        Platform::UnmapFile(m_data, m_size);
    Platform::CloseFile(m_file);
    m_file = -1;
    m_data = nullptr;
    m_size = 0;
    m_isMapped = false;
}

// Without AddressSanitizer, a 100-byte block asked for 120 becomes 200, if kReadLimit allows.
bool MappedFile::ReserveBlock(size_t aSize) noexcept
{
    // Under AddressSanitizer only a block of the file's exact size shows a read past its end.
    if (m_blockSize == aSize || (m_blockSize > aSize && !Platform::kAddressSanitizer))
        return true;
    delete[] m_block;
    // Doubling, so that files of growing sizes do not each take a new block.
    const size_t size = Platform::kAddressSanitizer ? aSize : std::max(aSize, std::min(2 * m_blockSize, kReadLimit));
    m_block = new (std::nothrow) uint8_t[size];
    m_blockSize = m_block ? size : 0;
    return m_block != nullptr;
}
} // namespace Kestrel
