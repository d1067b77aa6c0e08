#include <es_loader/FileNames.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace
{
// Names as the game's lists and headers write them, and as UTF-8.
TEST(FileNames, Windows1252AndUtf8SpellTheSameNames)
{
    struct Case
    {
        std::string_view windows1252;
        std::string_view utf8;
    };
    const Case cases[] = {
        {"Plain.esp", "Plain.esp"},
        {"Caf\xE9.esp", "Caf\xC3\xA9.esp"},
        {"\xC4ther \xFF.esm", "\xC3\x84ther \xC3\xBF.esm"},
        // The bytes 0x80 to 0x9F are not the control characters of ISO 8859-1.
        {"\x80\x8A\x99\x9F.esl", "\xE2\x82\xAC\xC5\xA0\xE2\x84\xA2\xC5\xB8.esl"},
        // The bytes 1252 leaves undefined stand for themselves, as Windows converts them.
        {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::string(test.utf8));
        EXPECT_EQ(std::string(Windows1252ToUtf8(test.windows1252)), test.utf8);
        Kestrel::String back;
        ASSERT_TRUE(Utf8ToWindows1252(test.utf8, back));
        EXPECT_EQ(std::string(back), test.windows1252);
    }

    // What 1252 cannot write, and what is no UTF-8.
    for (const std::string_view text : {"\xE2\x80\x80", "\xF0\x9F\x98\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xA9"})
    {
        Kestrel::String converted;
        EXPECT_FALSE(Utf8ToWindows1252(text, converted)) << testing::PrintToString(std::string(text));
    }
}

TEST(FileNames, ExtensionsAndLastLettersIgnoreCase)
{
    EXPECT_TRUE(IsPluginFileName("Mod.ESP"));
    EXPECT_TRUE(IsPluginFileName("Mod.eSm"));
    EXPECT_TRUE(IsPluginFileName("Mod.esl"));
    EXPECT_FALSE(IsPluginFileName("Mod.esp.txt"));
    EXPECT_FALSE(IsPluginFileName("esp"));
    EXPECT_TRUE(IsMasterFileName("Mod.ESL"));
    EXPECT_FALSE(IsMasterFileName("Mod.esp"));
    EXPECT_EQ(KindByLastLetter("Mod.ESL"), LastLetterKind::kLight);
    EXPECT_EQ(KindByLastLetter("Mod.esM"), LastLetterKind::kMaster);
    EXPECT_EQ(KindByLastLetter("Mod.map"), LastLetterKind::kPlugin);
    EXPECT_EQ(KindByLastLetter("Mod.txt"), LastLetterKind::kNone);
    EXPECT_EQ(KindByLastLetter(""), LastLetterKind::kNone);
}
} // namespace
