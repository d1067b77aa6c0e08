/*
 * Decides whether console text is acceptable and, for booleans, what it means. The UTF-8 check
 * walks the text sequence by sequence: ContinuationCount classifies the lead byte, and
 * CheckIsValidUTF8 then tests that many following bytes. The number and boolean checks depend
 * neither on it nor on each other.
 */
#include <console/ConsoleUtils.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Console
{
namespace
{
constexpr uint8_t kFirstLeadByte = 0x80;
// A byte matches a form when (byte & mask) == lead: 0xE2 & 0xF0 is 0xE0, so 0xE2 opens a
// three-byte sequence.
constexpr uint8_t kTwoByteMask = 0xE0;
constexpr uint8_t kTwoByteLead = 0xC0;
constexpr uint8_t kThreeByteMask = 0xF0;
constexpr uint8_t kThreeByteLead = 0xE0;
constexpr uint8_t kFourByteMask = 0xF8;
constexpr uint8_t kFourByteLead = 0xF0;
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuation = 0x80;
// 0xED followed by 0xA0-0xBF encodes a UTF-16 surrogate (U+D800-U+DFFF).
constexpr uint8_t kSurrogateLead = 0xED;
constexpr uint8_t kSurrogateBits = 0xA0;

// Continuation bytes that follow aText[aIndex], or -1 when no sequence may start there.
int ContinuationCount(const std::string& aText, size_t aIndex)
{
    const auto lead = static_cast<uint8_t>(aText[aIndex]);
    if ((lead & kTwoByteMask) == kTwoByteLead)
        return 1;
    // Has to precede the three-byte test, which 0xED also satisfies: ED A0 80 is refused here,
    // while ED 9F BF goes on and passes.
    if (lead == kSurrogateLead && aIndex + 1 < aText.size() &&
        (static_cast<uint8_t>(aText[aIndex + 1]) & kSurrogateBits) == kSurrogateBits)
        return -1;
    if ((lead & kThreeByteMask) == kThreeByteLead)
        return 2;
    if ((lead & kFourByteMask) == kFourByteLead)
        return 3;
    return -1;
}
} // namespace

bool CheckIsValidUTF8(const std::string& aText)
{
    const size_t length = aText.size();
    size_t i = 0;
    while (i < length)
    {
        if (static_cast<uint8_t>(aText[i]) < kFirstLeadByte)
        {
            ++i;
            continue;
        }

        const int count = ContinuationCount(aText, i);
        if (count < 0)
            return false;
        for (int k = 0; k < count; ++k)
        {
            ++i;
            // The length test comes first, so a sequence cut off by the end of the text is refused
            // without reading past it.
            if (i >= length || (static_cast<uint8_t>(aText[i]) & kContinuationMask) != kContinuation)
                return false;
        }
        ++i;
    }
    return true;
}

bool IsNumber(std::string_view aText)
{
    if (aText.empty())
        return false;
    for (const char c : aText)
    {
        // Dots are neither counted nor tied to a place, so "1.2.3" and "." pass.
        if ((c < '0' || c > '9') && c != '.')
            return false;
    }
    return true;
}

std::optional<bool> ParseBool(std::string_view aText)
{
    struct Spelling
    {
        std::string_view text;
        bool value;
    };
    static constexpr std::array kSpellings{
        Spelling{"true", true},   Spelling{"TRUE", true},   Spelling{"1", true},
        Spelling{"false", false}, Spelling{"FALSE", false}, Spelling{"0", false},
    };

    for (const Spelling& spelling : kSpellings)
    {
        if (aText == spelling.text)
            return spelling.value;
    }
    return std::nullopt;
}
} // namespace Console
