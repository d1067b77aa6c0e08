/*
 * Checks how the text lists that name plugins are parsed, and how a list that cannot be used stops
 * a load. The parser tests pass text straight to the parse functions and compare names, line
 * numbers and whole log messages. The load tests put a list on disk, run an ESLoader over it and
 * check the log together with GetFailure. A bad line costs a warning and that line alone, while a
 * bad list costs an error and the whole list. A LogCapture has to exist before the call whose
 * messages it checks.
 */
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/ESLoader.h>
#include <es_loader/PluginLists.h>

#include <Kestrel/Files.h>
#include <Kestrel/Testing/LogCapture.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace PluginFiles;
using Kestrel::Testing::LogCapture;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace
{
namespace fs = std::filesystem;

std::vector<std::string> Strings(const Kestrel::Vector<Kestrel::String>& aNames)
{
    return {aNames.begin(), aNames.end()};
}

// A copy of a ListedName that owns its text. gmock compares it with ==, and a failed match prints
// it through the stream operator.
struct Line
{
    std::string name;
    // Counted from 1 over comments, inactive and empty lines too, so a warning points at the line
    // an editor shows.
    size_t line;

    bool operator==(const Line&) const = default;
    friend std::ostream& operator<<(std::ostream& aStream, const Line& aLine)
    {
        return aStream << aLine.name << " (line " << aLine.line << ")";
    }
};

std::vector<Line> Lines(const Kestrel::Vector<ListedName>& aNames)
{
    std::vector<Line> lines;
    for (const ListedName& name : aNames)
        lines.push_back({std::string(name.m_name), name.m_line});
    return lines;
}

// aCount lines "N00000.esp" and so on, each after aMark.
std::string NumberedList(size_t aCount, const std::string& aMark = "")
{
    std::string text;
    for (size_t i = 0; i < aCount; ++i)
    {
        // Padded to five digits, so 42 gives N00042.esp. The subtraction is unsigned, so aCount
        // must not exceed 100,000; the longest list here ends at N65536.
        const std::string number = std::to_string(i);
        text += aMark + "N" + std::string(5 - number.size(), '0') + number + ".esp\n";
    }
    return text;
}

TEST(PluginLists, ThePluginsFileGivesItsActiveNamesAsUtf8)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<Line> active;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"active and inactive lines, comments and empty lines, CR LF",
         "# This file is used by the game.\r\n*Alpha.esm\r\nBeta.esp\r\n\r\n*Gamma.esp\r\n*Delta.esl",
         {{"Alpha.esm", 2}, {"Gamma.esp", 5}, {"Delta.esl", 6}},
         {}},
        {"names in Windows-1252, blanks and tabs at line ends",
         "*Caf\xE9.esp \t\n*\x80uro.esm\n",
         {{"Caf\xC3\xA9.esp", 1}, {"\xE2\x82\xACuro.esm", 2}},
         {}},
        {"after a byte-order mark, names in UTF-8", "\xEF\xBB\xBF*Caf\xC3\xA9.esp\n", {{"Caf\xC3\xA9.esp", 1}}, {}},
        {"every listing kept, extensions in any case", "*Mod.ESP\n*mod.esp\n", {{"Mod.ESP", 1}, {"mod.esp", 2}}, {}},
        {"active names that are no plugin files",
         "*Readme.txt\n*\n*Mod.esp.bak\nNotes.txt\n*Mod.esp\n",
         {{"Mod.esp", 5}},
         {"Plugins.txt line 1: Readme.txt is not a plugin file (.esm, .esp or .esl); it is not loaded.",
          "Plugins.txt line 2:  is not a plugin file (.esm, .esp or .esl); it is not loaded.",
          "Plugins.txt line 3: Mod.esp.bak is not a plugin file (.esm, .esp or .esl); it is not loaded."}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        LogCapture capture;
        Kestrel::Vector<ListedName> active;
        ASSERT_TRUE(ParsePluginsFile(test.text, "Plugins.txt", active));
        EXPECT_THAT(Lines(active), ElementsAreArray(test.active));
        EXPECT_THAT(capture.Texts(spdlog::level::warn), ElementsAreArray(test.warnings));
        // The total equals the number of warnings, so nothing was logged at another level.
        EXPECT_EQ(capture.Lines().size(), test.warnings.size());
    }

    // The Creation Club list has no marks: every line is a name.
    Kestrel::Vector<ListedName> names;
    ASSERT_TRUE(ParseCreationClubFile("ccOne.esl\r\n*ccTwo.esm\r\ncc\xC9.esm\r\n", "Skyrim.ccc", names));
    EXPECT_THAT(Lines(names), ElementsAre(Line{"ccOne.esl", 1}, Line{"*ccTwo.esm", 2}, Line{"cc\xC3\x89.esm", 3}));
}

