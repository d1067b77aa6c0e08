// The built program, driven through a pipe. Rejections are written by the input thread
// and command output by the frame loop; the output still keeps the order of the lines.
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
using ShellTests::kIniFile;

// One piped input with the whole standard output it must give, rejections included. The status
// defaults to 0, so only rows with a refused line name it.
struct Row
{
    std::string input;
    std::string out;
    int status = 0;
};

size_t CountOf(const std::vector<std::string>& aLines, const std::string& aLine)
{
    // std::count gives a signed number; the cast lets callers compare it with unsigned literals
    // such as 1u.
    return size_t(std::count(aLines.begin(), aLines.end(), aLine));
}
} // namespace

TEST(ShellProgram, EachLineGetsItsOutputOrItsRejection)
{
    const Row rows[] = {
        {"/echo hello\n", "hello\n"},
        {"/add 2 3\n", "2 + 3 = 5\n"},
        {"/add 1.9 10.00\n", "1 + 10 = 11\n"},
        {"/add 9223372036854775807 9223372036854775807\n",
         "9223372036854775807 + 9223372036854775807 = 18446744073709551614\n"},
        {"/echo crlf\r\n", "crlf\n"},
        {"\n  \t\n/echo last-line-without-end", "last-line-without-end\n"},
        {"echo hello\n", "<stdin>:1: error: Commands must begin with /\n", 1},
        {"/x\n", "<stdin>:1: error: Commands must begin with /\n", 1},
        {"/   \n", "<stdin>:1: error: Failed to parse line\n", 1},
        {"/echo \xE2\x28\xA1\n", "<stdin>:1: error: Failed to parse line\n", 1},
        {"/Echo hello\n", "<stdin>:1: error: Unknown command. Type /help for help.\n", 1},
        {"/help me\n", "<stdin>:1: error: Expected 0 arguments but got 1\n", 1},
        {"/echo hello world\n", "<stdin>:1: error: Expected 1 arguments but got 2\n", 1},
        {"/add 1\n", "<stdin>:1: error: Expected 2 arguments but got 1\n", 1},
        {"/set\n", "<stdin>:1: error: Expected 2 arguments but got 0\n", 1},
        {"/add one 2\n", "<stdin>:1: error: Expected argument of type numeric\n", 1},
        {"/add -1 2\n", "<stdin>:1: error: Expected argument of type numeric\n", 1},
        {"/add . 2\n", "<stdin>:1: error: Malformed numeric argument\n", 1},
        {"/add 99999999999999999999 2\n", "<stdin>:1: error: Malformed numeric argument\n", 1},
        {"/set shell:nothing 1\n", "<stdin>:1: error: Failed to find setting shell:nothing\n", 1},
        {"/set shell:build x\n", "<stdin>:1: error: Failed apply value: setting is locked\n", 1},
        {"/set shell:volume loud\n",
         "<stdin>:1: error: Failed to set shell:volume to loud: expected int32 (a whole number from -2147483648 to "
         "2147483647)\n",
         1},
        {"/set shell:port -1\n",
         "<stdin>:1: error: Failed to set shell:port to -1: expected uint32 (a whole number from 0 to 4294967295)\n",
         1},
        {"/set shell:volume 99999999999\n",
         "<stdin>:1: error: Failed to set shell:volume to 99999999999: expected int32 (a whole number from "
         "-2147483648 to 2147483647)\n",
         1},
        {"/set shell:verbose yes\n",
         "<stdin>:1: error: Failed to set shell:verbose to yes: expected bool (true, false, TRUE, FALSE, 1 or 0)\n", 1},
        {"/save\n", "<stdin>:1: error: No settings file to save to: start the shell with --ini FILE\n", 1},
        {"/echo \"open\n", "<stdin>:1: error: Failed to parse line: a double quote is not closed\n", 1},
        {"/echo \"two words\"\n", "two words\n"},
        {"/set shell:volume 12abc\n/get shell:volume\n", "Set shell:volume to 12abc\nshell:volume = 12 (int32)\n"},
        {"/set shell:volume\n", "shell:volume = 50 (int32)\n"},
        {"/set shell:name \"Ada Lovelace\"\n/set shell:name\n",
         "Set shell:name to Ada Lovelace\nshell:name = \"Ada Lovelace\" (text)\n"},
        {"/get shell:secret\n", "shell:secret = 0 (int32)\n"},
        {"\n/echo 2\n/nosuch\n", "2\n<stdin>:3: error: Unknown command. Type /help for help.\n", 1},
        {"/echo " + std::string(ConsoleShell::kMaxLineLength - 6, 'a') + "\n",
         std::string(ConsoleShell::kMaxLineLength - 6, 'a') + "\n"},
        {"/echo " + std::string(ConsoleShell::kMaxLineLength - 5, 'a') + "\n",
         "<stdin>:1: error: Line too long: more than 4096 bytes\n", 1},
    };
    for (const Row& row : rows)
    {
        // Cut to 60 bytes because the longest rows would flood a failure message with over 4000
        // letters.
        SCOPED_TRACE(row.input.substr(0, 60));
        // A new sandbox for each row, so nothing one run leaves behind can reach the next.
        const Sandbox sandbox;
        const RunResult result = sandbox.Run({}, row.input);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.out, row.out);
        // Refused lines are reported on standard output, in place among the command output, so
        // standard error stays empty even when the status is 1.
        EXPECT_EQ(result.err, "");
    }
}

