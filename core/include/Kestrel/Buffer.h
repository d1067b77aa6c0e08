#pragma once

// An owned block of bytes and bit-positioned cursors over it. A cursor holds a
// position in bits and a pointer to its buffer (not owned); every read is
// bounds-checked and a failed read copies nothing. The writer grows the buffer in
// steps of at least 2048 bytes and never shrinks it, so the size is its capacity.
// A buffer and its cursors belong to one thread at a time.

#include <Kestrel/Allocator.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Kestrel
{
class Buffer : public AllocatorCompatible
{
public:
    class Cursor
    {
    public:
        explicit Cursor(Buffer* aBuffer) noexcept : m_position(0), m_buffer(aBuffer) {}

        void Reset() noexcept { m_position = 0; }
        bool Eof() const noexcept { return m_position >= m_buffer->GetSize() * 8; }
        // No bounds check: a position past the end makes Eof() true and reads fail.
        void Advance(size_t aByteCount) noexcept { m_position += aByteCount * 8; }
        // Moves back only when the whole step fits; otherwise the position stays.
        void Reverse(size_t aByteCount) noexcept;

        size_t GetBitPosition() const noexcept { return m_position; }
        size_t GetBytePosition() const noexcept { return m_position / 8; }
        size_t GetByteCount() const noexcept { return (m_position + 7) / 8; }
        // Bytes between the (rounded-down) byte position and the end; 0 past the end.
        size_t GetBytesLeft() const noexcept;
        Buffer* GetBuffer() const noexcept { return m_buffer; }
        // Invalidated when the buffer is resized.
        uint8_t* GetDataAtPosition() const noexcept;

    protected:
        void AlignToByte() noexcept { m_position = (m_position + 7) & ~size_t(7); }

        size_t m_position;
        Buffer* m_buffer;
    };

    class Reader : public Cursor
    {
    public:
        using Cursor::Cursor;

        // Aligns to the next byte, then copies aCount bytes; on failure copies nothing
        // and leaves the position at the boundary.
        bool ReadBytes(uint8_t* aDestination, size_t aCount) noexcept;
        // A value as its bytes are stored (the target's byte order), as ReadBytes reads them.
        template <class T> bool Read(T& aValue) noexcept
        {
            static_assert(std::is_trivially_copyable_v<T>);
            return ReadBytes(reinterpret_cast<uint8_t*>(&aValue), sizeof(T));
        }
        // aCount values in a row, the same way.
        template <class T> bool ReadArray(T* aValues, size_t aCount) noexcept
        {
            static_assert(std::is_trivially_copyable_v<T>);
            return aCount <= SIZE_MAX / sizeof(T) && ReadBytes(reinterpret_cast<uint8_t*>(aValues), aCount * sizeof(T));
        }
        // Reads aCount bits (at most 64), least significant first; on failure value is 0
        // and the position is unchanged.
        bool ReadBits(uint64_t& aValue, size_t aCount) noexcept;
    };

    class Writer : public Cursor
    {
    public:
        using Cursor::Cursor;

        bool WriteBytes(const uint8_t* aSource, size_t aCount) noexcept;
        // Writes the low aCount bits (at most 64) of aValue.
        bool WriteBits(uint64_t aValue, size_t aCount) noexcept;
    };

    Buffer() noexcept;
    explicit Buffer(size_t aSize) noexcept;
    Buffer(const uint8_t* aBytes, size_t aSize) noexcept;
    // Takes the calling thread's current allocator, not the source's.
    Buffer(const Buffer& aBuffer) noexcept;
    // Takes the source's allocator and bytes; the source is left empty.
    Buffer(Buffer&& aBuffer) noexcept;
    Buffer& operator=(const Buffer& aBuffer) noexcept;
    // Exchanges allocator, data and size with the source.
    Buffer& operator=(Buffer&& aBuffer) noexcept;
    virtual ~Buffer();

    uint8_t operator[](size_t aIndex) const noexcept { return m_data[aIndex]; }
    uint8_t& operator[](size_t aIndex) noexcept { return m_data[aIndex]; }

    size_t GetSize() const noexcept { return m_size; }
    const uint8_t* GetData() const noexcept { return m_data; }
    uint8_t* GetWriteData() noexcept { return m_data; }

    // Moves the content into a block of aNewSize bytes (a smaller size keeps the
    // first aNewSize bytes). False, and the buffer unchanged, when no block is had.
    bool Resize(size_t aNewSize) noexcept;

private:
    void Release() noexcept;

    uint8_t* m_data;
    size_t m_size;
};

// Inline: the loader reads every chunk header and most fields through these, a few
// bytes at a time.
inline size_t Buffer::Cursor::GetBytesLeft() const noexcept
{
    const size_t byte = GetBytePosition();
    return byte < m_buffer->GetSize() ? m_buffer->GetSize() - byte : 0;
}

inline uint8_t* Buffer::Cursor::GetDataAtPosition() const noexcept
{
    return m_buffer->GetWriteData() + GetBytePosition();
}

inline bool Buffer::Reader::ReadBytes(uint8_t* aDestination, size_t aCount) noexcept
{
    AlignToByte();
    const size_t byte = GetBytePosition();
    const size_t size = m_buffer->GetSize();
    if (byte > size || aCount > size - byte)
        return false;

    if (aCount)
        std::memcpy(aDestination, m_buffer->GetData() + byte, aCount);
    m_position += aCount * 8;
    return true;
}
} // namespace Kestrel
