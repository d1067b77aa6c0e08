/*
 * Builds byte sequences for plugin files. The free functions each return a finished vector, and
 * the text and payload ones go through a temporary ByteWriter whose bytes they take at the end.
 * CompressPayload puts a size in front of what Deflate returns, and passes its failure on as an
 * empty result.
 */
#include <plugin_writer/Bytes.h>

#include <zlib.h>

namespace PluginWriting
{
namespace
{
constexpr int kDigitsPerByte = 2;
constexpr unsigned kHexBase = 16;
constexpr unsigned kFirstLetterDigit = 10;

// A view of the text's own memory, not a copy; it is valid only as long as that text.
std::span<const uint8_t> TextBytes(std::string_view aText)
{
    return {reinterpret_cast<const uint8_t*>(aText.data()), aText.size()};
}
} // namespace

Bytes Z(std::string_view aText)
{
    ByteWriter bytes;
    bytes.WriteZString(aText);
    return bytes.TakeBytes();
}

Bytes Sized(std::string_view aText)
{
    ByteWriter bytes;
    bytes.WriteSizedString(aText);
    return bytes.TakeBytes();
}

Bytes Hex(std::string_view aDump)
{
    Bytes bytes;
    unsigned value = 0;
    int digits = 0;
    for (const char c : aDump)
    {
        const bool isDigit = c >= '0' && c <= '9';
        const bool isUpper = c >= 'A' && c <= 'F';
        const bool isLower = c >= 'a' && c <= 'f';
        if (!isDigit && !isUpper && !isLower)
            continue;
        const unsigned digit = isDigit ? unsigned(c - '0') : unsigned(c - (isUpper ? 'A' : 'a')) + kFirstLetterDigit;
        value = value * kHexBase + digit;
        // Digits pair up across skipped characters, so "3 F" gives 3 * 16 + 15 = 0x3F. A single
        // digit left at the end adds no byte.
        if (++digits == kDigitsPerByte)
        {
            bytes.push_back(uint8_t(value));
            value = 0;
            digits = 0;
        }
    }
    return bytes;
}

Bytes Cat(std::initializer_list<Bytes> aParts)
{
    Bytes bytes;
    for (const Bytes& part : aParts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

Bytes Deflate(std::span<const uint8_t> aRaw)
{
    // Goes in as the room available, here zlib's upper bound for this input, and comes back as the
    // length written, which the resize below trims to.
    uLongf size = compressBound(uLong(aRaw.size()));
    Bytes stream(size);
    if (compress2(stream.data(), &size, aRaw.data(), uLong(aRaw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    stream.resize(size);
    return stream;
}

Bytes CompressPayload(std::span<const uint8_t> aPayload)
{
    const Bytes stream = Deflate(aPayload);
    if (stream.empty())
        return {};
    ByteWriter stored;
    // The size before compression: a 100-byte payload begins 64 00 00 00, whatever its stream's
    // length.
    stored.WriteU32(uint32_t(aPayload.size()));
    stored.WriteBytes(stream);
    return stored.TakeBytes();
}

void ByteWriter::WriteZString(std::string_view aText)
{
    WriteBytes(TextBytes(aText));
    WriteU8(0);
}

void ByteWriter::WriteSizedString(std::string_view aText)
{
    WriteU16(uint16_t(aText.size()));
    WriteBytes(TextBytes(aText));
}

void ByteWriter::PatchU32(size_t aOffset, uint32_t aValue)
{
    // Low byte first, as AppendLe writes: 0x01020304 becomes 04 03 02 01.
    for (size_t i = 0; i < sizeof(aValue); ++i)
        m_bytes[aOffset + i] = uint8_t(aValue >> (8 * i));
}
} // namespace PluginWriting
