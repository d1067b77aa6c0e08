#include <plugin_dump/JsonText.h>

#include <plugin_dump/NameText.h>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

namespace PluginDump
{
namespace
{
// A byte from 0x80 up is a code point of two bytes in UTF-8, whose lead byte is 0xC2
// or 0xC3.
constexpr unsigned char kFirstNonAscii = 0x80;
constexpr unsigned char kUtf8LeadTwoBytes = 0xC0;
constexpr unsigned char kUtf8LeadOf0x80 = 0xC2;
constexpr unsigned char kUtf8LeadOf0xC0 = 0xC3;
constexpr unsigned char kUtf8LeadPayloadMask = 0x1F;
constexpr unsigned char kUtf8ContinuationMask = 0xC0;
constexpr unsigned char kUtf8Continuation = 0x80;
constexpr unsigned kUtf8PayloadBits = 6;
constexpr unsigned char kUtf8PayloadMask = 0x3F;

// U+FFFF, which no name holds but by mistake, marks a name's byte that is no UTF-8
// inside a tree: nlohmann's strings hold only valid UTF-8.
constexpr std::string_view kMarkerBytes = "\xEF\xBF\xBF";
constexpr std::string_view kMarkerEscape = "\\uFFFF";
constexpr char32_t kMarker = 0xFFFF;
constexpr char32_t kFirstHighSurrogate = 0xD800;
constexpr char32_t kLastHighSurrogate = 0xDBFF;
constexpr int kEscapeDigitsBase = 16;

constexpr char kQuote = '"';
constexpr char kBackslash = '\\';
constexpr size_t kUnicodeEscapeLength = 6; // \uXXXX
constexpr size_t kShortEscapeLength = 2;   // \n

// What a two-character escape stands for, or -1 for one that is not.
int ShortEscapeByte(char aLetter) noexcept
{
    switch (aLetter)
    {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '/':
        return '/';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return -1;
    }
}

char ToUpperHex(char aDigit) noexcept
{
    return (aDigit >= 'a' && aDigit <= 'f') ? char(aDigit - 'a' + 'A') : aDigit;
}

bool IsNumberChar(char aChar) noexcept
{
    return (aChar >= '0' && aChar <= '9') || aChar == '-' || aChar == '+' || aChar == '.' || aChar == 'e' ||
           aChar == 'E';
}

bool IsNumberStart(char aChar) noexcept
{
    return (aChar >= '0' && aChar <= '9') || aChar == '-';
}

// The value of the \uXXXX escape at aText[aPosition], if there is one.
std::optional<char32_t> ReadUnicodeEscape(std::string_view aText, size_t aPosition) noexcept
{
    if (aPosition + kUnicodeEscapeLength > aText.size() || aText[aPosition] != kBackslash ||
        aText[aPosition + 1] != 'u')
        return std::nullopt;
    uint32_t value = 0;
    const char* const digits = aText.data() + aPosition + 2;
    const auto [end, error] = std::from_chars(digits, digits + 4, value, kEscapeDigitsBase);
    if (error != std::errc() || end != digits + 4)
        return std::nullopt;
    return char32_t(value);
}

// Rewrites the escape at aText[aPosition] (a backslash) as \u00XX or \uXXXX with
// upper-case hex; returns the position behind it. nlohmann writes short forms such
// as \n and \" and lower-case hex, which the dump format does not allow.
size_t RewriteEscape(std::string_view aText, size_t aPosition, std::string& aOut)
{
    if (aPosition + 1 >= aText.size())
    {
        aOut += aText.substr(aPosition);
        return aText.size();
    }

    const char letter = aText[aPosition + 1];
    // A name's marked byte, or its marked U+FFFF (NameToJson): one escape for the pair.
    const size_t pairEnd = aPosition + 2 * kUnicodeEscapeLength;
    if (letter == 'u' && pairEnd <= aText.size() && ReadUnicodeEscape(aText, aPosition) == kMarker &&
        aText[aPosition + kUnicodeEscapeLength] == kBackslash)
    {
        const std::optional<char32_t> next = ReadUnicodeEscape(aText, aPosition + kUnicodeEscapeLength);
        if (next == kMarker)
        {
            aOut += kMarkerEscape;
            return pairEnd;
        }
        if (next && *next >= kFirstNonAscii && *next <= 0xFF)
        {
            aOut += fmt::format("\\u{:04X}", unsigned(kFirstByteSurrogate - kFirstNonAscii + *next));
            return pairEnd;
        }
    }
    if (letter == 'u' && aPosition + kUnicodeEscapeLength <= aText.size())
    {
        aOut += "\\u";
        for (size_t i = 2; i < kUnicodeEscapeLength; ++i)
            aOut += ToUpperHex(aText[aPosition + i]);
        return aPosition + kUnicodeEscapeLength;
    }

    const int byte = ShortEscapeByte(letter);
    if (byte < 0)
    {
        aOut += aText.substr(aPosition, kShortEscapeLength);
        return aPosition + kShortEscapeLength;
    }
    const auto escape = ByteEscape(static_cast<unsigned char>(byte));
    aOut.append(escape.data(), escape.size());
    return aPosition + kShortEscapeLength;
}

// Copies the number at aText[aPosition]; a float is written again in its shortest
// form. nlohmann keeps a float's precision but its Grisu2 output is not always the
// shortest text (1.2529999e+09 for 1.253e+09); reading it back gives the float
// exactly, so writing it with to_chars gives the shortest text for the same float.
size_t RewriteNumber(std::string_view aText, size_t aPosition, std::string& aOut)
{
    size_t end = aPosition;
    while (end < aText.size() && IsNumberChar(aText[end]))
        ++end;
    const std::string_view token = aText.substr(aPosition, end - aPosition);

    const bool isFloat = token.find_first_of(".eE") != std::string_view::npos;
    float value = 0.f;
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
    if (!isFloat || parsed.ec != std::errc() || parsed.ptr != token.data() + token.size())
    {
        aOut += token;
        return end;
    }

    std::array<char, 32> shortest{};
    const auto written = std::to_chars(shortest.data(), shortest.data() + shortest.size(), value);
    aOut.append(shortest.data(), written.ptr);
    return end;
}

// nlohmann's compact, ASCII-only text in the dump's escapes and float forms. Outside
// strings that text has no backslash, so every escape is met inside a string.
std::string RewriteDump(std::string_view aText)
{
    std::string out;
    out.reserve(aText.size());
    bool inString = false;
    size_t position = 0;
    while (position < aText.size())
    {
        const char c = aText[position];
        if (inString && c == kBackslash)
        {
            position = RewriteEscape(aText, position, out);
            continue;
        }
        if (!inString && IsNumberStart(c))
        {
            position = RewriteNumber(aText, position, out);
            continue;
        }
        if (c == kQuote)
            inString = !inString;
        out += c;
        ++position;
    }
    return out;
}
} // namespace

void AppendByteCharacter(unsigned char aByte, std::string& aOut)
{
    if (aByte < kFirstNonAscii)
    {
        aOut += char(aByte);
        return;
    }
    aOut += char(kUtf8LeadTwoBytes | (aByte >> kUtf8PayloadBits));
    aOut += char(kUtf8Continuation | (aByte & kUtf8PayloadMask));
}

Json BytesToJson(std::string_view aBytes)
{
    // Byte b becomes code point U+00bb in UTF-8, so nlohmann neither rejects invalid
    // UTF-8 nor loses a byte, and every byte >= 0x80 comes out as one \u00XX escape.
    std::string text;
    text.reserve(aBytes.size() * 2);
    for (const char c : aBytes)
        AppendByteCharacter(static_cast<unsigned char>(c), text);
    return Json(std::move(text));
}

bool JsonToBytes(const Json& aValue, Kestrel::String& aBytes)
{
    if (!aValue.is_string())
        return false;
    const std::string& text = aValue.get_ref<const std::string&>();
    aBytes.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < kFirstNonAscii)
        {
            aBytes += char(lead);
            continue;
        }
        if ((lead != kUtf8LeadOf0x80 && lead != kUtf8LeadOf0xC0) || i + 1 == text.size())
            return false;
        const auto next = static_cast<unsigned char>(text[++i]);
        if ((next & kUtf8ContinuationMask) != kUtf8Continuation)
            return false;
        aBytes += char(((lead & kUtf8LeadPayloadMask) << kUtf8PayloadBits) | (next & kUtf8PayloadMask));
    }
    return true;
}

