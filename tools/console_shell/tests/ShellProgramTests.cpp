// The built program, driven through a pipe. Rejections are written by the input thread
// and command output by the frame loop, so where both appear in one run the tests check
// what was said, not how the two threads' lines interleave.
#include "ShellTestSupport.h"

#include <console_shell/ExampleItems.h>
#include <console_shell/Shell.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using ShellTests::Lines;
using ShellTests::ReadIni;
using ShellTests::RunResult;
using ShellTests::Sandbox;

namespace
{
// A relative name: the program runs in the sandbox's Work(), so the tests find the file again at
// Work() / kIniFile.
constexpr const char* kIniFile = "shell.ini";

// One run of the program: the exact bytes piped in, line ends included, and the whole standard
// output expected for them.
struct Row
{
    std::string input;
    std::string out;
};

// Counts whole-line matches, for messages whose place among the other output is not fixed.
size_t CountOf(const std::vector<std::string>& aLines, const std::string& aLine)
{
    return size_t(std::count(aLines.begin(), aLines.end(), aLine));
}
} // namespace

TEST(ShellProgram, EachLineGetsItsOutputOrItsRejection)
{
    // Each row leads to a single line of output, so the whole text can be compared. The numeric
    // rows show that 1.9 is cut to 1, not rounded, and that the sum may pass the signed 64-bit
    // maximum: twice 9223372036854775807 is 18446744073709551614, which still fits in 64 unsigned
    // bits. In the last two rows "/echo " takes 6 bytes, so kMaxLineLength - 6 letters make a line
    // of exactly the limit, which runs, and one letter more makes it too long.
    const Row rows[] = {
        {"/echo hello\n", "hello\n"},
        {"/add 2 3\n", "2 + 3 = 5\n"},
        {"/add 1.9 10.00\n", "1 + 10 = 11\n"},
        {"/add 9223372036854775807 9223372036854775807\n",
         "9223372036854775807 + 9223372036854775807 = 18446744073709551614\n"},
        {"/echo crlf\r\n", "crlf\n"},
        {"\n  \t\n/echo last-line-without-end", "last-line-without-end\n"},
        {"echo hello\n", "error: Commands must begin with /\n"},
        {"/x\n", "error: Commands must begin with /\n"},
        {"/   \n", "error: Failed to parse line\n"},
        {"/echo \xE2\x28\xA1\n", "error: Failed to parse line\n"},
        {"/Echo hello\n", "error: Unknown command. Type /help for help.\n"},
        {"/help me\n", "error: Expected 0 arguments but got 1\n"},
        {"/echo hello world\n", "error: Expected 1 arguments but got 2\n"},
        {"/add 1\n", "error: Expected 2 arguments but got 1\n"},
        {"/set shell:volume\n", "error: Expected 2 arguments but got 1\n"},
        {"/add one 2\n", "error: Expected argument of type numeric\n"},
        {"/add -1 2\n", "error: Expected argument of type numeric\n"},
        {"/add . 2\n", "error: Malformed numeric argument\n"},
        {"/add 99999999999999999999 2\n", "error: Malformed numeric argument\n"},
        {"/set shell:nothing 1\n", "error: Failed to find setting shell:nothing\n"},
        {"/set shell:build x\n", "error: Failed apply value: setting is locked\n"},
        {"/save\n", "error: No settings file to save to: start the shell with --ini FILE\n"},
        {"/echo " + std::string(ConsoleShell::kMaxLineLength - 6, 'a') + "\n",
         std::string(ConsoleShell::kMaxLineLength - 6, 'a') + "\n"},
        {"/echo " + std::string(ConsoleShell::kMaxLineLength - 5, 'a') + "\n",
         "error: Line too long: more than 4096 bytes\n"},
    };
    for (const Row& row : rows)
    {
        // Cut short because the two length rows would otherwise put thousands of letters into a
        // failure message.
        SCOPED_TRACE(row.input.substr(0, 60));
        const Sandbox sandbox;
        const RunResult result = sandbox.Run({}, row.input);
        // A rejected line is no failure of the program: the message goes to standard output,
        // standard error stays empty and the status is 0.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST(ShellProgram, HelpListsTheCommandsAndTheVisibleSettingsOnly)
{
    const Sandbox sandbox;
    const RunResult result = sandbox.Run({}, "/help\n");
    ASSERT_EQ(result.status, 0);

    std::vector<std::string> names;
    // A name ends at the first colon followed by two spaces, so the colon inside "shell:volume"
    // does not cut it. A line without that separator is kept whole, because substr takes npos as
    // "to the end".
    for (const std::string& line : Lines(result.out))
        names.push_back(line.substr(0, line.find(":  ")));
    // The second heading says 9 though eight names follow it: the hidden shell:secret is counted
    // but not listed.
    const std::vector<std::string> expected = {
        "<------Commands-(6)--->",
        "/help",
        "/set",
        "/echo",
        "/add",
        "/save",
        "/quit",
        "<------Variables-(9)--->",
        "shell:verbose",
        "shell:volume",
        "shell:seed",
        "shell:port",
        "shell:budget",
        "shell:scale",
        "shell:name",
        "shell:build",
    };
    EXPECT_EQ(names, expected);
    // Searches the full text, since names holds only the start of each line and would miss a
    // mention in a description.
    EXPECT_EQ(result.out.find("secret"), std::string::npos) << result.out;
}

TEST(ShellProgram, ASetIsSavedAtExitAndLoadedByTheNextRun)
{
    // Both runs share this sandbox, so the ini file left by the first is there for the second.
    const Sandbox sandbox;
    const std::filesystem::path ini = sandbox.Work() / kIniFile;

    RunResult result = sandbox.Run({"--ini", kIniFile}, "/set shell:volume 80\n");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Set shell:volume to 80\n");
    // The file gets every setting, not just the changed one: the hidden secret and the locked
    // build are in it too, and the untouched ones carry their defaults. Comparing maps leaves the
    // order of the keys open.
    const ShellTests::IniValues expected = {{"shell",
                                             {{"verbose", "false"},
                                              {"volume", "80"},
                                              {"seed", "0"},
                                              {"port", "7777"},
                                              {"budget", "0"},
                                              {"scale", "1.5"},
                                              {"name", "player"},
                                              {"secret", "0"},
                                              {"build", ConsoleShell::kVersion}}}};
    EXPECT_EQ(ReadIni(ini), expected);

    // Were the file not loaded, this run would write the volume back as 50.
    result = sandbox.Run({"--ini", kIniFile}, "/set shell:name bob\n");
    ASSERT_EQ(result.status, 0) << result.err;
    const ShellTests::IniValues values = ReadIni(ini);
    EXPECT_EQ(values.at("shell").at("volume"), "80");
    EXPECT_EQ(values.at("shell").at("name"), "bob");
}

TEST(ShellProgram, EveryValueTypeIsSetAndKept)
{
    const Sandbox sandbox;
    // The values are picked to show width and parsing. 9000000000 does not fit in 32 bits, 65536
    // is one more than 16 bits hold, and 18446744073709551615 is the largest unsigned 64-bit
    // value. "TRUE" is stored as "true", "12abc" as its leading number 12, and the hidden secret
    // can be set like the others. The name holds two-byte UTF-8 characters; the t between them is
    // no hex digit, so it ends the \xA9 escape.
    const std::string script = "/set shell:verbose TRUE\n/set shell:seed 9000000000\n/set shell:port 65536\n"
                               "/set shell:budget 18446744073709551615\n/set shell:scale 0.1\n"
                               "/set shell:secret 7\n/set shell:volume 12abc\n/set shell:name \xC3\xA9t\xC3\xA9\n";
    ASSERT_EQ(sandbox.Run({"--ini", kIniFile}, script).status, 0);

    const auto values = ReadIni(sandbox.Work() / kIniFile).at("shell");
    EXPECT_EQ(values.at("verbose"), "true");
    EXPECT_EQ(values.at("seed"), "9000000000");
    EXPECT_EQ(values.at("port"), "65536");
    EXPECT_EQ(values.at("budget"), "18446744073709551615");
    // 0.1 has no exact binary form, so this also checks that the value is written in short form
    // and not with its rounding digits.
    EXPECT_EQ(values.at("scale"), "0.1");
    EXPECT_EQ(values.at("secret"), "7");
    EXPECT_EQ(values.at("volume"), "12");
    EXPECT_EQ(values.at("name"), "\xC3\xA9t\xC3\xA9");
}

TEST(ShellProgram, LockedSettingIsRefusedAndKeepsItsValue)
{
    const Sandbox sandbox;
    const RunResult result = sandbox.Run({"--ini", kIniFile}, "/set shell:build x\n/save\n");
    ASSERT_EQ(result.status, 0);
    // Counted instead of comparing the whole output, because /save adds a line of its own.
    EXPECT_EQ(CountOf(Lines(result.out), "error: Failed apply value: setting is locked"), 1u) << result.out;
    EXPECT_EQ(ReadIni(sandbox.Work() / kIniFile).at("shell").at("build"), ConsoleShell::kVersion);
}

TEST(ShellProgram, WithoutAnIniFileNothingIsWritten)
{
    const Sandbox sandbox;
    const RunResult result = sandbox.Run({}, "/set shell:volume 80\n/save\n/quit\n");
    ASSERT_EQ(result.status, 0);
    // Work() holds nothing but what the program writes there. Outside Windows it is the home
    // directory as well, so a file put in the home would also be noticed.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.Work()));
}

TEST(ShellProgram, AnIniFileThatCannotBeWrittenIsReported)
{
    const Sandbox sandbox;
    // Nothing creates the directory "missing", so the file cannot be opened for writing. Taking
    // string() of the joined path gives the platform's separator, which the expected message must
    // repeat.
    const std::string ini = (std::filesystem::path("missing") / kIniFile).string();
    const RunResult result = sandbox.Run({"--ini", ini}, "/save\n");
    ASSERT_EQ(result.status, 0);
    // Once for /save, once at exit.
    const std::string message = "error: Cannot write the settings file " + ini + "\n";
    EXPECT_EQ(result.out, message + message);
}

TEST(ShellProgram, BadBytesAndHugeLinesAreRejectedAndTheShellGoesOn)
{
    // "/echo " and 99,994 letters make 100,000 bytes. This line is sent twice, the second time as
    // the last line with no line end, so the limit is also tested where the input stops.
    const std::string huge = "/echo " + std::string(100'000 - 6, 'a');
    const std::string hugeBadBytes(100'000, '\xFF');
    const Sandbox sandbox;
    const RunResult result = sandbox.Run({}, "/echo before\n/echo \xC0\n" + huge + "\n/" + hugeBadBytes +
                                                 "\n/echo a\xF0\x9F\x98\x80z\n/echo after\n" + huge);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    const std::vector<std::string> lines = Lines(result.out);
    // Only the line with the lone \xC0 byte, which UTF-8 never contains, counts as unparsable. The
    // long run of \xFF bytes is also bad UTF-8 but is reported for its length, which makes three
    // long lines together with the two huge ones.
    EXPECT_EQ(CountOf(lines, "error: Failed to parse line"), 1u);
    EXPECT_EQ(CountOf(lines, "error: Line too long: more than 4096 bytes"), 3u);
    std::vector<std::string> output;
    // What is left after dropping the rejections is the commands' own output, whose order is
    // fixed. rfind with position 0 matches only at the start of a line.
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(output),
                 [](const std::string& aLine) { return aLine.rfind("error: ", 0) != 0; });
    EXPECT_EQ(output, (std::vector<std::string>{"before", "a\xF0\x9F\x98\x80z", "after"}));
}

TEST(ShellProgram, AScriptRunsEveryAcceptedLineOnceAndInOrder)
{
    std::string script;
    std::vector<std::string> expected;
    size_t rejected = 0;
    for (int i = 1; i <= 400; ++i)
    {
        if (i % 10 == 0)
        {
            script += "/echo\n";
            ++rejected;
        }
        else if (i % 7 == 0)
        {
            script += "/add " + std::to_string(i) + " 1\n";
            expected.push_back(std::to_string(i) + " + 1 = " + std::to_string(i + 1));
        }
        else
        {
            script += "/echo " + std::to_string(i) + "\n";
            expected.push_back(std::to_string(i));
        }
    }
    // The line after /quit is in neither expected nor rejected, so running it would break the
    // comparisons below.
    script += "/quit\n/echo after-quit\n";

    const Sandbox sandbox;
    const RunResult result = sandbox.Run({}, script);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    const std::vector<std::string> lines = Lines(result.out);
    std::vector<std::string> output;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(output),
                 [](const std::string& aLine) { return aLine.rfind("error: ", 0) != 0; });
    EXPECT_EQ(output, expected);
    EXPECT_EQ(CountOf(lines, "error: Expected 1 arguments but got 0"), rejected);
    // With the order and the rejections checked, the total of 360 + 40 = 400 lines rules out any
    // further message.
    EXPECT_EQ(lines.size(), expected.size() + rejected);
}

TEST(ShellProgram, ExecLinesRunFirstAndQuitEndsTheInput)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string input;
        std::string out;
    };
    // In turn: exec lines run before the piped ones and /quit stops what follows; /quit as an exec
    // line keeps the input from running at all; "-" means standard input; a /set after /quit
    // leaves no "Set" line.
    const Case cases[] = {
        {{"--exec", "/echo a", "--exec", "/echo b"}, "/echo c\n/quit\n/echo d\n", "a\nb\nc\n"},
        {{"--exec", "/quit"}, "/echo c\n", ""},
        {{"--exec", "/echo a", "-"}, "/echo c\n", "a\nc\n"},
        {{}, "/quit\n/set shell:volume 1\n", ""},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.input);
        const Sandbox sandbox;
        const RunResult result = sandbox.Run(test.arguments, test.input);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, test.out);
    }
}