TEST(ShellProgram, HelpCountsAndListsTheCommandsAndTheVisibleSettingsWithTheirTypes)
{
    const Sandbox sandbox;
    const RunResult result = sandbox.Run({}, "/help\n");
    ASSERT_EQ(result.status, 0);

    std::vector<std::string> names;
    // Cuts a line at the first colon followed by two spaces. The colon inside "shell:volume" has
    // no spaces after it and survives; a line without the separator, such as a heading, stays
    // whole because find then gives npos.
    for (const std::string& line : Lines(result.out))
        names.push_back(line.substr(0, line.find(":  ")));
    // The order is part of the check. The heading counts 8 settings although the ini file holds 9:
    // the hidden shell:secret is neither listed nor counted.
    const std::vector<std::string> expected = {
        "<------Commands-(7)--->",
        "/help",
        "/set",
        "/get",
        "/echo",
        "/add",
        "/save",
        "/quit",
        "<------Variables-(8)--->",
        "shell:verbose (bool)",
        "shell:volume (int32)",
        "shell:seed (int64)",
        "shell:port (uint32)",
        "shell:budget (uint64)",
        "shell:scale (float)",
        "shell:name (text)",
        "shell:build (text)",
    };
    EXPECT_EQ(names, expected);
    // Searches the full output, as the description cut off each line above could name the hidden
    // setting too.
    EXPECT_EQ(result.out.find("secret"), std::string::npos) << result.out;
}

TEST(ShellProgram, ASetIsSavedAtExitAndLoadedByTheNextRun)
{
    // Both runs share this sandbox, since the second must find the file the first one wrote.
    const Sandbox sandbox;
    const std::filesystem::path ini = sandbox.Work() / kIniFile;

    // There is no /save and no /quit here: reaching the end of the input is enough to have the
    // settings written.
    RunResult result = sandbox.Run({"--ini", kIniFile}, "/set shell:volume 80\n");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Set shell:volume to 80\n");
    // The whole file is compared, so settings nobody touched must be there with their defaults,
    // the hidden and the locked one included. IniValues is a map, so the order of the keys in the
    // file does not matter.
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
    // The numbers are picked to overflow a narrower type: 9000000000 does not fit in 32 bits,
    // 65536 is one more than 16 bits hold, and 18446744073709551615 is the largest unsigned 64-bit
    // value.
    const std::string script = "/set shell:verbose TRUE\n/set shell:seed 9000000000\n/set shell:port 65536\n"
                               "/set shell:budget 18446744073709551615\n/set shell:scale 0.1\n"
                               "/set shell:secret 7\n/set shell:volume 12abc\n/set shell:name \xC3\xA9t\xC3\xA9\n";
    ASSERT_EQ(sandbox.Run({"--ini", kIniFile}, script).status, 0);

    // Copies the section out of the temporary map ReadIni returns; a reference to it would dangle
    // after this statement. A missing key makes at() throw, which fails the test.
    const auto values = ReadIni(sandbox.Work() / kIniFile).at("shell");
    // Saved in one spelling, whatever accepted form was typed: TRUE comes back as true.
    EXPECT_EQ(values.at("verbose"), "true");
    EXPECT_EQ(values.at("seed"), "9000000000");
    EXPECT_EQ(values.at("port"), "65536");
    EXPECT_EQ(values.at("budget"), "18446744073709551615");
    // A binary float cannot hold 0.1 exactly, so this also checks that the saved text is the short
    // form and not a long run of digits.
    EXPECT_EQ(values.at("scale"), "0.1");
    EXPECT_EQ(values.at("secret"), "7");
    EXPECT_EQ(values.at("volume"), "12");
    EXPECT_EQ(values.at("name"), "\xC3\xA9t\xC3\xA9");
}

