/*
 * Checks how settings travel between a registry and an ini file: SaveSettingsToIni writes a
 * registry's settings under sections taken from their names, and LoadSettingsFromIni puts values
 * from the file into settings that are already registered. Most tests write a file or save one,
 * load it into a fresh registry and compare values, and others compare the exact saved text. The
 * fixture supplies a temporary file, captures the output logger and keeps the pending lists empty.
 * Registries are local to the tests, so they are gone before the fixture's members are destroyed.
 */
#include <console/ConsoleRegistry.h>
#include <console/SettingsPersistence.h>

#include <ConsoleTestSupport.h>

#include <Kestrel/Files.h>
#include <Kestrel/Testing/LogCapture.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace Console
{
namespace
{
using Kestrel::Testing::LogCapture;
using Testing::kOutputLogger;

class PersistenceTest : public testing::Test
{
protected:
    // The saved text with line ends made alike on every platform.
    std::string SavedText() const
    {
        const Kestrel::String bytes = Kestrel::ReadWholeFile(m_file.Path());
        std::string text(bytes.data(), bytes.size());
        std::erase(text, '\r');
        return text;
    }

    // The ASSERT returns from this helper alone: after a failed write the calling test is marked
    // as failed but runs on. Passing the size explicitly keeps zero bytes in the text.
    void WriteText(const std::string& aText) const
    {
        ASSERT_TRUE(Kestrel::WriteWholeFile(m_file.Path(), Kestrel::String(aText.data(), aText.size())));
    }

    Testing::PendingItemsScope m_pending;
    Kestrel::Testing::TempFile m_file{"settings.ini", "console-test"};
    LogCapture m_output{kOutputLogger};
};

// The part before the first colon is the section and the rest is the key, so "a:b:c" gives "a" and
// "b:c". Without a colon the section is "general". A leading or trailing colon gives an empty
// section or an empty key, not the default.
TEST(SettingsPersistence, SplitsNamesAtTheFirstColon)
{
    struct Row
    {
        const char* name;
        std::string section;
        std::string key;
    };
    const std::vector<Row> rows = {
        {"test0", "general", "test0"},
        {"video:width", "video", "width"},
        {"a:b:c", "a", "b:c"},
        {":x", "", "x"},
        {"x:", "x", ""},
        {"", "general", ""},
    };

    // No registry takes the settings built below, so the scope's destructor has to clear them from
    // the pending list.
    Testing::PendingItemsScope pending;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const Setting<bool> setting(row.name, "", false);
        EXPECT_EQ(SplitSettingName(setting), std::make_pair(row.section, row.key));
    }
}

// Sections appear in the order in which their first setting was registered, and settings keep
// their order within a section. The flags do not matter here: the hidden and locked "volume" is
// saved like the others.
TEST_F(PersistenceTest, SavesSettingsUnderTheirSectionsInRegistrationOrder)
{
    ConsoleRegistry registry(kOutputLogger);
    registry.RegisterSetting<bool>("name", "", false);
    registry.RegisterSetting<bool>("test0", "", true);
    EXPECT_TRUE(SaveSettingsToIni(registry, m_file.Path()));
    EXPECT_EQ(SavedText(), "[general]\nname=false\ntest0=true\n");

    registry.RegisterSetting<uint32_t>("video:width", "", 800u);
    registry.RegisterSetting<int32_t>("volume", "", -3, SettingBase::kHidden | SettingBase::kLocked);
    // Registered after "volume" but written next to "width", because settings are grouped by
    // section first.
    registry.RegisterSetting<uint32_t>("video:height", "", 600u);
    registry.RegisterSetting("a:b:c", "", "text with spaces");
    SaveSettingsToIni(registry, m_file.Path());
    EXPECT_EQ(SavedText(), "[general]\nname=false\ntest0=true\nvolume=-3\n\n\n"
                           "[video]\nwidth=800\nheight=600\n\n\n"
                           "[a]\nb:c=text with spaces\n");
}

TEST_F(PersistenceTest, ASaveReplacesTheFileWhole)
{
    // Far longer than the new contents, so a save that merely overwrote the start of the file
    // would leave old text behind it.
    WriteText("[general]\n" + std::string(5000, 'x') + "=1\n");
    // A file of the usual temporary name is someone else's; the save leaves it alone.
    std::filesystem::path theirs = m_file.Path();
    theirs += ".tmp";
    ASSERT_TRUE(Kestrel::WriteWholeFile(theirs, Kestrel::String("theirs")));
    ConsoleRegistry registry(kOutputLogger);
    registry.RegisterSetting<bool>("name", "", false);
    SaveSettingsToIni(registry, m_file.Path());

    EXPECT_EQ(SavedText(), "[general]\nname=false\n");
    EXPECT_EQ(Kestrel::ReadWholeFile(theirs), Kestrel::String("theirs"));
    size_t entries = 0;
    // Counts the names that begin with the settings file's own name. The settings file and the
    // ".tmp" file placed above make two; a third would be a leftover of the save.
    for (const auto& entry : std::filesystem::directory_iterator(m_file.Path().parent_path()))
        entries += entry.path().filename().native().starts_with(m_file.Path().filename().native());
    EXPECT_EQ(entries, 2u) << "a temporary file is left beside the settings";
    std::filesystem::remove(theirs);
}

// A failed save must return false, log one error that names the path, and leave behind neither a
// changed settings file nor a stray temporary one.
TEST_F(PersistenceTest, AFailedSaveKeepsTheOldFileSaysWhichAndReportsIt)
{
    const std::string old = "[general]\nname=true\n";
    WriteText(old);
    ConsoleRegistry registry(kOutputLogger);
    registry.RegisterSetting<bool>("name", "", false);

    // Tests may run as root, so nothing is made unwritable: a directory has the name the
    // settings are saved under, or the file's folder is missing.
    std::filesystem::path folder = m_file.Path();
    folder += ".d";
    std::filesystem::create_directory(folder);
    // In the second path the settings file itself stands where a folder would be needed, so
    // nothing can be created below it.
    for (const std::filesystem::path& path : {folder, m_file.Path() / "settings.ini"})
    {
        SCOPED_TRACE(path.string());
        // A fresh capture for each path, so the exact comparison sees just that path's error.
        LogCapture log;
        EXPECT_FALSE(SaveSettingsToIni(registry, path));
        EXPECT_EQ(log.Lines(), (std::vector<Kestrel::Testing::LogLine>{
                                   {spdlog::level::err, "Failed to write " + Kestrel::ToUtf8(path)}}));
    }
    // A temporary file moved or created inside the directory would show up here.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove(folder);
    EXPECT_EQ(SavedText(), old);
}

// Writes as few digits as still read back to the same float. 0.1f becomes "0.1" and not its longer
// decimal expansion, while a third needs all eight digits of 0.33333334.
TEST_F(PersistenceTest, WritesFloatsInTheirShortestExactForm)
{
    ConsoleRegistry registry(kOutputLogger);
    registry.RegisterSetting<float>("tenth", "", 0.1f);
    registry.RegisterSetting<float>("tiny", "", 1e-10f);
    registry.RegisterSetting<float>("third", "", 1.0f / 3.0f);
    registry.RegisterSetting<float>("big", "", 3.0e38f);
    SaveSettingsToIni(registry, m_file.Path());
    EXPECT_EQ(SavedText(), "[general]\ntenth=0.1\ntiny=1e-10\nthird=0.33333334\nbig=3e+38\n");
}

// Uses the limits of the integer types and a negated smallest normal float, where a narrower type
// or a lost digit on the way would show.
TEST_F(PersistenceTest, SavingAndLoadingRestoresEveryKind)
{
    const std::string longText(100, 'T');
    {
        ConsoleRegistry source(kOutputLogger);
        source.RegisterSetting<bool>("b", "", true);
        source.RegisterSetting<int32_t>("i", "", std::numeric_limits<int32_t>::min());
        source.RegisterSetting<int64_t>("i64", "", std::numeric_limits<int64_t>::min());
        source.RegisterSetting<uint32_t>("u", "", std::numeric_limits<uint32_t>::max());
        source.RegisterSetting<uint64_t>("video:u64", "", std::numeric_limits<uint64_t>::max());
        source.RegisterSetting<float>("f", "", 0.1f);
        source.RegisterSetting<float>("audio:g", "", -1.17549435e-38f);
        source.RegisterSetting("s", "", longText.c_str(), SettingBase::kLocked);
        source.RegisterSetting("empty", "", "");
        SaveSettingsToIni(source, m_file.Path());
    }

    // The starting values all differ from the saved ones, so a setting that was not loaded cannot
    // pass by chance.
    ConsoleRegistry target(kOutputLogger);
    target.RegisterSetting<bool>("b", "", false);
    target.RegisterSetting<int32_t>("i", "", 1);
    target.RegisterSetting<int64_t>("i64", "", 1);
    target.RegisterSetting<uint32_t>("u", "", 1u);
    target.RegisterSetting<uint64_t>("video:u64", "", 1u);
    target.RegisterSetting<float>("f", "", 1.0f);
    target.RegisterSetting<float>("audio:g", "", 1.0f);
    // Locked in both registries: the lock keeps neither the save nor the load from handling the
    // setting.
    target.RegisterSetting("s", "", "x", SettingBase::kLocked);
    target.RegisterSetting("empty", "", "not empty");
    LoadSettingsFromIni(target, m_file.Path());

    EXPECT_TRUE(target.FindSetting("b")->m_value.m_bool);
    EXPECT_EQ(target.FindSetting("i")->m_value.m_int, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(target.FindSetting("i64")->m_value.m_int64, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(target.FindSetting("u")->m_value.m_uint, std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(target.FindSetting("video:u64")->m_value.m_uint64, std::numeric_limits<uint64_t>::max());
    // Exact equality is justified because the saved form reads back to the same float.
    EXPECT_EQ(target.FindSetting("f")->m_value.m_float, 0.1f);
    EXPECT_EQ(target.FindSetting("audio:g")->m_value.m_float, -1.17549435e-38f);
    EXPECT_EQ(std::string(target.FindSetting("s")->GetString()), longText);
    EXPECT_EQ(target.FindSetting("s")->m_size, longText.size());
    // An empty value does replace a text, whereas numeric and boolean settings keep their old
    // value when the file holds an empty one.
    EXPECT_STREQ(target.FindSetting("empty")->GetString(), "");
}

// Names in the file match in any case, unlike the registry's own lookups, where "Volume" does not
// find "volume".
TEST_F(PersistenceTest, SectionAndKeyNamesMatchInAnyCase)
{
    WriteText("[GENERAL]\nTEST0=false\n[Video]\nWIDTH=640\n");
    ConsoleRegistry registry(kOutputLogger);
    registry.RegisterSetting<bool>("test0", "", true);
    registry.RegisterSetting<uint32_t>("video:width", "", 800u);
    LoadSettingsFromIni(registry, m_file.Path());

    EXPECT_FALSE(registry.FindSetting("test0")->m_value.m_bool);
    EXPECT_EQ(registry.FindSetting("video:width")->m_value.m_uint, 640u);
}

// Conversion takes the longest valid number at the start and ignores the rest: "-2.5e3" gives -2
// as an integer and -2500 as a float. Where no number fits, the setting keeps its starting value.
// So "-3" leaves the unsigned setting at 7, and 2147483648, one more than int32_t can hold, leaves
// the signed one at -7. A leading plus sign is not accepted.
TEST_F(PersistenceTest, ReadsNumbersFromTheStartOfShortValuesOnly)
{
    struct Row
    {
        std::string text;
        int32_t signedValue;
        uint32_t unsignedValue;
        float floatValue;
    };
    // Settings start at -7, 7 and 1.5.
    const std::vector<Row> rows = {
        {"12abc", 12, 12, 12.0f},
        {"-3", -3, 7, -3.0f},
        {"abc", -7, 7, 1.5f},
        {"", -7, 7, 1.5f},
        {"0.1", 0, 0, 0.1f},
        {"-2.5e3", -2, 7, -2500.0f},
        {"4294967295", -7, 4294967295u, 4294967295.0f},
        {"2147483648", -7, 2147483648u, 2147483648.0f},
        {"+5", -7, 7, 1.5f},
        {std::string(70, '9'), -7, 7, 1.5f},
        // 63 bytes are read, 64 are not.
        {std::string(61, '0') + "12", 12, 12, 12.0f},
        {std::string(62, '0') + "12", -7, 7, 1.5f},
    };

    for (const Row& row : rows)
    {
        SCOPED_TRACE("value \"" + row.text + "\"");
        // The same text goes to three settings, so one row covers the signed, unsigned and float
        // conversions.
        WriteText("[general]\ni=" + row.text + "\nu=" + row.text + "\nf=" + row.text + "\n");
        ConsoleRegistry registry(kOutputLogger);
        registry.RegisterSetting<int32_t>("i", "", -7);
        registry.RegisterSetting<uint32_t>("u", "", 7u);
        registry.RegisterSetting<float>("f", "", 1.5f);
        LoadSettingsFromIni(registry, m_file.Path());

        EXPECT_EQ(registry.FindSetting("i")->m_value.m_int, row.signedValue);
        EXPECT_EQ(registry.FindSetting("u")->m_value.m_uint, row.unsignedValue);
        EXPECT_EQ(registry.FindSetting("f")->m_value.m_float, row.floatValue);
    }
}

TEST_F(PersistenceTest, ReadsFloatSpecialValues)
{
    WriteText("[general]\npositive=inf\nnegative=-inf\nmissing=nan\n");
    ConsoleRegistry registry(kOutputLogger);
    registry.RegisterSetting<float>("positive", "", 0.0f);
    registry.RegisterSetting<float>("negative", "", 0.0f);
    registry.RegisterSetting<float>("missing", "", 0.0f);
    LoadSettingsFromIni(registry, m_file.Path());

    EXPECT_EQ(registry.FindSetting("positive")->m_value.m_float, std::numeric_limits<float>::infinity());
    EXPECT_EQ(registry.FindSetting("negative")->m_value.m_float, -std::numeric_limits<float>::infinity());
    // NaN compares unequal to everything, itself included, so it needs isnan.
    EXPECT_TRUE(std::isnan(registry.FindSetting("missing")->m_value.m_float));
}

// Each text is loaded into a setting that starts false and one that starts true. A recognised word
// gives both the same value; with an unrecognised one, such as "maybe" or a lone "o", both keep
// what they had.
TEST_F(PersistenceTest, ReadsBooleansTheWayTheIniLibraryDoes)
{
    struct Row
    {
        const char* text;
        bool fromFalse;
        bool fromTrue;
    };
    const std::vector<Row> rows = {
        {"true", true, true},  {"TRUE", true, true},  {"yes", true, true},     {"Yes", true, true},
        {"on", true, true},    {"1", true, true},     {"false", false, false}, {"no", false, false},
        {"off", false, false}, {"OFF", false, false}, {"0", false, false},     {"maybe", false, true},
        {"", false, true},     {"o", false, true},
    };

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        WriteText(std::string("[general]\nwasFalse=") + row.text + "\nwasTrue=" + row.text + "\n");
        ConsoleRegistry registry(kOutputLogger);
        registry.RegisterSetting<bool>("wasFalse", "", false);
        registry.RegisterSetting<bool>("wasTrue", "", true);
        LoadSettingsFromIni(registry, m_file.Path());

        EXPECT_EQ(registry.FindSetting("wasFalse")->m_value.m_bool, row.fromFalse);
        EXPECT_EQ(registry.FindSetting("wasTrue")->m_value.m_bool, row.fromTrue);
    }
}

// A key without a matching setting is ignored, and a setting missing from the file keeps its
// value. The lock does not stop a load: "locked" goes from 1 to 9.
TEST_F(PersistenceTest, LoadingTouchesOnlyTheSettingsInTheFile)
{
    WriteText("[general]\nlocked=9\nunknown=5\n[other]\npresent=new text\n");
    ConsoleRegistry registry(kOutputLogger);
    registry.RegisterSetting<int32_t>("locked", "", 1, SettingBase::kLocked);
    registry.RegisterSetting<int32_t>("absent", "", 2);
    registry.RegisterSetting("other:present", "", "old");
    registry.RegisterSetting("other:kept", "", "kept text");

    // Uses up the initial settings report before the load. The final check could not otherwise
    // tell that report from a change caused by loading.
    EXPECT_EQ(registry.TryExecuteCommand("/help"), ExecuteResult::kQueuedSettingsChanged);
    LoadSettingsFromIni(registry, m_file.Path());

    EXPECT_EQ(registry.FindSetting("locked")->m_value.m_int, 9);
    EXPECT_EQ(registry.FindSetting("absent")->m_value.m_int, 2);
    EXPECT_STREQ(registry.FindSetting("other:present")->GetString(), "new text");
    EXPECT_STREQ(registry.FindSetting("other:kept")->GetString(), "kept text");
    // Loading is no change made through the console.
    EXPECT_EQ(registry.TryExecuteCommand("/help"), ExecuteResult::kQueued);
}

TEST_F(PersistenceTest, AFileThatCannotBeReadChangesNothing)
{
    ConsoleRegistry registry(kOutputLogger);
    registry.RegisterSetting<int32_t>("i", "", 3);
    registry.RegisterSetting("s", "", "kept");

    LogCapture log;
    // The settings file's path is used as if it were a folder, so this file cannot be opened.
    LoadSettingsFromIni(registry, m_file.Path() / "missing.ini");

    EXPECT_EQ(registry.FindSetting("i")->m_value.m_int, 3);
    EXPECT_STREQ(registry.FindSetting("s")->GetString(), "kept");
    const std::vector<std::string> errors = log.Texts(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 tests for a prefix. The rest of the message is left open and printed
    // if the check fails.
    EXPECT_EQ(errors[0].rfind("Failed to open ", 0), 0u) << errors[0];
    EXPECT_TRUE(log.Texts(spdlog::level::critical).empty());
}

TEST_F(PersistenceTest, TextUpToAZeroByteIsRead)
{
    // The explicit length carries the text past the zero byte: 10 characters for the section line,
    // 8 for the first setting, 1 for the zero and 8 for "second=2" make 27. Without it the string
    // would end at the zero, and the file would hold nothing to ignore.
    WriteText(std::string("[general]\nfirst=1\n\0second=2\n", 27));
    ConsoleRegistry registry(kOutputLogger);
    registry.RegisterSetting<int32_t>("first", "", 0);
    registry.RegisterSetting<int32_t>("second", "", 0);
    LoadSettingsFromIni(registry, m_file.Path());

    EXPECT_EQ(registry.FindSetting("first")->m_value.m_int, 1);
    // The value 2 stands after the zero byte, so the setting keeps its starting 0.
    EXPECT_EQ(registry.FindSetting("second")->m_value.m_int, 0);
}
} // namespace
} // namespace Console