// A list names at most 65,536 files; lines that name none (comments, empty lines) cost
// no entry.
TEST(PluginLists, AListOfTooManyEntriesIsNotRead)
{
    const std::string comments(1000, '\n');
    // 1 comment, 1,000 empty lines and 65,536 names make 66,537 lines, yet the list is read, since
    // only the names count.
    const std::string most = "# comment\n" + comments + NumberedList(kMaxListEntries);
    const std::string tooMany = NumberedList(kMaxListEntries + 1);

    Kestrel::Vector<Kestrel::String> names;
    EXPECT_TRUE(ParseLoadOrderFile(most, names));
    EXPECT_EQ(names.size(), kMaxListEntries);
    Kestrel::Vector<ListedName> active;
    // 32,768 inactive and 32,768 active lines reach the limit exactly, and only the active half
    // comes out.
    EXPECT_TRUE(ParsePluginsFile(NumberedList(kMaxListEntries / 2) + NumberedList(kMaxListEntries / 2, "*"),
                                 "Plugins.txt", active));
    EXPECT_EQ(active.size(), kMaxListEntries / 2);

    LogCapture capture;
    // Both vectors still hold names from the parses above, so finding them empty shows that a
    // refused list clears its output.
    EXPECT_FALSE(ParseLoadOrderFile(tooMany, names));
    EXPECT_THAT(names, IsEmpty());
    // Inactive lines count too.
    EXPECT_FALSE(ParsePluginsFile(tooMany, "Plugins.txt", active));
    EXPECT_THAT(active, IsEmpty());
    EXPECT_THAT(capture.Texts(spdlog::level::err),
                ElementsAre("loadorder.txt holds 65537 entries, more than the 65536 a list may hold; it is not read.",
                            "Plugins.txt holds 65537 entries, more than the 65536 a list may hold; it is not read."));
}

TEST(PluginLists, LoadOrderNamesKeepTheirFirstListing)
{
    LogCapture capture;
    Kestrel::Vector<Kestrel::String> names;
    ASSERT_TRUE(ParseLoadOrderFile("Base.esm\nMod.esp\nBASE.ESM \nOther.esp\nmod.esp\nBase.esm", names));
    EXPECT_THAT(Strings(names), ElementsAre("Base.esm", "Mod.esp", "Other.esp"));
    EXPECT_THAT(capture.Texts(spdlog::level::warn),
                ElementsAre("loadorder.txt line 3: BASE.ESM is listed already on line 1; this line is left out.",
                            "loadorder.txt line 5: mod.esp is listed already on line 2; this line is left out.",
                            "loadorder.txt line 6: Base.esm is listed already on line 1; this line is left out."));
}