Json FloatToJson(float aValue)
{
    if (std::isnan(aValue))
        return "nan";
    if (std::isinf(aValue))
        return aValue > 0 ? "inf" : "-inf";
    return aValue;
}

std::string DumpJson(const Json& aValue)
{
    constexpr int kCompact = -1;
    constexpr bool kEnsureAscii = true;
    return RewriteDump(aValue.dump(kCompact, ' ', kEnsureAscii));
}

Json NameToJson(std::string_view aName)
{
    std::string text;
    text.reserve(aName.size());
    for (size_t position = 0; position < aName.size();)
    {
        const NamePiece piece = ReadNamePiece(aName, position);
        if (!piece.m_isCharacter)
        {
            text += kMarkerBytes;
            AppendByteCharacter(static_cast<unsigned char>(piece.m_value), text);
        }
        else if (piece.m_value == kMarker)
        {
            text += kMarkerBytes;
            text += kMarkerBytes;
        }
        else
        {
            text += aName.substr(position, piece.m_length);
        }
        position += piece.m_length;
    }
    return Json(std::move(text));
}

bool JsonToName(const Json& aValue, Kestrel::String& aName)
{
    if (!aValue.is_string())
        return false;
    const std::string_view text = aValue.get_ref<const std::string&>();
    aName.clear();
    for (size_t position = 0; position < text.size();)
    {
        if (text.substr(position, kMarkerBytes.size()) != kMarkerBytes)
        {
            aName += text[position++];
            continue;
        }
        position += kMarkerBytes.size();
        if (text.substr(position, kMarkerBytes.size()) == kMarkerBytes)
        {
            aName.append(kMarkerBytes.data(), kMarkerBytes.size());
            position += kMarkerBytes.size();
            continue;
        }
        // The marked byte, held as its code point.
        if (position + 2 > text.size())
            return false;
        const auto lead = static_cast<unsigned char>(text[position]);
        const auto next = static_cast<unsigned char>(text[position + 1]);
        if ((lead != kUtf8LeadOf0x80 && lead != kUtf8LeadOf0xC0) || (next & kUtf8ContinuationMask) != kUtf8Continuation)
            return false;
        aName += char(((lead & kUtf8LeadPayloadMask) << kUtf8PayloadBits) | (next & kUtf8PayloadMask));
        position += 2;
    }
    return true;
}

