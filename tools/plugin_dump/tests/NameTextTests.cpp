#include <plugin_dump/JsonText.h>
#include <plugin_dump/NameText.h>

#include <Kestrel/Containers.h>

#include <gtest/gtest.h>

#include <string>

using PluginDump::Json;

namespace
{
struct NameCase
{
    std::string name;
    // As JSON, quotes included, and as text.
    std::string json;
    std::string text;
};

// Names of every sort: plain, accented, in another encoding than UTF-8, with terminal
// escapes, and with each way UTF-8 can be malformed.
const NameCase kNames[] = {
    {"Alpha.esm", R"("Alpha.esm")", "Alpha.esm"},
    {"Caf\xC3\xA9.esp", R"("Caf\u00E9.esp")", "Caf\xC3\xA9.esp"},
    {"\xE6\x97\xA5\xE6\x9C\xAC.esm", R"("\u65E5\u672C.esm")", "\xE6\x97\xA5\xE6\x9C\xAC.esm"},
    // Above U+FFFF: a pair of surrogates.
    {"\xF0\x9F\x98\x80.esp", R"("\uD83D\uDE00.esp")", "\xF0\x9F\x98\x80.esp"},
    // U+10FC80, whose low surrogate is one a byte would take alone.
    {"\xF4\x8F\xB2\x80", R"("\uDBFF\uDC80")", "\xF4\x8F\xB2\x80"},
    // Latin-1: the byte E9 is no UTF-8.
    {"Caf\xE9.esp", R"("Caf\uDCE9.esp")", R"(Caf\xE9.esp)"},
    // A terminal's escape, quotes and backslashes, DEL and a C1 control.
    {"a\x1B]0;x\x07.esp", R"("a\u001B]0;x\u0007.esp")", R"(a\x1B]0;x\x07.esp)"},
    {"\"\\", R"("\u0022\u005C")", R"(\"\\)"},
    {"\x7F\xC2\x85", R"("\u007F\u0085")", R"(\x7F\xC2\x85)"},
    // U+FFFF, which the trees of names use as a mark.
    {"\xEF\xBF\xBF", R"("\uFFFF")", "\xEF\xBF\xBF"},
    // An encoded surrogate, an overlong form, a cut-off character, past U+10FFFF, a lone
    // continuation byte.
    {"\xED\xA0\x80", R"("\uDCED\uDCA0\uDC80")", R"(\xED\xA0\x80)"},
    {"\xC0\xAF", R"("\uDCC0\uDCAF")", R"(\xC0\xAF)"},
    {"\xE2\x82.esp", R"("\uDCE2\uDC82.esp")", R"(\xE2\x82.esp)"},
    {"\xF4\x90\x80\x80", R"("\uDCF4\uDC90\uDC80\uDC80")", R"(\xF4\x90\x80\x80)"},
    {"\x80", R"("\uDC80")", R"(\x80)"},
    {std::string("a\0b", 3), R"("a\u0000b")", R"(a\x00b)"},
};
} // namespace

TEST(NameText, WritesEachNameAsItsCharacters)
{
    for (const NameCase& test : kNames)
    {
        std::string json;
        PluginDump::AppendNameJson(test.name, json);
        EXPECT_EQ(json, test.json) << test.text;
        EXPECT_EQ(PluginDump::NameText(test.name), test.text) << test.text;
        // The tree form gives the same text.
        EXPECT_EQ(PluginDump::DumpJson(PluginDump::NameToJson(test.name)), test.json) << test.text;
    }
}

// What is written reads back as the same bytes, through the parser that refuses lone
// surrogates; a JSON reader sees the characters.
TEST(NameText, ReadsBackAsTheSameBytes)
{
    for (const NameCase& test : kNames)
    {
        const Json parsed = Json::parse(PluginDump::AcceptNameBytes(test.json), nullptr, false);
        Kestrel::String name;
        ASSERT_TRUE(PluginDump::JsonToName(parsed, name)) << test.text;
        EXPECT_EQ(std::string(name.data(), name.size()), test.name) << test.text;
    }
    EXPECT_EQ(Json::parse(R"("Caf\u00E9")").get<std::string>(), "Caf\xC3\xA9");
}

TEST(NameText, OnlyTheEscapesOfNamesBytesAreTouched)
{
    const struct
    {
        const char* text;
        const char* accepted;
    } cases[] = {
        {R"({"a":"\uDCE9"})", R"({"a":"\uFFFF\u00E9"})"},
        {R"({"a":"\udce9"})", R"({"a":"\uFFFF\u00E9"})"},
        // A key, a raw U+FFFF, a pair, an escaped backslash before a "u", text outside strings.
        {R"({"\uDC80":1})", R"({"\uFFFF\u0080":1})"},
        {"[\"\xEF\xBF\xBF\"]", R"(["\uFFFF\uFFFF"])"},
        {R"(["\uDBFF\uDC80"])", R"(["\uDBFF\uDC80"])"},
        {R"(["\\uDCE9"])", R"(["\\uDCE9"])"},
        {R"([1, true, "\n"])", R"([1, true, "\n"])"},
        // Not a byte of a name: left for the parser to refuse.
        {R"(["\uDC7F"])", R"(["\uDC7F"])"},
        {R"(["\uD800"])", R"(["\uD800"])"},
        {R"(["\u12"])", R"(["\u12"])"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(PluginDump::AcceptNameBytes(test.text), test.accepted) << test.text;
}

TEST(NameText, MalformedMarksAreNoName)
{
    Kestrel::String name;
    EXPECT_FALSE(PluginDump::JsonToName(Json(1), name));
    // The mark followed by nothing, or by a character that stands for no byte.
    EXPECT_FALSE(PluginDump::JsonToName(Json("a\xEF\xBF\xBF"), name));
    EXPECT_FALSE(PluginDump::JsonToName(Json("\xEF\xBF\xBF"
                                             "a"),
                                        name));
    EXPECT_FALSE(PluginDump::JsonToName(Json("\xEF\xBF\xBF\xE6\x97\xA5"), name));
}