TEST(ShellProgram, LockedSettingIsRefusedAndKeepsItsValue)
{
    const Sandbox sandbox;
    // The /save after the refusal has the file written while the shell is still running, and must
    // be accepted: the single error comes from the /set.
    const RunResult result = sandbox.Run({"--ini", kIniFile}, "/set shell:build x\n/save\n");
    ASSERT_EQ(result.status, 1);
    EXPECT_EQ(CountOf(Lines(result.out), "<stdin>:1: error: Failed apply value: setting is locked"), 1u) << result.out;
    EXPECT_EQ(ReadIni(sandbox.Work() / kIniFile).at("shell").at("build"), ConsoleShell::kVersion);
}

TEST(ShellProgram, WithoutAnIniFileNothingIsWritten)
{
    const Sandbox sandbox;
    const RunResult result = sandbox.Run({}, "/set shell:volume 80\n/save\n/quit\n");
    // The /save without a file is refused.
    ASSERT_EQ(result.status, 1);
    // Work() is the home directory as well, so a history file left there would fail this too. The
    // files that feed the run lie in Pipes() and do not count.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.Work()));
}

TEST(ShellProgram, AnIniFileThatCannotBeWrittenEndsTheShellBeforeAnyLineRuns)
{
    const Sandbox sandbox;
    // Nothing creates the directory "missing", so the file cannot be opened for writing. The path
    // is kept as a string because both expected messages quote it exactly as it was passed.
    const std::string ini = (std::filesystem::path("missing") / kIniFile).string();
    const RunResult result = sandbox.Run({"--ini", ini, "--exec", "/echo exec"}, "/echo piped\n/save\n");
    EXPECT_EQ(result.status, 1);
    // The one line on standard output shows that neither the --exec line nor the piped ones ran,
    // though both were given.
    EXPECT_EQ(result.out, "error: Cannot write the settings file " + ini + "\n");
    EXPECT_EQ(result.err, "console_shell: error: Failed to write " + ini + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.Work()));
}

