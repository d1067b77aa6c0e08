#include <Kestrel/MappedFile.h>

#include "Platform.h"

#include <algorithm>
#include <limits>
#include <new>

namespace Kestrel
{
MappedFile::~MappedFile()
{
    Release();
    delete[] m_block;
}

bool MappedFile::Open(const std::filesystem::path::value_type* aPath, StartTest aReadWhole) noexcept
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
        // The start is read before the mapping is made, which brings every page in at once
        // (faster than bringing them in afterwards) only for a file that is to be read whole.
        uint8_t start[kStartBytes];
        const size_t startSize = std::min(size, kStartBytes);
        const bool whole = !aReadWhole || (file.Read(start, startSize) && aReadWhole(start, startSize));
        m_data = file.Map(whole);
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
    if (aBlock && aBlock == m_data)
        m_isLent = false;
}

size_t MappedFile::Size(void* aBlock)
{
    return aBlock && aBlock == m_data ? m_size : 0;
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
