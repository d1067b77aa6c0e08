#pragma once

// Values as a plugin file stores them, little-endian whatever the host: small
// functions that return the bytes of one value (U32(7), Z("text"), Cat({...})) for
// writing a chunk in one expression, and a ByteWriter that appends them one after
// another for larger structures. Plain values; any thread.

#include <plugin_writer/Format.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace PluginWriting
{
using Bytes = std::vector<uint8_t>;

// Appends the low aWidth bytes of aValue, least significant first.
inline void AppendLe(Bytes& aBytes, uint64_t aValue, size_t aWidth)
{
    for (size_t i = 0; i < aWidth; ++i)
        aBytes.push_back(uint8_t(aValue >> (8 * i)));
}

inline Bytes U8(uint8_t aValue)
{
    return Bytes{aValue};
}
// The low aWidth bytes of aValue, least significant first.
inline Bytes Le(uint64_t aValue, size_t aWidth)
{
    Bytes bytes;
    AppendLe(bytes, aValue, aWidth);
    return bytes;
}
inline Bytes U16(uint16_t aValue)
{
    return Le(aValue, sizeof(aValue));
}
inline Bytes I16(int16_t aValue)
{
    return U16(uint16_t(aValue));
}
inline Bytes U32(uint32_t aValue)
{
    return Le(aValue, sizeof(aValue));
}
inline Bytes I32(int32_t aValue)
{
    return U32(uint32_t(aValue));
}
inline Bytes U64(uint64_t aValue)
{
    return Le(aValue, sizeof(aValue));
}
inline Bytes F32(float aValue)
{
    return U32(std::bit_cast<uint32_t>(aValue));
}

// Zero-terminated text.
Bytes Z(std::string_view aText);
// A uint16 byte count, then the text.
Bytes Sized(std::string_view aText);
// Bytes written as in a hex dump: "00 00 00 3F". Anything but hex digits is skipped.
Bytes Hex(std::string_view aDump);
Bytes Cat(std::initializer_list<Bytes> aParts);
inline Bytes Fill(size_t aCount, uint8_t aValue = 0)
{
    return Bytes(aCount, aValue);
}
// A chunk's id and 2-byte size alone, for chunks whose data is not what they declare.
inline Bytes ChunkHeader(const char (&aId)[5], uint16_t aDeclaredSize)
{
    return Cat({U32(Format::MakeFourCC(aId)), U16(aDeclaredSize)});
}

// A zlib stream (RFC 1950) of aRaw; empty when zlib fails (a stream never is).
Bytes Deflate(std::span<const uint8_t> aRaw);
// A compressed record's payload as the file stores it: the 32-bit size of aPayload,
// then its zlib stream. Empty when zlib fails.
Bytes CompressPayload(std::span<const uint8_t> aPayload);

class ByteWriter
{
public:
    void WriteU8(uint8_t aValue) { m_bytes.push_back(aValue); }
    void WriteU16(uint16_t aValue) { AppendLe(m_bytes, aValue, sizeof(aValue)); }
    void WriteI16(int16_t aValue) { WriteU16(uint16_t(aValue)); }
    void WriteU32(uint32_t aValue) { AppendLe(m_bytes, aValue, sizeof(aValue)); }
    void WriteI32(int32_t aValue) { WriteU32(uint32_t(aValue)); }
    void WriteFloat(float aValue) { WriteU32(std::bit_cast<uint32_t>(aValue)); }
    void WriteBytes(std::span<const uint8_t> aBytes) { m_bytes.insert(m_bytes.end(), aBytes.begin(), aBytes.end()); }
    // The text, then a zero byte.
    void WriteZString(std::string_view aText);
    // A 16-bit length, then the text without a terminator.
    void WriteSizedString(std::string_view aText);
    // Overwrites four bytes already written.
    void PatchU32(size_t aOffset, uint32_t aValue);
    // Drops everything from aOffset on.
    void Truncate(size_t aOffset) { m_bytes.resize(aOffset); }

    size_t GetSize() const noexcept { return m_bytes.size(); }
    std::span<const uint8_t> GetBytes() const noexcept { return m_bytes; }
    Bytes TakeBytes() noexcept { return std::move(m_bytes); }

private:
    Bytes m_bytes;
};
} // namespace PluginWriting