// A list file that is no regular file, or too large, is refused at once, with its reason,
// whether it is "loadorder.txt" or the game's plugins file.
TEST(PluginLists, SpecialAndOversizedListFilesAreRefusedAtOnce)
{
    struct Case
    {
        const char* name;
        // Makes the list file at the path.
        std::function<void(const fs::path&)> make;
        std::string reason;
        std::errc error;
    };
    std::vector<Case> cases = {
        {"a directory", [](const fs::path& aPath) { fs::create_directory(aPath); }, "it is a directory",
         std::errc::is_a_directory},
        // Sparse: no bytes are written, and none may be read.
        {"a file over 16 MiB",
         [](const fs::path& aPath) {
             WriteText(aPath, "");
             // One byte over the limit. resize_file needs a file that exists, so an empty one is
             // written first.
             fs::resize_file(aPath, kMaxListFileSize + 1);
         },
         "it is larger than 16 MiB", std::errc::file_too_large},
    };
#ifndef _WIN32
    const std::string notRegular = "it is not a regular file (a pipe, a device or a socket)";
    // Opening a pipe to read normally waits for a writer, and /dev/zero below has no end, so the
    // kind of file must be found out before any reading.
    cases.push_back({"a pipe", [](const fs::path& aPath) { ASSERT_EQ(mkfifo(aPath.c_str(), 0600), 0); }, notRegular,
                     std::errc::invalid_argument});
    cases.push_back({"a link to /dev/zero", [](const fs::path& aPath) { fs::create_symlink("/dev/zero", aPath); },
                     notRegular, std::errc::invalid_argument});
    cases.push_back({"a link to a directory",
                     [](const fs::path& aPath) {
                         fs::create_directory(aPath.parent_path() / "folder");
                         fs::create_symlink(aPath.parent_path() / "folder", aPath);
                     },
                     "it is a directory", std::errc::is_a_directory});
#endif

    for (const bool game : {false, true})
    {
        for (const Case& test : cases)
        {
            SCOPED_TRACE(std::string(test.name) + (game ? " as the plugins file" : " as loadorder.txt"));
            DataFolder folder;
            WriteText(folder.data / "Good.esp", "");
            const fs::path list = game ? folder.root.Path() / "Plugins.txt" : folder.data / "loadorder.txt";
            test.make(list);

            LogCapture capture;
            ESLoader loader = game ? ESLoader(GameInstallation{folder.root.Path(), list}) : ESLoader(folder.data);
            // Run on another thread so that a blocked read shows up as a timeout. The async policy
            // is needed: a deferred load would not start until get().
            auto load = std::async(std::launch::async, [&] { return loader.BuildRecordCollection(); });
            if (load.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
            {
#ifndef _WIN32
                // A writer that comes and goes ends a blocked read, so the test can end.
                const int writer = open(list.c_str(), O_WRONLY | O_NONBLOCK);
                // A non-blocking open for writing fails at once if nobody reads the pipe, and then
                // there is nothing to close.
                if (writer >= 0)
                    close(writer);
#endif
                ADD_FAILURE() << "the list file was not refused within a second";
            }
            // get() also waits for the load to end, so the loader and the log can be read safely
            // from here on.
            EXPECT_FALSE(load.get());

            const std::string file = game ? "the plugins file " + Kestrel::ToUtf8(list) : "loadorder.txt";
            EXPECT_THAT(capture.Texts(spdlog::level::err),
                        ElementsAre("Failed to read " + file + ": " + test.reason, "Failed to load load order."));
            EXPECT_EQ(loader.GetFailure().m_reason, LoadFailure::Reason::kListFile);
            EXPECT_EQ(loader.GetFailure().m_path, list);
            // Error codes are equal only if their categories match too, so the loader has to
            // report a generic code.
            EXPECT_EQ(loader.GetFailure().m_error, std::make_error_code(test.error));
        }
    }
}

TEST(PluginLists, AListOfTooManyEntriesStopsTheLoad)
{
    DataFolder folder;
    // At 11 bytes a line this is 720,907 bytes, far below 16 MiB, so it is the entry count that
    // stops the load, though the error code is the one for an oversized file.
    folder.LoadOrder(NumberedList(kMaxListEntries + 1));
    LogCapture capture;
    ESLoader loader(folder.data);
    EXPECT_FALSE(loader.BuildRecordCollection());
    EXPECT_THAT(capture.Texts(spdlog::level::err),
                ElementsAre("loadorder.txt holds 65537 entries, more than the 65536 a list may hold; it is not read.",
                            "Failed to load load order."));
    EXPECT_EQ(loader.GetFailure().m_reason, LoadFailure::Reason::kListFile);
    EXPECT_EQ(loader.GetFailure().m_error, std::make_error_code(std::errc::file_too_large));
}
} // namespace
