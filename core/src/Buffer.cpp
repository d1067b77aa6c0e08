/*
 * Keeps a block of bytes from the buffer's own allocator and moves whole bytes or runs of bits
 * through it at a position counted in bits. Reads check their range against the buffer's size,
 * while writes first have MakeRoom enlarge it through Resize. Byte writes start at the next byte
 * boundary; bit runs start at the exact bit and fill a byte from its low end. Resize replaces the
 * block, so the writers fetch the data pointer only after MakeRoom.
 */
#include <Kestrel/Buffer.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Kestrel
{
namespace
{
constexpr size_t kWriterGrowth = 2048;
constexpr size_t kMaxBits = 64;

// Makes room for aCount bytes at aByte: by at least kWriterGrowth bytes, and always up
// to aByte + aCount, since the position may lie past the end (after Advance, or on a
// buffer swapped for a smaller one).
bool MakeRoom(Buffer& aBuffer, size_t aByte, size_t aCount) noexcept
{
    const size_t size = aBuffer.GetSize();
    if (aCount > std::numeric_limits<size_t>::max() - aByte)
        return false;
    const size_t end = aByte + aCount;
    if (end <= size)
        return true;
    // A 4-byte write at byte 100 of a 100-byte buffer grows it to 2148. At byte 5000 it grows to
    // 5004 instead, since 2148 would not reach the end of the write.
    const size_t step = std::max(aCount, kWriterGrowth);
    const size_t grown = step > std::numeric_limits<size_t>::max() - size ? end : size + step;
    return aBuffer.Resize(std::max(end, grown));
}
} // namespace

void Buffer::Cursor::Reverse(size_t aByteCount) noexcept
{
    if (aByteCount > m_position / 8)
        return;
    m_position -= aByteCount * 8;
}

bool Buffer::Reader::ReadBits(uint64_t& aValue, size_t aCount) noexcept
{
    aValue = 0;
    if (aCount > kMaxBits)
        return false;

    const size_t offset = m_position % 8;
    size_t byte = m_position / 8;
    size_t needed = (offset + aCount + 7) / 8;
    const size_t size = m_buffer->GetSize();
    if (byte > size || needed > size - byte)
        return false;

    const uint8_t* data = m_buffer->GetData();
    size_t take = 0;
    uint64_t low = 0;
    if (offset != 0)
    {
        // Reading 10 bits at offset 5 spans 2 bytes: the top 3 bits of the first become the low 3
        // of the value, the second is shifted up by 3, and the mask then cuts the result to 10
        // bits.
        take = std::min(aCount, 8 - offset);
        low = (data[byte] >> offset) & ((1u << take) - 1);
        ++byte;
        --needed;
    }

    // At most 8 bytes remain: offset + count <= 71 bits, minus the first byte.
    uint64_t value = 0;
    if (needed)
        std::memcpy(&value, data + byte, needed);
    value = (value << take) | low;
    if (aCount < kMaxBits)
        value &= (uint64_t(1) << aCount) - 1;

    aValue = value;
    m_position += aCount;
    return true;
}

bool Buffer::Writer::WriteBytes(const uint8_t* aSource, size_t aCount) noexcept
{
    // Aligning comes before the room check, so a failed write still leaves the position at the
    // boundary.
    AlignToByte();
    const size_t byte = GetBytePosition();
    if (!MakeRoom(*m_buffer, byte, aCount))
        return false;

    if (aCount)
        std::memcpy(m_buffer->GetWriteData() + byte, aSource, aCount);
    m_position += aCount * 8;
    return true;
}

bool Buffer::Writer::WriteBits(uint64_t aValue, size_t aCount) noexcept
{
    if (aCount > kMaxBits)
        return false;

    const size_t offset = m_position % 8;
    size_t byte = m_position / 8;
    size_t needed = (offset + aCount + 7) / 8;
    if (!MakeRoom(*m_buffer, byte, needed))
        return false;

    uint8_t* data = m_buffer->GetWriteData();
    if (offset != 0)
    {
        const size_t take = std::min(8 - offset, aCount);
        // Only the bits below the offset survive, so bits are laid down in ascending order.
        const uint8_t kept = data[byte] & uint8_t((1u << offset) - 1);
        const uint8_t added = uint8_t((aValue & ((uint64_t(1) << take) - 1)) << offset);
        data[byte] = kept | added;
        aValue >>= take;
        ++byte;
        --needed;
    }

    if (needed)
        std::memcpy(data + byte, &aValue, needed);
    m_position += aCount;
    return true;
}

Buffer::Buffer() noexcept : m_data(nullptr), m_size(0)
{
}

Buffer::Buffer(size_t aSize) noexcept : m_data(nullptr), m_size(0)
{
    if (aSize == 0)
        return;
    // A buffer whose storage cannot be had stays empty rather than claiming a size.
    m_data = static_cast<uint8_t*>(m_allocator->Allocate(aSize));
    if (m_data)
        m_size = aSize;
}

Buffer::Buffer(const uint8_t* aBytes, size_t aSize) noexcept : Buffer(aSize)
{
    if (m_data && aSize)
        std::memcpy(m_data, aBytes, aSize);
}

Buffer::Buffer(const Buffer& aBuffer) noexcept : Buffer(aBuffer.m_data, aBuffer.m_data ? aBuffer.m_size : 0)
{
}

Buffer::Buffer(Buffer&& aBuffer) noexcept : m_data(aBuffer.m_data), m_size(aBuffer.m_size)
{
    // The base constructor picked the current allocator; the block must go back to the one it came
    // from.
    m_allocator = aBuffer.m_allocator;
    aBuffer.m_data = nullptr;
    aBuffer.m_size = 0;
}

Buffer& Buffer::operator=(const Buffer& aBuffer) noexcept
{
    if (this == &aBuffer)
        return *this;

    // Must precede the allocator change, because the old block belongs to the old allocator. If
    // the new block cannot be had, the buffer stays empty.
    Release();
    m_allocator = Allocator::Get();
    if (aBuffer.m_size == 0 || !aBuffer.m_data)
        return *this;

    m_data = static_cast<uint8_t*>(m_allocator->Allocate(aBuffer.m_size));
    if (!m_data)
        return *this;
    m_size = aBuffer.m_size;
    std::memcpy(m_data, aBuffer.m_data, m_size);
    return *this;
}

Buffer& Buffer::operator=(Buffer&& aBuffer) noexcept
{
    // The allocator travels with its block, so the source later frees the old block correctly.
    std::swap(m_allocator, aBuffer.m_allocator);
    std::swap(m_data, aBuffer.m_data);
    std::swap(m_size, aBuffer.m_size);
    return *this;
}

Buffer::~Buffer()
{
    Release();
}

bool Buffer::Resize(size_t aNewSize) noexcept
{
    // Allocated before the old block is freed, so failure loses nothing. Bytes beyond the kept
    // ones are left unset.
    auto* block = static_cast<uint8_t*>(m_allocator->Allocate(aNewSize));
    if (!block)
        return false;

    const size_t kept = std::min(m_size, aNewSize);
    if (kept)
        std::memcpy(block, m_data, kept);
    m_allocator->Free(m_data);
    m_data = block;
    m_size = aNewSize;
    return true;
}

void Buffer::Release() noexcept
{
    if (m_data)
        m_allocator->Free(m_data);
    m_data = nullptr;
    m_size = 0;
}
} // namespace Kestrel
