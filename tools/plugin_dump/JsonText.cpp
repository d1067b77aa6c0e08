#include <plugin_dump/JsonText.h>

#include <array>
#include <charconv>
#include <cmath>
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

Json BytesToJson(std::string_view aBytes)
{
    // Byte b becomes code point U+00bb in UTF-8, so nlohmann neither rejects invalid
    // UTF-8 nor loses a byte, and every byte >= 0x80 comes out as one \u00XX escape.
    std::string text;
    text.reserve(aBytes.size() * 2);
    for (const char c : aBytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < kFirstNonAscii)
        {
            text += c;
            continue;
        }
        text += char(kUtf8LeadTwoBytes | (byte >> kUtf8PayloadBits));
        text += char(kUtf8Continuation | (byte & kUtf8PayloadMask));
    }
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