std::string AcceptNameBytes(std::string_view aText)
{
    std::string out;
    out.reserve(aText.size());
    bool inString = false;
    // The escape just copied is a high surrogate, so a low one after it is its pair.
    bool afterHighSurrogate = false;
    size_t position = 0;
    while (position < aText.size())
    {
        const char c = aText[position];
        if (!inString || c == kQuote)
        {
            inString = inString ? false : c == kQuote;
            out += c;
            ++position;
            continue;
        }
        if (aText.substr(position, kMarkerBytes.size()) == kMarkerBytes)
        {
            out.append(kMarkerEscape).append(kMarkerEscape);
            position += kMarkerBytes.size();
            afterHighSurrogate = false;
            continue;
        }
        if (c != kBackslash || position + 1 == aText.size())
        {
            out += c;
            ++position;
            afterHighSurrogate = false;
            continue;
        }
        const std::optional<char32_t> unit = ReadUnicodeEscape(aText, position);
        if (!unit)
        {
            // A two-character escape, or a malformed one left for the parser.
            out += aText.substr(position, kShortEscapeLength);
            position += kShortEscapeLength;
            afterHighSurrogate = false;
            continue;
        }
        if (*unit == kMarker)
            out.append(kMarkerEscape).append(kMarkerEscape);
        else if (*unit >= kFirstByteSurrogate && *unit <= kLastByteSurrogate && !afterHighSurrogate)
            out.append(kMarkerEscape).append(ByteEscape(static_cast<unsigned char>(*unit)).data(), kByteEscapeLength);
        else
            out += aText.substr(position, kUnicodeEscapeLength);
        afterHighSurrogate = *unit >= kFirstHighSurrogate && *unit <= kLastHighSurrogate;
        position += kUnicodeEscapeLength;
    }
    return out;
}

void Dismantle(Json& aValue) noexcept
{
    // Emptied containers, whose own destructors then have nothing to move.
    if (aValue.is_array())
    {
        auto& elements = aValue.get_ref<Json::array_t&>();
        for (Json& element : elements)
            Dismantle(element);
        elements.clear();
    }
    else if (aValue.is_object())
    {
        auto& members = aValue.get_ref<Json::object_t&>();
        for (auto& member : members)
            Dismantle(member.second);
        members.clear();
    }
    aValue = nullptr;
}
} // namespace PluginDump
