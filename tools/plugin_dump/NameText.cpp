/*
 * Splits a file name into valid UTF-8 characters and stray bytes, and writes it with escapes as a
 * JSON string or as text. ReadNamePiece is the one decoder: AppendNameJson and NameText both walk
 * a name piece by piece, moving on by the piece's length. That length is at least 1, so the walks
 * end whatever bytes a name holds. Nothing is kept between calls.
 */
#include <plugin_dump/NameText.h>

#include <plugin_dump/JsonText.h>

#include <fmt/format.h>

namespace PluginDump
{
namespace
{
constexpr char32_t kSpace = 0x20;
constexpr char32_t kTilde = 0x7E;
constexpr char32_t kFirstMultibyte = 0x80;
// The C1 controls end here; DEL is the one control between them and the C0 ones.
constexpr char32_t kLastControl = 0x9F;
constexpr char32_t kDelete = 0x7F;
constexpr char32_t kLastOfPlane0 = 0xFFFF;
constexpr char32_t kFirstOfPlane1 = 0x10000;
constexpr char32_t kHighSurrogateBase = 0xD800;
constexpr char32_t kLowSurrogateBase = 0xDC00;
constexpr unsigned kSurrogateBits = 10;
constexpr char32_t kSurrogateMask = 0x3FF;

constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuation = 0x80;
constexpr unsigned kContinuationBits = 6;
constexpr unsigned char kContinuationPayload = 0x3F;

bool IsContinuation(unsigned char aByte) noexcept
{
    return (aByte & kContinuationMask) == kContinuation;
}

// The length of the character a lead byte starts, the bits it carries and the range
// its second byte must lie in (which rules out overlong forms, surrogates and code
// points above U+10FFFF); length 0 for a byte that starts none.
struct Lead
{
    size_t m_length = 0;
    unsigned char m_payloadMask = 0;
    unsigned char m_secondLow = 0x80;
    unsigned char m_secondHigh = 0xBF;
};

// Bytes 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only start overlong forms, and
// 0xF5 upward would pass U+10FFFF, so all of these end at length 0. ReadNamePiece deals with ASCII
// before it calls this.
Lead ReadLead(unsigned char aByte) noexcept
{
    if (aByte >= 0xC2 && aByte <= 0xDF)
        return {2, 0x1F};
    // E0 9F BF would be U+07FF, which two bytes can hold, so the second byte starts at 0xA0.
    if (aByte == 0xE0)
        return {3, 0x0F, 0xA0, 0xBF};
    // ED A0 80 would be U+D800, the first surrogate. This test has to come before the one for 0xE1
    // to 0xEF, which would take 0xED too.
    if (aByte == 0xED)
        return {3, 0x0F, 0x80, 0x9F};
    if (aByte >= 0xE1 && aByte <= 0xEF)
        return {3, 0x0F};
    if (aByte == 0xF0)
        return {4, 0x07, 0x90, 0xBF};
    if (aByte >= 0xF1 && aByte <= 0xF3)
        return {4, 0x07};
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (aByte == 0xF4)
        return {4, 0x07, 0x80, 0x8F};
    return {};
}

void AppendUnicodeEscape(char32_t aUnit, std::string& aOut)
{
    // Four digits hold a unit up to 0xFFFF; AppendNameJson splits anything above it into two units
    // first.
    aOut += fmt::format("\\u{:04X}", unsigned(aUnit));
}
} // namespace

bool IsControlCharacter(char32_t aCharacter) noexcept
{
    return aCharacter < kSpace || (aCharacter >= kDelete && aCharacter <= kLastControl);
}

NamePiece ReadNamePiece(std::string_view aName, size_t aPosition) noexcept
{
    const auto first = static_cast<unsigned char>(aName[aPosition]);
    if (first < kFirstMultibyte)
        return {first, 1, true};
    const Lead lead = ReadLead(first);
    // A character cut off by the end of the name counts as a stray byte. The size test also keeps
    // the reads below inside aName.
    if (lead.m_length == 0 || aPosition + lead.m_length > aName.size())
        return {first, 1, false};
    const auto second = static_cast<unsigned char>(aName[aPosition + 1]);
    if (second < lead.m_secondLow || second > lead.m_secondHigh)
        return {first, 1, false};

    // For E2 82 AC the value is 0x2 here, 0x82 after the second byte and 0x20AC after the third.
    char32_t value = first & lead.m_payloadMask;
    for (size_t i = 1; i < lead.m_length; ++i)
    {
        const auto next = static_cast<unsigned char>(aName[aPosition + i]);
        // Only the lead byte is given up, so the next piece starts right after it: E2 41 gives the
        // byte E2, then the character A.
        if (!IsContinuation(next))
            return {first, 1, false};
        value = (value << kContinuationBits) | (next & kContinuationPayload);
    }
    return {value, lead.m_length, true};
}

void AppendNameJson(std::string_view aName, std::string& aOut)
{
    aOut += '"';
    for (size_t position = 0; position < aName.size();)
    {
        const NamePiece piece = ReadNamePiece(aName, position);
        position += piece.m_length;
        const char32_t value = piece.m_value;
        if (!piece.m_isCharacter)
        {
            AppendUnicodeEscape(kLowSurrogateBase + value, aOut);
            continue;
        }
        if (value >= kSpace && value <= kTilde && value != '"' && value != '\\')
        {
            aOut += char(value);
            continue;
        }
        if (value < kFirstMultibyte)
        {
            const auto escape = ByteEscape(static_cast<unsigned char>(value));
            aOut.append(escape.data(), escape.size());
            continue;
        }
        if (value <= kLastOfPlane0)
        {
            AppendUnicodeEscape(value, aOut);
            continue;
        }
        const char32_t offset = value - kFirstOfPlane1;
        AppendUnicodeEscape(kHighSurrogateBase + (offset >> kSurrogateBits), aOut);
        AppendUnicodeEscape(kLowSurrogateBase + (offset & kSurrogateMask), aOut);
    }
    aOut += '"';
}

std::string NameText(std::string_view aName)
{
    std::string text;
    text.reserve(aName.size());
    for (size_t position = 0; position < aName.size();)
    {
        const NamePiece piece = ReadNamePiece(aName, position);
        const std::string_view bytes = aName.substr(position, piece.m_length);
        position += piece.m_length;
        if (piece.m_isCharacter && !IsControlCharacter(piece.m_value))
        {
            if (piece.m_value == '"' || piece.m_value == '\\')
                text += '\\';
            text += bytes;
            continue;
        }
        // The bytes are escaped, not the code point: U+0085 is stored as C2 85 and gives \xC2\x85.
        for (const char byte : bytes)
            text += fmt::format("\\x{:02X}", static_cast<unsigned char>(byte));
    }
    return text;
}
} // namespace PluginDump
