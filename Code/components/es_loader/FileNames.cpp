/*
 * Converts names between Windows-1252 and UTF-8, one character at a time. Both directions share
 * one table for the bytes 0x80 to 0x9F, read by index one way and searched by value the other.
 * Bytes outside that range have the number of their character, so they skip the table. Only the
 * conversion to 1252 can fail.
 */
#include <es_loader/FileNames.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace
{
constexpr uint8_t kFirstUpperByte = 0x80;
// From 0xA0 on, a 1252 byte is the character of the same number.
constexpr uint8_t kFirstLatin1Byte = 0xA0;

// The characters of the bytes 0x80 to 0x9F; the undefined ones stand for themselves.
constexpr std::array<char32_t, kFirstLatin1Byte - kFirstUpperByte> kUpperBytes = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The lead byte tells the length, and each later byte carries six bits: 0xE9 becomes C3 A9, and
// 0x20AC becomes E2 82 AC.
void AppendUtf8(char32_t aCharacter, Kestrel::String& aText)
{
    if (aCharacter < 0x80)
    {
        aText.push_back(char(aCharacter));
    }
    else if (aCharacter < 0x800)
    {
        aText.push_back(char(0xC0 | (aCharacter >> 6)));
        aText.push_back(char(0x80 | (aCharacter & 0x3F)));
    }
    else
    {
        // Every character of 1252 lies in the basic plane.
        aText.push_back(char(0xE0 | (aCharacter >> 12)));
        aText.push_back(char(0x80 | ((aCharacter >> 6) & 0x3F)));
        aText.push_back(char(0x80 | (aCharacter & 0x3F)));
    }
}

// The next character of aText from aPosition on, which moves past it; false when the
// bytes there are no valid UTF-8 (overlong forms and surrogates included).
bool NextUtf8(std::string_view aText, size_t& aPosition, char32_t& aCharacter)
{
    // The caller makes sure that aPosition is below the size of aText.
    const auto lead = uint8_t(aText[aPosition++]);
    if (lead < 0x80)
    {
        aCharacter = lead;
        return true;
    }
    size_t following = 0;
    // The smallest character that needs this many bytes; C0 80 decodes to 0, below 0x80, and is
    // refused at the end.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0)
    {
        following = 1;
        minimum = 0x80;
        aCharacter = lead & 0x1F;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        following = 2;
        minimum = 0x800;
        aCharacter = lead & 0x0F;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        following = 3;
        minimum = 0x10000;
        aCharacter = lead & 0x07;
    }
    else
    {
        // A continuation byte (0x80 to 0xBF) or one from 0xF8 on cannot start a character.
        return false;
    }
    // aPosition is at most the size here, so the subtraction cannot wrap; a sequence cut off by
    // the end of the text fails before any read past it.
    if (aText.size() - aPosition < following)
        return false;
    for (size_t i = 0; i < following; ++i)
    {
        const auto next = uint8_t(aText[aPosition++]);
        if ((next & 0xC0) != 0x80)
            return false;
        aCharacter = (aCharacter << 6) | (next & 0x3F);
    }
    // The upper limit matters for leads such as 0xF5, which pass the mask above but lie beyond
    // Unicode.
    return aCharacter >= minimum && aCharacter <= 0x10FFFF && (aCharacter < 0xD800 || aCharacter > 0xDFFF);
}
} // namespace

Kestrel::String Windows1252ToUtf8(std::string_view aText)
{
    Kestrel::String converted;
    // A lower bound: bytes from 0x80 on grow to two or three.
    converted.reserve(aText.size());
    for (const char byte : aText)
    {
        const auto value = uint8_t(byte);
        const char32_t character =
            value >= kFirstUpperByte && value < kFirstLatin1Byte ? kUpperBytes[value - kFirstUpperByte] : value;
        AppendUtf8(character, converted);
    }
    return converted;
}

bool Utf8ToWindows1252(std::string_view aText, Kestrel::String& aConverted)
{
    aConverted.clear();
    size_t position = 0;
    while (position < aText.size())
    {
        char32_t character = 0;
        if (!NextUtf8(aText, position, character))
            return false;
        if (character < kFirstUpperByte || (character >= kFirstLatin1Byte && character <= 0xFF))
        {
            aConverted.push_back(char(character));
            continue;
        }
        // U+0081 is found at index 1 and becomes byte 0x81, while U+0080 is not in the table and
        // fails, since byte 0x80 means U+20AC.
        const auto found = std::find(kUpperBytes.begin(), kUpperBytes.end(), character);
        if (found == kUpperBytes.end())
            return false;
        aConverted.push_back(char(kFirstUpperByte + (found - kUpperBytes.begin())));
    }
    return true;
}
