/*
 * Checks the text that DumpJson gives for values built by BytesToJson, FloatToJson and
 * OptionalToJson. A string's bytes stand for the code points of the same numbers, so the output is
 * plain ASCII and a parser gives back two UTF-8 bytes for a byte of 0x80 or more. Tables pin exact
 * texts, while two sweeps encode, parse and compare with the input: CodePointsToBytes undoes the
 * UTF-8 step for strings, and Bits compares floats by pattern.
 */
#include <plugin_dump/JsonText.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

using PluginDump::BytesToJson;
using PluginDump::DumpJson;
using PluginDump::FloatToJson;
using PluginDump::Json;

namespace
{
// A parsed string holds code points U+0000-U+00FF in UTF-8; the bytes they stand for.
std::string CodePointsToBytes(const std::string& aUtf8)
{
    std::string bytes;
    for (size_t i = 0; i < aUtf8.size(); ++i)
    {
        const auto lead = static_cast<unsigned char>(aUtf8[i]);
        if (lead < 0x80)
        {
            bytes += char(lead);
            continue;
        }
        // Code points U+0080 to U+00FF take two UTF-8 bytes, the first of them 0xC2 or 0xC3. For
        // U+00E9 the pair is C3 A9: 0xC3 & 0x1F is 3, shifted to 0xC0, and 0xA9 & 0x3F is 0x29,
        // which together give 0xE9.
        EXPECT_TRUE(lead == 0xC2 || lead == 0xC3) << "code point above U+00FF";
        EXPECT_LT(i + 1, aUtf8.size());
        bytes += char(((lead & 0x1F) << 6) | (static_cast<unsigned char>(aUtf8[i + 1]) & 0x3F));
        ++i;
    }
    return bytes;
}

// Comparing patterns tells -0 from 0, which == does not.
uint32_t Bits(float aValue)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &aValue, sizeof(bits));
    return bits;
}

struct ByteCase
{
    std::string bytes;
    std::string json;
};

struct FloatCase
{
    float value;
    std::string json;
};
} // namespace

