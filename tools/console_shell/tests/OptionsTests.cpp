/*
 * Checks how a command line becomes ConsoleShell::Options and where HistoryFile puts the history,
 * without starting the program. Parse builds an argv for ParseOptions, which gives no options for
 * a wrong command line and leaves kExitUsage in the status. HistoryFile needs only the options and
 * a home directory, so its test fills in Options by hand.
 */
#include <console_shell/Options.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::optional<ConsoleShell::Options> Parse(const std::vector<std::string>& aArguments, int& aStatus)
{
    // Holds pointers into the strings of aArguments, which outlive the call; the first entry
    // stands where a program's name goes.
    std::vector<const char*> argv{"console_shell"};
    for (const std::string& argument : aArguments)
        argv.push_back(argument.c_str());
    std::ostringstream out;
    std::ostringstream err;
    return ConsoleShell::ParseOptions(
        int(argv.size()), argv.data(), [] { return std::string(); }, out, err, aStatus);
}
} // namespace

TEST(ShellOptions, ReadsTheIniFileTheExecLinesInOrderAndTheInput)
{
    int status = -1;
    const auto options =
        Parse({"--exec", "/echo a", "--ini", "dir/shell.ini", "--exec", "/add 1 2", "script.txt"}, status);
    ASSERT_TRUE(options);
    EXPECT_EQ(status, ConsoleShell::kExitSuccess);
    EXPECT_EQ(options->m_iniFile, std::filesystem::path("dir/shell.ini"));
    EXPECT_EQ(options->m_execLines, (std::vector<std::string>{"/echo a", "/add 1 2"}));
    EXPECT_EQ(options->m_inputFile, std::filesystem::path("script.txt"));

    const auto defaults = Parse({}, status);
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->m_iniFile);
    EXPECT_TRUE(defaults->m_execLines.empty());
    EXPECT_FALSE(defaults->m_inputFile);

    // A lone dash leaves m_inputFile empty, just as giving no input argument does.
    const auto dash = Parse({"-"}, status);
    ASSERT_TRUE(dash);
    EXPECT_FALSE(dash->m_inputFile);
}

TEST(ShellOptions, WrongCommandLinesAreUsageErrors)
{
    // An option without its value, an unknown option, a second input file and a repeated --ini;
    // --exec, by contrast, may be repeated.
    const std::vector<std::vector<std::string>> cases = {
        {"--ini"}, {"--exec"}, {"--bogus"}, {"one.txt", "two.txt"}, {"--ini", "a.ini", "--ini", "b.ini"}};
    for (const auto& arguments : cases)
    {
        SCOPED_TRACE(arguments.front());
        int status = -1;
        EXPECT_FALSE(Parse(arguments, status));
        EXPECT_EQ(status, ConsoleShell::kExitUsage);
    }
}

TEST(ShellOptions, HistoryIsKeptBesideTheIniFileElseInTheHome)
{
    ConsoleShell::Options options;
    EXPECT_EQ(ConsoleShell::HistoryFile(options, "/home/user"),
              std::filesystem::path("/home/user/.console_shell_history"));
    EXPECT_EQ(ConsoleShell::HistoryFile(options, ""), std::filesystem::path());

    options.m_iniFile = "games/shell.ini";
    EXPECT_EQ(ConsoleShell::HistoryFile(options, "/home/user"), std::filesystem::path("games/.console_shell_history"));
    // A bare file name has no parent directory, so the history path is relative too, and no home
    // is needed.
    options.m_iniFile = "shell.ini";
    EXPECT_EQ(ConsoleShell::HistoryFile(options, ""), std::filesystem::path(".console_shell_history"));
}
