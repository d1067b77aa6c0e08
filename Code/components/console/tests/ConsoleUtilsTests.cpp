/*
 * Pins down the three text checks that console input relies on, each with a table of inputs and
 * expected results. The checks look at the form of the text alone and need no registry. Several
 * rows fix surprising results on purpose, such as "." counting as a number, so a stricter check
 * would show up here as a failure.
 */
#include <console/ConsoleUtils.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Console
{
namespace
{
using namespace std::string_literals;

// The check goes by lead byte and number of continuation bytes, with surrogates refused as an
// extra. 0xF7 still fits the four-byte pattern 11110xxx and passes, 0xF8 does not.
TEST(ConsoleUtils, ChecksUTF8Structure)
{
    struct Row
    {
        std::string text;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"", true},
        {"A Quick brown fox jumps over the fence", true},
        {"a\0b"s, true},
        {"\xC3\xA9", true}, // e acute
        {"a\xC3\xA9z", true},
        {"\xE2\x82\xAC", true},     // euro sign
        {"\xF0\x9F\x98\x80", true}, // four-byte sequence
        {"\xED\x9F\xBF", true},     // last code point before the surrogates
        {"\xC0\x80", true},         // overlong forms pass the structural check
        {"\xE0\x80\x80", true},
        {"\xF4\x90\x80\x80", true}, // beyond U+10FFFF passes too
        {"\xF7\xBF\xBF\xBF", true},
        {"\xE2\x28\xA1", false}, // 0x28 is no continuation byte
        {"\xC3", false},         // cut short
        {"\xE2\x82", false},
        {"\xF0\x9F\x98", false},
        {"\xED", false},
        {"\xED\xA0\x80", false}, // UTF-16 surrogate
        {"\xED\xBF\xBF", false},
        {"\x80", false}, // lone continuation byte
        {"\xBF", false},
        {"\xF8", false},
        {"\xFF", false},
        {"ok\xC3(", false},
    };

    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::PrintToString(row.text));
        EXPECT_EQ(CheckIsValidUTF8(row.text), row.valid);
    }
}

TEST(ConsoleUtils, NumbersAreDigitsAndFullStopsOnly)
{
    struct Row
    {
        const char* text;
        bool number;
    };
    // This is a test of characters, not of value: "1.2.3" passes, while a sign, a space or an
    // exponent fails. Empty text is no number. Callers still have to cope with text such as "."
    // that passes without holding a value.
    const std::vector<Row> rows = {
        {"10", true},   {"10.00", true},     {"1.2.3", true},    {".", true},        {"0", true},
        {"ten", false}, {"ten100", false},   {"ten10,0", false}, {"ten10.0", false}, {"ten 10.0 10", false},
        {"-1", false},  {"+1", false},       {"1e5", false},     {" 1", false},      {"1 ", false},
        {"", false},    {"\xD9\xA3", false}, // an Arabic-Indic digit is no decimal digit here
    };

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(IsNumber(row.text), row.number);
    }
}

TEST(ConsoleUtils, ParsesExactlySixBooleanSpellings)
{
    struct Row
    {
        const char* text;
        // Empty means the text is no boolean at all, which the comparison below keeps apart from a
        // parsed false.
        std::optional<bool> value;
    };
    const std::vector<Row> rows = {
        {"true", true},         {"TRUE", true},          {"1", true},
        {"false", false},       {"FALSE", false},        {"0", false},
        {"True", std::nullopt}, {"tRUE", std::nullopt},  {"False", std::nullopt},
        {"yes", std::nullopt},  {"on", std::nullopt},    {"2", std::nullopt},
        {"", std::nullopt},     {" true", std::nullopt}, {"true ", std::nullopt},
        {"01", std::nullopt},
    };

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ParseBool(row.text), row.value);
    }
}
} // namespace
} // namespace Console