TEST(ShellProgram, BadBytesAndHugeLinesAreRejectedAndTheShellGoesOn)
{
    // "/echo " is 6 bytes, so this line is exactly 100000 bytes long, far over the limit of 4096.
    const std::string huge = "/echo " + std::string(100'000 - 6, 'a');
    const std::string hugeBadBytes(100'000, '\xFF');
    const Sandbox sandbox;
    // The huge line comes a second time at the very end without a newline, so the length limit
    // must hold for an unfinished last line as well.
    const RunResult result = sandbox.Run({}, "/echo before\n/echo \xC0\n" + huge + "\n/" + hugeBadBytes +
                                                 "\n/echo a\xF0\x9F\x98\x80z\n/echo after\n" + huge);
    ASSERT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Lines(result.out), (std::vector<std::string>{
                                     "before",
                                     "<stdin>:2: error: Failed to parse line",
                                     "<stdin>:3: error: Line too long: more than 4096 bytes",
                                     "<stdin>:4: error: Line too long: more than 4096 bytes",
                                     "a\xF0\x9F\x98\x80z",
                                     "after",
                                     "<stdin>:7: error: Line too long: more than 4096 bytes",
                                 }));
}

// Each line's output or error comes where the line is, though the frame loop runs the
// commands while the input thread has long read on.
TEST(ShellProgram, AScriptRunsEveryAcceptedLineOnceAndItsOutputKeepsTheOrderOfTheLines)
{
    std::string script;
    std::vector<std::string> expected;
    for (int i = 1; i <= 400; ++i)
    {
        // The order of the branches settles numbers that match more than one: 70 becomes a bare
        // /echo, and 91, divisible by 7 and 13, becomes an /add. Anyone changing it must keep
        // script and expected in step, as both are filled in the same branch.
        if (i % 10 == 0)
        {
            script += "/echo\n";
            expected.push_back("<stdin>:" + std::to_string(i) + ": error: Expected 1 arguments but got 0");
        }
        else if (i % 7 == 0)
        {
            script += "/add " + std::to_string(i) + " 1\n";
            expected.push_back(std::to_string(i) + " + 1 = " + std::to_string(i + 1));
        }
        else if (i % 13 == 0)
        {
            script += "/set shell:port -" + std::to_string(i) + "\n";
            expected.push_back("<stdin>:" + std::to_string(i) + ": error: Failed to set shell:port to -" +
                               std::to_string(i) + ": expected uint32 (a whole number from 0 to 4294967295)");
        }
        else
        {
            script += "/echo " + std::to_string(i) + "\n";
            expected.push_back(std::to_string(i));
        }
    }
    // Not added to expected: /quit prints nothing, and the line after it must not run.
    script += "/quit\n/echo after-quit\n";

    const Sandbox sandbox;
    const RunResult result = sandbox.Run({}, script);
    // The refused lines decide the status; the /quit at the end does not turn it back into 0.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    // Comparing the full lists catches a line that is lost, run twice or out of place, not just a
    // wrong text.
    EXPECT_EQ(Lines(result.out), expected);
}

TEST(ShellProgram, ErrorsNameTheirLineAndAnyRefusedLineFailsTheRun)
{
    // Unlike Row, the status has no default, so each case must state it.
    struct Case
    {
        std::vector<std::string> arguments;
        std::string input;
        std::string out;
        int status;
    };
    // Every source numbers its own lines: the second --exec line is reported as --exec:2, and the
    // script's numbers start at 1 even after an --exec line. In the last case /nosuch comes after
    // /quit, so it is never refused and the status stays 0.
    const Case cases[] = {
        {{"--exec", "/echo a", "--exec", "/nosuch"},
         "/echo b\n",
         "a\n--exec:2: error: Unknown command. Type /help for help.\nb\n",
         1},
        {{"script.txt"},
         "",
         "one\nscript.txt:3: error: Unknown command. Type /help for help.\nthree\n"
         "script.txt:5: error: Failed apply value: setting is locked\n",
         1},
        {{"--exec", "/echo a", "script.txt"},
         "",
         "a\none\nscript.txt:3: error: Unknown command. Type /help for help.\nthree\n"
         "script.txt:5: error: Failed apply value: setting is locked\n",
         1},
        {{"-"}, "/echo fine\n/set shell:volume 80\n", "fine\nSet shell:volume to 80\n", 0},
        {{}, "/echo fine\n/quit\n/nosuch\n", "fine\n", 0},
    };
    for (const Case& test : cases)
    {
        // Several cases pipe in nothing, so the last argument is added to tell more of them apart.
        // back() on an empty vector is undefined, hence the check first.
        SCOPED_TRACE(test.input + ShellTests::Quote(test.arguments.empty() ? "" : test.arguments.back()));
        const Sandbox sandbox;
        ShellTests::WriteText(sandbox.Work() / "script.txt", "/echo one\n\n/nosuch\n/echo three\n/set shell:build 2\n");
        const RunResult result = sandbox.Run(test.arguments, test.input);
        EXPECT_EQ(result.status, test.status);
        EXPECT_EQ(result.out, test.out);
    }
}

TEST(ShellProgram, TheRegistrysInfoLinesShowOnlyWithVerbose)
{
    const Sandbox sandbox;
    RunResult result = sandbox.Run({}, "/echo hi\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "hi\n");
    EXPECT_EQ(result.err, "");

    result = sandbox.Run({"--verbose"}, "/echo hi\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "hi\n");
    // The info lines go to standard error, so --verbose leaves the command output unchanged for
    // whoever reads it through a pipe.
    EXPECT_EQ(result.err, "console_shell: info: ConsoleRegistry::BindStaticItems()\n"
                          "console_shell: info: ConsoleRegistry::RegisterNatives()\n");
}

TEST(ShellProgram, ExecLinesRunFirstAndQuitEndsTheInput)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string input;
        std::string out;
    };
    // A /quit among the --exec lines also keeps the piped input from running. A dash names
    // standard input, so the third case goes on from the --exec line to the pipe.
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
    ShellTests::WriteText(sandbox.Work() / "script.txt", "/echo from-file\n");
    // Both sources are given, with different texts, so the output shows which one was read.
    const RunResult result = sandbox.Run({"script.txt"}, "/echo from-pipe\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "from-file\n");
}

TEST(ShellProgram, CommandLineErrorsAndHelp)
{
    const Sandbox sandbox;
    RunResult result = sandbox.Run({"--bogus"}, "");
    EXPECT_EQ(result.status, 2);
    // Looks only for the part that names the argument, so other text in the usage error may change
    // freely.
    EXPECT_NE(result.err.find("The following argument was not expected: --bogus"), std::string::npos) << result.err;

    // A well-formed command line whose file is missing ends with 1, not with the 2 of a usage
    // error, and the piped line is not used in its place.
    result = sandbox.Run({"missing.txt"}, "/echo never\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "console_shell: error: cannot read the input file missing.txt\n");

    result = sandbox.Run({"--help"}, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Spot checks in a long text: options, commands with their argument types, settings with type
    // and default, and the notes on the hidden and the locked setting, which --help shows though
    // /help leaves the hidden one out.
    for (const char* text :
         {"--ini FILE", "--exec LINE", "--verbose", "/add <numeric> <numeric>", "/echo <string>", "/get <string>",
          "/quit", "shell:port                   uint32 7777", "shell:scale                  float  1.5",
          "(hidden: /help leaves it out)", "(locked: /set refuses to change it)"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    // Covers all three runs above, as they share the sandbox.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.Work()));
}