TEST(ShellProgram, ReadsTheInputFileInsteadOfStandardInput)
{
    const Sandbox sandbox;
    // The file and the pipe carry different text, so the output tells which of them was read. The
    // relative name is found because the program runs in Work().
    ShellTests::WriteText(sandbox.Work() / "script.txt", "/echo from-file\n");
    const RunResult result = sandbox.Run({"script.txt"}, "/echo from-pipe\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "from-file\n");
}

TEST(ShellProgram, CommandLineErrorsAndHelp)
{
    const Sandbox sandbox;
    RunResult result = sandbox.Run({"--bogus"}, "");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("The following argument was not expected: --bogus"), std::string::npos) << result.err;

    // The unreadable file ends the run with status 1 before any command, and the piped line is not
    // used in its place.
    result = sandbox.Run({"missing.txt"}, "/echo never\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "console_shell: error: cannot read the input file missing.txt\n");

    result = sandbox.Run({"--help"}, "");
    EXPECT_EQ(result.status, 0);
    // Unlike the /help command, --help does show the hidden setting, marked as such, so both
    // markers are looked for.
    for (const char* text : {"--ini FILE", "--exec LINE", "/add <numeric> <numeric>", "/echo <string>", "/quit",
                             "shell:port                   uint32 7777", "shell:scale                  float  1.5",
                             "(hidden: /help leaves it out)", "(locked: /set refuses to change it)"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    // Covers all three runs, since they share the sandbox.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.Work()));
}
