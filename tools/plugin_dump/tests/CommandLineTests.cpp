#include "DumpTestSupport.h"

#include <plugin_dump/JsonText.h>
#include <plugin_dump/Options.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using DumpTests::Quoted;
using DumpTests::RunDump;
using DumpTests::RunProgram;
using DumpTests::RunResult;

namespace
{
struct ErrorCase
{
    std::vector<std::string> arguments;
    int status;
    std::string message;
};

// Makes a directory current for a scope.
class CurrentDirectory
{
public:
    explicit CurrentDirectory(const std::filesystem::path& aPath) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(aPath);
    }
    ~CurrentDirectory() { std::filesystem::current_path(m_previous); }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};
} // namespace

TEST(DumpCommandLine, UsageErrorsExitWithTwoAndSayWhatIsWrong)
{
    const ErrorCase cases[] = {
        {{"--bogus"}, PluginDump::kExitUsage, "The following argument was not expected: --bogus"},
        {{"extra"}, PluginDump::kExitUsage, "The following argument was not expected: extra"},
        {{"--form-id", "12z"}, PluginDump::kExitUsage, "--form-id: malformed form id '12z'"},
        {{"--form-id", "0x100000000"}, PluginDump::kExitUsage, "malformed form id '0x100000000'"},
        {{"--form-id", "-1"}, PluginDump::kExitUsage, "malformed form id '-1'"},
        {{"--form-id"}, PluginDump::kExitUsage, "--form-id"},
        {{"--type", "NPC"}, PluginDump::kExitUsage, "--type: unknown record type 'NPC'"},
        {{"--type", "NPC_", "CONT"}, PluginDump::kExitUsage, "The following argument was not expected: CONT"},
        {{"--json", "--counts"}, PluginDump::kExitUsage, "--json excludes --counts"},
        {{"--counts", "--type", "NPC_"}, PluginDump::kExitUsage, "--counts excludes --type"},
        {{"--counts", "--form-id", "1"}, PluginDump::kExitUsage, "--counts excludes --form-id"},
        {{"--history"}, PluginDump::kExitUsage, "--history requires --form-id"},
        {{"--overrides", "--json"}, PluginDump::kExitUsage, "--json excludes --overrides"},
        {{"--overrides", "--form-id", "1"}, PluginDump::kExitUsage, "--form-id excludes --overrides"},
        {{"--history", "--form-id", "1", "--overrides"}, PluginDump::kExitUsage, "excludes --overrides"},
        {{"--index-only", "--compare", "a.json", "b.json"}, PluginDump::kExitUsage, "--compare excludes --index-only"},
    };
    for (const ErrorCase& test : cases)
    {
        const RunResult result = RunDump(test.arguments);
        EXPECT_EQ(result.status, test.status) << test.message;
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << test.message;
    }
}

TEST(DumpCommandLine, DataErrorsExitWithOneAndNameThePath)
{
    const PluginFiles::TempDirectory directory;
    const std::filesystem::path missing = directory.Path() / "missing";
    const std::filesystem::path file = directory.Path() / "file.txt";
    PluginFiles::WriteText(file, "not a directory");
    const std::filesystem::path empty = directory.Path() / "empty";
    std::filesystem::create_directory(empty);

    const ErrorCase cases[] = {
        {{"--data", missing.string()}, PluginDump::kExitFailure, "data directory not found: " + missing.string()},
        {{"--json", "--data", file.string()}, PluginDump::kExitFailure, "data directory not found: " + file.string()},
        {{"--counts", "--data", empty.string()},
         PluginDump::kExitFailure,
         "no \"loadorder.txt\" in the data directory " + empty.string()},
    };
    for (const ErrorCase& test : cases)
    {
        const RunResult result = RunDump(test.arguments);
        EXPECT_EQ(result.status, test.status) << test.message;
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << test.message;
    }
}

TEST(DumpCommandLine, ATypeTheLoadOrderDoesNotKnowIsAUsageError)
{
    const PluginFiles::TempDirectory directory;
    const std::filesystem::path data = directory.Path() / "data";
    DumpTests::WriteSmallLoadOrder(data);

    const RunResult result = RunDump({"--type", "STAT", "--type", "ABCD", "--data", data.string()});

    EXPECT_EQ(result.status, PluginDump::kExitUsage);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("unknown record type: ABCD\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the types of the records read: CLMT CONT GMST NAVM NPC_ REFR STAT WRLD)"),
              std::string::npos)
        << result.err;
}

TEST(DumpCommandLine, DataDefaultsToTheFolderUnderTheWorkingDirectory)
{
    const PluginFiles::TempDirectory directory;
    {
        const CurrentDirectory current(directory.Path());
        const RunResult result = RunDump({"--counts"});
        EXPECT_EQ(result.status, PluginDump::kExitFailure);
        EXPECT_NE(result.err.find("data directory not found: " + (directory.Path() / "data").string()),
                  std::string::npos)
            << result.err;
    }

    DumpTests::WriteSmallLoadOrder(directory.Path() / "data");
    const CurrentDirectory current(directory.Path());
    const RunResult result = RunDump({"--counts"});
    EXPECT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    EXPECT_EQ(PluginDump::Json::parse(result.out).at("counts").at("all"), 16);
}

TEST(DumpCommandLine, HelpExplainsEveryOption)
{
    const RunResult result = RunDump({"--help"});

    EXPECT_EQ(result.status, PluginDump::kExitSuccess);
    EXPECT_EQ(result.err, "");
    for (const char* text :
         {"Usage: plugin_dump [OPTIONS]", "--data DIR", "--json", "--counts", "--type TYPE", "--form-id ID", "0x13480",
          "--overrides", "--history", "loadorder.txt", "standard error", "Exit status", "Examples"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

// The loader logs a missing file on standard error; standard output stays one JSON document.
TEST(DumpProgram, KeepsStandardOutputCleanJson)
{
    const PluginFiles::TempDirectory directory;
    const std::filesystem::path data = directory.Path() / "data";
    DumpTests::WriteSmallLoadOrder(data);
    PluginFiles::WriteText(data / "loadorder.txt", "Alpha.esm\nMissing.esp\n");

    const RunResult result = RunProgram("--json --data " + Quoted(data), directory.Path());

    EXPECT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    EXPECT_EQ(result.err, "plugin_dump: error: Path to plugin file not found: Missing.esp\n");
    const PluginDump::Json document = PluginDump::Json::parse(result.out);
    EXPECT_EQ(document.at("loadOrder").size(), 2u);
    EXPECT_EQ(document.at("counts").at("all"), 14);
}

TEST(DumpProgram, ExitStatusReachesTheShell)
{
    const PluginFiles::TempDirectory directory;

    const RunResult usage = RunProgram("--bogus", directory.Path());
    EXPECT_EQ(usage.status, PluginDump::kExitUsage);
    EXPECT_NE(usage.err.find("--bogus"), std::string::npos);
    EXPECT_EQ(usage.out, "");

    const RunResult missing = RunProgram("--data " + Quoted(directory.Path() / "missing"), directory.Path());
    EXPECT_EQ(missing.status, PluginDump::kExitFailure);
    EXPECT_NE(missing.err.find("data directory not found"), std::string::npos);
    EXPECT_EQ(missing.out, "");
}
