#include <Kestrel/MappedFile.h>

#include "Platform.h"

namespace Kestrel
{
MappedFile::~MappedFile()
{
    Unmap();
}

bool MappedFile::Open(const std::filesystem::path& aPath) noexcept
{
    if (m_isLent)
        return false;
    Unmap();
    return Platform::MapFile(aPath, m_data, m_size);
}

Buffer MappedFile::MakeBuffer() noexcept
{
    if (m_isLent)
        return Buffer();
    ScopedAllocator mapped(*this);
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

void MappedFile::Unmap() noexcept
{
    if (m_data)
        Platform::UnmapFile(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}
} // namespace Kestrel
