/*
 * Builds small game installations in temporary directories and checks which load order, records,
 * log lines and failures ESLoader produces from them. GameFolder lays out the directories and
 * stamps each plugin's records with a marker number in their flags; after a build, Records turns
 * the flags found in the collection back into file names, which shows whose version of a record
 * was kept. Tests write the files first, then start a LogCapture, then construct the loader and
 * build. Expected log lines are compared exactly and in order, so an extra message fails a test
 * just as a missing one does.
 */
#include <es_loader/Testing/PluginFiles.h>

#include "LoadOrderEntries.h"

#include <es_loader/ESLoader.h>
#include <es_loader/HeaderRecords.h>

#include <Kestrel/Files.h>
#include <Kestrel/Testing/LogCapture.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace PluginFiles;
using Kestrel::Testing::LogCapture;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace
{
namespace fs = std::filesystem;

// A name in UTF-8 as a path, on every system.
fs::path Utf8Path(const std::string& aName)
{
    // A path made from char8_t is read as UTF-8 on every platform, while one made from a plain
    // std::string is read in the system's narrow encoding, which on Windows would garble a name
    // such as "Caf\xC3\xA9.esp".
    return fs::path(std::u8string(aName.begin(), aName.end()));
}

#ifdef _WIN32
// Sets an environment variable for its scope (an empty value removes it).
class ScopedVariable
{
public:
    // Keeps the pointer aName and not a copy of the text, so the name has to outlive the object;
    // the callers pass string literals.
    ScopedVariable(const wchar_t* aName, const std::wstring& aValue) : m_name(aName)
    {
        // The old value is copied before the variable is set, because the pointer _wgetenv returns
        // may not survive a change to the environment. Null means the variable was not set, and
        // m_old then stays empty.
        if (const wchar_t* old = _wgetenv(aName))
            m_old = old;
        _wputenv_s(m_name, aValue.c_str());
    }
    // An empty m_old is restored as "", which removes the variable again, so a variable that was
    // unset before is unset afterwards.
    ~ScopedVariable() { _wputenv_s(m_name, m_old ? m_old->c_str() : L""); }
    // Not copyable, since each copy would put the old value back at the end of its own scope.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* m_name;
    std::optional<std::wstring> m_old;
};
#endif

// A game installed in a Steam library, as Steam and Proton lay it out: the game folder
// <library>/steamapps/common/Skyrim Special Edition with its data directory, and where
// the game keeps its plugins file (which the tests write only when they mean to): in its
// Proton prefix, or on Windows in a local application data folder of the test's own.
struct GameFolder
{
    // Creates only the data directory. The plugins file's directory is left to Plugins(), so a
    // test that never calls it has no default plugins file.
    GameFolder() { fs::create_directories(data); }

    // A plugin file named aName (UTF-8) whose records each carry its marker as flags.
    void Plugin(const std::string& aName, std::vector<std::string> aMasters = {}, uint32_t aHeaderFlags = 0,
                std::vector<uint32_t> aFormIds = {0x800})
    {
        // Markers count from 1, so flags of 0 belong to no file. Each name is to be written once
        // per GameFolder: a second write would not grow the map, and the next new file would get
        // the same marker.
        const uint32_t marker = uint32_t(markers.size() + 1);
        markers[aName] = marker;
        PluginWriter file;
        HeaderOf(file, aMasters, aHeaderFlags);
        for (const uint32_t formId : aFormIds)
            file.Record(
                "STAT", formId, [&] { file.Chunk("EDID", Z("Static")); }, marker);
        // The directory is looked up at each call, so a test that renames it and updates data has
        // later plugins written to the new place.
        WriteBytes(data / Utf8Path(aName), file.Finish());
    }
    void Plugins(std::string_view aText)
    {
        // The directory has to exist before the file can be written, and nothing else creates it.
        fs::create_directories(defaultPlugins.parent_path());
        WriteText(defaultPlugins, aText);
    }
    void CreationClub(std::string_view aText) { WriteText(game / "Skyrim.ccc", aText); }

    // The file whose marker a record carries, "?" for none.
    std::string FileOf(uint32_t aFlags) const
    {
        for (const auto& [name, marker] : markers)
        {
            if (marker == aFlags)
                return name;
        }
        return "?";
    }

    // The members below are initialized in this order and each path builds on those above it, so
    // they can't be reordered freely. As the first member, root is also destroyed last.
    Kestrel::Testing::TempDirectory root;
    fs::path steamApps = root.Path() / "steamapps";
    fs::path game = steamApps / "common" / "Skyrim Special Edition";
    fs::path data = game / "Data";
#ifdef _WIN32
    fs::path localAppData = root.Path() / "AppData" / "Local";
    // Set for as long as the GameFolder lives, so the default plugins file is looked for below the
    // temporary root and not in the real profile of the user running the tests.
    ScopedVariable variable{L"LOCALAPPDATA", localAppData.wstring()};
    fs::path defaultPlugins = localAppData / "Skyrim Special Edition" / "Plugins.txt";
#else
    fs::path defaultPlugins = steamApps / "compatdata" / "489830" / "pfx" / "drive_c" / "users" / "steamuser" /
                              "AppData" / "Local" / "Skyrim Special Edition" / "Plugins.txt";
#endif
    std::map<std::string, uint32_t> markers;
};

// Every load-order form id of the collection, to the file whose record it holds.
std::map<uint32_t, std::string> Records(const GameFolder& aGame, const RecordCollection& aCollection)
{
    // The collection holds one header per form id, so where several files write the same record
    // the result names the file whose version was kept.
    std::map<uint32_t, std::string> records;
    for (const auto& [formId, header] : aCollection.m_allRecords)
        records[formId] = aGame.FileOf(header.m_flags);
    return records;
}

// The default values let a table row give just a name, as in {"Mod.esp"}, for a plugin with no
// masters and no header flags.
struct GameFile
{
    std::string name;
    std::vector<std::string> masters = {};
    uint32_t flags = 0;
};

TEST(GameOrder, TheGameBuildsItsOrderFromItsMastersItsCreationClubListAndTheActivePlugins)
{
    // Without a creationClub value no "Skyrim.ccc" is written at all. The entries are name, light
    // or not, and index, in load order; standard and light files count their indices separately,
    // so in the fourth case Small.esl and Light.esp take light 0 and 1 while Mod.esp, between
    // them, takes standard 2.
    struct Case
    {
        const char* name;
        std::vector<GameFile> files;
        std::optional<std::string> creationClub;
        std::string plugins;
        std::vector<LoadOrderEntry> entries;
        std::vector<std::string> warnings = {};
        std::vector<std::string> errors = {};
    };
    // Stands in the expected warnings for the plugins file's path, which is not known until a case
    // has its temporary directory.
    const std::string plugins = "PLUGINS";
    const Case cases[] = {
        {"official masters in their order, each when present, then Creation Club files, then active plugins",
         {{"Dragonborn.esm"},
          {"Mod.esp"},
          {"Update.esm"},
          {"ccB.esm"},
          {"Other.esp"},
          {"HearthFires.esm"},
          {"ccA.esl"},
          {"Skyrim.esm"}},
         "ccB.esm\r\nccMissing.esm\r\nccA.esl\r\n",
         "# This file is used by the game to keep track of your downloaded content.\r\n*Mod.esp\r\nOther.esp\r\n",
         {{"Skyrim.esm", false, 0},
          {"Update.esm", false, 1},
          {"HearthFires.esm", false, 2},
          {"Dragonborn.esm", false, 3},
          {"ccB.esm", false, 4},
          {"ccA.esl", true, 0},
          {"Mod.esp", false, 5}}},
        {"names placed already are not placed again",
         {{"Skyrim.esm"}, {"Update.esm"}, {"ccA.esl"}, {"Mod.esp"}},
         "ccA.esl\n",
         "*Update.esm\n*Mod.esp\n*ccA.ESL\n*mod.ESP\n*skyrim.esm\n",
         {{"Skyrim.esm", false, 0}, {"Update.esm", false, 1}, {"ccA.esl", true, 0}, {"Mod.esp", false, 2}},
         {plugins + " line 4: mod.ESP is listed already on line 2; this line is left out."}},
        {"active names not in the data directory take no index",
         {{"Mod.esp"}, {"Next.esp"}},
         std::nullopt,
         "*Missing.esp\n*Mod.esp\n*Dawnguard.esm\n*Missing.esp\n*Notes.txt\n*Next.esp\n",
         {{"Mod.esp", false, 0}, {"Next.esp", false, 1}},
         {plugins + " line 5: Notes.txt is not a plugin file (.esm, .esp or .esl); it is not loaded.",
          "Plugin Missing.esp is active in " + plugins +
              " (line 1), but it is not in the data directory; it is not loaded.",
          "Plugin Dawnguard.esm is active in " + plugins +
              " (line 3), but it is not in the data directory; it is not loaded.",
          plugins + " line 4: Missing.esp is listed already on line 1; this line is left out."}},
        {"masters before plugins, by extension or by the master flag; the light flag alone keeps a plugin a plugin",
         {{"Mod.esp"},
          {"Late.esm"},
          {"Flagged.esp", {}, TES4::kMasterFlag},
          {"Light.esp", {}, TES4::kLightFlag},
          {"Small.esl"},
          {"Last.esp"}},
         std::nullopt,
         "*Mod.esp\n*Late.esm\n*Flagged.esp\n*Light.esp\n*Small.esl\n*Last.esp\n",
         {{"Late.esm", false, 0},
          {"Flagged.esp", false, 1},
          {"Small.esl", true, 0},
          {"Mod.esp", false, 2},
          {"Light.esp", true, 1},
          {"Last.esp", false, 3}}},
        {"the files a master names load before it",
         {{"Base.esm"},
          {"Needs.esm", {"Base.esm", "Helper.esp", "Later.esm"}},
          {"Helper.esp"},
          {"Later.esm", {"Deeper.esm"}},
          {"Other.esp"},
          {"Deeper.esm"}},
         std::nullopt,
         "*Base.esm\n*Needs.esm\n*Helper.esp\n*Later.esm\n*Other.esp\n*Deeper.esm\n",
         {{"Base.esm", false, 0},
          {"Helper.esp", false, 1},
          {"Deeper.esm", false, 2},
          {"Later.esm", false, 3},
          {"Needs.esm", false, 4},
          {"Other.esp", false, 5}}},
        {"masters naming each other",
         {{"One.esm", {"Two.esm"}}, {"Two.esm", {"One.esm"}}},
         std::nullopt,
         "*One.esm\n*Two.esm\n",
         {},
         {},
         {"Plugin Two.esm is not loaded: its master One.esm is listed after it.",
          "Plugin One.esm is not loaded: its master Two.esm is not loaded."}},
        {"names in Windows-1252",
         {{"Caf\xC3\xA9.esp"}, {"\xE2\x82\xAC.esm"}},
         "\x80.esm\r\n",
         "*Caf\xE9.esp\r\n",
         {{"\xE2\x82\xAC.esm", false, 0}, {"Caf\xC3\xA9.esp", false, 1}}},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        GameFolder game;
        for (const GameFile& file : test.files)
            game.Plugin(file.name, file.masters, file.flags);
        if (test.creationClub)
            game.CreationClub(*test.creationClub);
        // Lies outside the default location, which these cases leave empty, so the order can only
        // come from the path handed to the loader.
        const fs::path pluginsFile = game.root.Path() / "Plugins.txt";
        WriteText(pluginsFile, test.plugins);

        LogCapture capture;
        ESLoader loader(GameInstallation{game.game, pluginsFile});
        const auto collection = loader.BuildRecordCollection();
        // Holds for the two masters naming each other as well: both are refused with errors and
        // the order is empty, yet the build itself succeeds.
        ASSERT_TRUE(collection);

        EXPECT_THAT(LoadOrderEntries(loader), ElementsAreArray(test.entries));
        std::vector<std::string> warnings;
        for (std::string warning : capture.Texts(spdlog::level::warn))
        {
            // Warnings that don't mention the plugins file pass through unchanged.
            if (const size_t at = warning.find(Kestrel::ToUtf8(pluginsFile)); at != std::string::npos)
                warning.replace(at, Kestrel::ToUtf8(pluginsFile).size(), plugins);
            warnings.push_back(warning);
        }
        EXPECT_THAT(warnings, ElementsAreArray(test.warnings));
        EXPECT_THAT(capture.Texts(spdlog::level::err), ElementsAreArray(test.errors));
    }
}

// Records land where the order puts their files: a plugin naming an official master
// listed after it in the plugins file, a Creation Club file naming one, and a plugin
// naming a master in Windows-1252, as the game writes master names.
TEST(GameOrder, RecordsOfTheGameOrderResolveAcrossItsSources)
{
    GameFolder game;
    game.Plugin("Skyrim.esm", {}, TES4::kMasterFlag, {0x000001});
    game.Plugin("Dragonborn.esm", {"Skyrim.esm"}, TES4::kMasterFlag, {0x00000001, 0x01000002});
    game.Plugin("ccFish.esl", {"Skyrim.esm"}, TES4::kMasterFlag | TES4::kLightFlag, {0x00000001, 0x01000803});
    game.Plugin("Caf\xC3\xA9.esp", {"Skyrim.esm"}, 0, {0x01000004});
    // The top byte of a stored form id picks from this master list: 0 is Dragonborn.esm, 1 the
    // file with the accented name, 2 Master.esm, and 3, one past the list, Patch.esp itself.
    game.Plugin("Patch.esp", {"Dragonborn.esm", "Caf\xE9.esp", "Master.esm"}, 0, {0x00000002, 0x01000004, 0x03000005});
    game.Plugin("Master.esm", {"Skyrim.esm"}, 0, {0x01000006});
    game.CreationClub("ccFish.esl\n");
    // Patch.esp is listed before Master.esm, which it needs. That works because the .esm extension
    // alone puts Master.esm among the masters; its header carries no master flag.
    game.Plugins("*Caf\xE9.esp\n*Patch.esp\n*Dragonborn.esm\n*Master.esm\n");

    LogCapture capture;
    ESLoader loader(GameInstallation{game.game, {}});
    const auto collection = loader.BuildRecordCollection();
    ASSERT_TRUE(collection);
    EXPECT_THAT(capture.Lines(), IsEmpty());
    EXPECT_EQ(loader.GetDirectory(), game.data);
    EXPECT_THAT(LoadOrderEntries(loader),
                ElementsAre(LoadOrderEntry{"Skyrim.esm", false, 0}, LoadOrderEntry{"Dragonborn.esm", false, 1},
                            LoadOrderEntry{"ccFish.esl", true, 0}, LoadOrderEntry{"Master.esm", false, 2},
                            LoadOrderEntry{"Caf\xC3\xA9.esp", false, 3}, LoadOrderEntry{"Patch.esp", false, 4}));
    // Patch.esp's 0x01000004 names its second master, which stands at standard index 3, so it
    // becomes 0x03000004 and replaces that file's own record. Its 0x03000005 is its own and
    // becomes 0x04000005. Three files write 0x00000001, and the last of them in the order,
    // ccFish.esl, is kept.
    EXPECT_EQ(Records(game, *collection), (std::map<uint32_t, std::string>{
                                              {0x00000001, "ccFish.esl"},
                                              {0x01000002, "Patch.esp"},
                                              {0xFE000803, "ccFish.esl"},
                                              {0x03000004, "Patch.esp"},
                                              {0x04000005, "Patch.esp"},
                                              {0x02000006, "Master.esm"},
                                          }));
}

// The data directory, "Skyrim.ccc" and the default plugins file are found ignoring case,
// as the game's file system finds them.
TEST(GameOrder, TheGameFolderIsReadIgnoringCase)
{
    GameFolder game;
    fs::rename(game.data, game.game / "data");
    // Has to follow the rename, as Plugin() writes to this path.
    game.data = game.game / "data";
    // Only a directory can be the data directory.
    if (Kestrel::Testing::IsCaseSensitive(game.game))
        WriteText(game.game / "DATA", "");
    game.Plugin("Skyrim.esm");
    game.Plugin("ccFish.esl");
    game.Plugin("Mod.esp");
    WriteText(game.game / "SKYRIM.CCC", "CCFISH.ESL\n");
    game.Plugins("*mod.ESP\n");
    // Renamed after Plugins() has written it, since that call uses the usual spelling.
    fs::rename(game.defaultPlugins, game.defaultPlugins.parent_path() / "plugins.txt");

    LogCapture capture;
    ESLoader loader(GameInstallation{game.game, {}});
    // Where names ignore case anyway, the name asked for is the data directory's name.
    EXPECT_TRUE(fs::equivalent(loader.GetDirectory(), game.data));
    ASSERT_TRUE(loader.BuildRecordCollection());
    EXPECT_THAT(capture.Lines(), IsEmpty());
    // Entries carry the spelling of the list that placed them, "CCFISH.ESL" and "mod.ESP", and not
    // the names the files have on disk.
    EXPECT_THAT(LoadOrderEntries(loader),
                ElementsAre(LoadOrderEntry{"Skyrim.esm", false, 0}, LoadOrderEntry{"CCFISH.ESL", true, 0},
                            LoadOrderEntry{"mod.ESP", false, 1}));
}

TEST(GameOrder, WithoutAPluginsFileTheGamesOwnIsRead)
{
    GameFolder game;
    game.Plugin("Skyrim.esm");
    game.Plugin("Mod.esp");
    game.Plugins("*Mod.esp\r\n");
    {
        // The inner scope ends this capture before the second loader runs, so the errors checked
        // below come from that loader alone.
        LogCapture capture;
        ESLoader loader(GameInstallation{game.game, {}});
        ASSERT_TRUE(loader.BuildRecordCollection());
        EXPECT_THAT(capture.Lines(), IsEmpty());
        EXPECT_THAT(LoadOrderEntries(loader),
                    ElementsAre(LoadOrderEntry{"Skyrim.esm", false, 0}, LoadOrderEntry{"Mod.esp", false, 1}));
    }

    // Not there: an error naming where it was looked for.
    fs::remove(game.defaultPlugins);
    LogCapture capture;
    ESLoader loader(GameInstallation{game.game, {}});
    EXPECT_FALSE(loader.BuildRecordCollection());
    EXPECT_THAT(
        capture.Texts(spdlog::level::err),
        ElementsAre("Plugins file not found: " + Kestrel::ToUtf8(game.defaultPlugins), "Failed to load load order."));
    // The failure repeats in a form callers can test what the log says in words: the reason, the
    // path tried and the system error.
    EXPECT_EQ(loader.GetFailure().m_reason, LoadFailure::Reason::kNoPluginsFile);
    EXPECT_EQ(loader.GetFailure().m_path, game.defaultPlugins);
    EXPECT_EQ(loader.GetFailure().m_error, std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(GameOrder, WhereTheGameKeepsItsPluginsFileCanBeUnknown)
{
    Kestrel::Testing::TempDirectory root;
    const fs::path game = root.Path() / "Skyrim";
    // The data directory has to exist, or the build would stop there and never get to the plugins
    // file.
    fs::create_directories(game / "Data");
#ifdef _WIN32
    const ScopedVariable variable(L"LOCALAPPDATA", L"");
    const std::string reason = "the environment variable LOCALAPPDATA is not set";
#else
    const std::string reason =
        "the game folder " + Kestrel::ToUtf8(game) +
        " is not in a Steam library's steamapps/common, so the game's Proton prefix is not known";
#endif
    LogCapture capture;
    ESLoader loader(GameInstallation{game, {}});
    EXPECT_FALSE(loader.BuildRecordCollection());
    EXPECT_THAT(capture.Texts(spdlog::level::err),
                ElementsAre("No plugins file: " + reason + ".", "Failed to load load order."));
    EXPECT_EQ(loader.GetFailure().m_reason, LoadFailure::Reason::kNoPluginsFile);
    // The path is empty because no place to look could be worked out, unlike a known place where
    // the file is missing.
    EXPECT_EQ(loader.GetFailure().m_path, fs::path());
}

TEST(GameOrder, AGameFolderWithoutDataIsNoGame)
{
    Kestrel::Testing::TempDirectory root;
    // With a plugins file present, the data directory is the one thing this folder lacks.
    WriteText(root.Path() / "Plugins.txt", "*Mod.esp\n");
    LogCapture capture;
    ESLoader loader(GameInstallation{root.Path(), root.Path() / "Plugins.txt"});
    // The loader still reports where the data directory was expected, though nothing is there.
    EXPECT_EQ(loader.GetDirectory(), root.Path() / "Data");
    EXPECT_FALSE(loader.BuildRecordCollection());
    // A single error, without "Failed to load load order.": the build stops at the data directory
    // before it reads any order.
    EXPECT_THAT(capture.Texts(spdlog::level::err), ElementsAre("Data directory not found."));
    EXPECT_EQ(loader.GetFailure().m_reason, LoadFailure::Reason::kDataDirectory);
    EXPECT_EQ(loader.GetFailure().m_error, std::make_error_code(std::errc::no_such_file_or_directory));
}
} // namespace