TEST(JsonText, WritesEachByteAsTheFormatSays)
{
    // The raw strings hold the backslashes that must appear in the output. The null byte needs the
    // counted constructor, since the literal "\0" would convert to an empty string.
    const ByteCase cases[] = {
        {"plain text", R"("plain text")"},
        {" ~!#/", R"(" ~!#/")"}, // 0x20 and 0x7E are the ends of the range kept as is
        {"\"", R"("\u0022")"},
        {"\\", R"("\u005C")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x01\x1B\x1F", R"("\u0001\u001B\u001F")"},
        {"\b\t\n\f\r", R"("\u0008\u0009\u000A\u000C\u000D")"}, // never the short forms \b \t \n \f \r
        {"\x7F", R"("\u007F")"},
        {"\x80", R"("\u0080")"},
        {"\xFF", R"("\u00FF")"},
        {"caf\xC3\xA9", R"("caf\u00C3\u00A9")"}, // UTF-8 is two bytes, not one character
        {"\xE9\x28\xFE", R"("\u00E9(\u00FE")"},  // invalid UTF-8 is just bytes
        {"Sky\\Sun.dds", R"("Sky\u005CSun.dds")"},
    };
    for (const ByteCase& test : cases)
        EXPECT_EQ(DumpJson(BytesToJson(test.bytes)), test.json) << "bytes of " << test.json;
}

TEST(JsonText, EveryByteComesBackThroughTheParser)
{
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += char(byte);

    const std::string text = DumpJson(Json::array({BytesToJson(all), BytesToJson("")}));
    // Bytes of 0x80 and up fail whether char is signed (negative, so below 0x20) or unsigned
    // (above 0x7E).
    for (const char c : text)
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "unescaped byte " << int(static_cast<unsigned char>(c));

    const nlohmann::json parsed = nlohmann::json::parse(text);
    EXPECT_EQ(CodePointsToBytes(parsed[0].get<std::string>()), all);
    EXPECT_EQ(parsed[1].get<std::string>(), "");
}

TEST(JsonText, WritesFloatsInTheirShortestForm)
{
    const FloatCase cases[] = {
        {0.1f, "0.1"},
        {0.5f, "0.5"},
        {-2048.f, "-2048"},
        {1.5f, "1.5"},
        {1e-45f, "1e-45"},                  // the smallest subnormal
        {3.4028235e38f, "3.4028235e+38"},   // the largest finite float
        {1.17549435e-38f, "1.1754944e-38"}, // the smallest normal
        {1.253e9f, "1.253e+09"},            // nlohmann's Grisu2 alone writes 1.2529999e+09
        {0.f, "0"},
        {-0.f, "-0"},
    };
    for (const FloatCase& test : cases)
        EXPECT_EQ(DumpJson(FloatToJson(test.value)), test.json) << "float " << test.json;
}

TEST(JsonText, WritesNanAndInfinitiesAsStrings)
{
    // The sign of a NaN must not show in the text; that of an infinity must.
    EXPECT_EQ(DumpJson(FloatToJson(std::numeric_limits<float>::quiet_NaN())), R"("nan")");
    EXPECT_EQ(DumpJson(FloatToJson(-std::numeric_limits<float>::quiet_NaN())), R"("nan")");
    EXPECT_EQ(DumpJson(FloatToJson(std::numeric_limits<float>::infinity())), R"("inf")");
    EXPECT_EQ(DumpJson(FloatToJson(-std::numeric_limits<float>::infinity())), R"("-inf")");
}

TEST(JsonText, FloatsReadBackToTheSameBits)
{
    // A spread of bit patterns over every exponent, both signs, subnormals included.
    constexpr uint64_t kStride = 65521;
    int checked = 0;
    // A 32-bit counter could not end this loop, as no value of it exceeds 0xFFFFFFFF. An exponent
    // spans 2^23 patterns, so about 128 of them are tried for each sign.
    for (uint64_t pattern = 0; pattern <= 0xFFFFFFFFu; pattern += kStride)
    {
        float value = 0.f;
        const auto bits = uint32_t(pattern);
        std::memcpy(&value, &bits, sizeof(value));
        if (!std::isfinite(value))
            continue;

        const std::string text = DumpJson(Json::array({FloatToJson(value)}));
        const float back = Json::parse(text)[0].get<float>();
        ASSERT_EQ(Bits(back), bits) << text;
        ++checked;
    }
    // About one pattern in 256 is an infinity or NaN and is skipped, which leaves about 65,300;
    // this catches a loop that skips too many.
    EXPECT_GT(checked, 60000);
}

TEST(JsonText, RewritesOnlyEscapesAndFloatsInsideADocument)
{
    // The members e to g hold number-like text inside strings, where dropping a zero, as from
    // 1.50e+09 to 1.5e+09, would alter the data.
    const Json document = {
        {"a", 1.253e9f},
        {"b", 4294967295u},
        {"c", -7},
        {"d", true},
        {"e", BytesToJson("1.50e+09")},
        {"f", BytesToJson("\"0.50")},   // an escaped quote does not end the string
        {"g", BytesToJson("\\\"1.50")}, // nor does a backslash before it
        {"h", nullptr},
        {"i", Json::array({0.25f, 100.f, 1})},
    };
    EXPECT_EQ(DumpJson(document), R"({"a":1.253e+09,"b":4294967295,"c":-7,"d":true,"e":"1.50e+09",)"
                                  R"("f":"\u00220.50","g":"\u005C\u00221.50","h":null,"i":[0.25,100,1]})");
}

TEST(JsonText, AnAbsentOptionalIsNull)
{
    const auto asNumber = [](uint32_t aValue) { return Json(aValue); };
    // A present 0 must stay apart from an absent value, so emptiness and not the number decides on
    // null.
    EXPECT_EQ(DumpJson(PluginDump::OptionalToJson(std::optional<uint32_t>(), asNumber)), "null");
    EXPECT_EQ(DumpJson(PluginDump::OptionalToJson(std::optional<uint32_t>(0), asNumber)), "0");
    EXPECT_EQ(DumpJson(PluginDump::OptionalToJson(std::optional<uint32_t>(60), asNumber)), "60");
}
