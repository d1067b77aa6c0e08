/*
 * Runs whole shell sessions on scripted lines and checks the log output, the count of line errors
 * and the settings file they leave behind. A test fills a ScriptedInput, wraps it with Scripted
 * and hands it to Shell::Run, which pulls the lines one call at a time. Each pull first copies the
 * output captured so far, so a test can check when a command ran as well as what it printed. The
 * fixture shares one log capture between the registry, the shell and the input, and registers the
 * example items before the test body starts.
 */
#include "ShellTestSupport.h"

#include <console_shell/ExampleItems.h>
#include <console_shell/Options.h>
#include <console_shell/Shell.h>

#include <console/ConsoleRegistry.h>

#include <Kestrel/Testing/LogCapture.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Kestrel::Testing::LogCapture;
using Kestrel::Testing::LogLine;

// The lines one at a time, noting what the output held each time one more was asked for.
class ScriptedInput
{
public:
    ScriptedInput(std::vector<std::string> aLines, const LogCapture& aOutput, std::function<void()> aOnRead = {})
        : m_lines(std::move(aLines))
        , m_output(aOutput)
        , m_onRead(std::move(aOnRead))
    {
    }

    bool operator()(std::string& aLine)
    {
        // The copy is taken before the end check, so the call that returns false is recorded too:
        // four lines read to the end leave five entries. The hook runs after the copy and before
        // the line is handed over.
        m_seen.push_back(m_output.Texts());
        if (m_onRead)
            m_onRead();
        if (m_next == m_lines.size())
            return false;
        aLine = m_lines[m_next++];
        return true;
    }

    // The output as it was when line i (0-based) was asked for.
    const std::vector<std::vector<std::string>>& Seen() const { return m_seen; }

private:
    std::vector<std::string> m_lines;
    // Held by reference, so the capture must outlive this object; the fixture's member does.
    const LogCapture& m_output;
    std::function<void()> m_onRead;
    size_t m_next = 0;
    std::vector<std::vector<std::string>> m_seen;
};

ConsoleShell::Input Scripted(ScriptedInput& aLines, bool aInteractive, std::string aName = "script.txt")
{
    ConsoleShell::Input input;
    // std::function copies what it is given. With std::ref the copies share one ScriptedInput, so
    // the test can read Seen() after the run; aLines must therefore outlive the session.
    input.m_lines = std::ref(aLines);
    input.m_interactive = aInteractive;
    // Only a script gets a name. Interactive input keeps the default, which decides whether its
    // errors are counted.
    if (!aInteractive)
        input.m_name = std::move(aName);
    return input;
}

class ShellTest : public testing::Test
{
protected:
    ShellTest() { ConsoleShell::RegisterExampleItems(m_registry, spdlog::get(ConsoleShell::kOutputLogger)); }

    // Members are built in this order and destroyed in reverse, so the capture is in place before
    // the registry and the shell exist and outlives both.
    LogCapture m_output{ConsoleShell::kOutputLogger};
    Console::ConsoleRegistry m_registry{ConsoleShell::kOutputLogger};
    ConsoleShell::Shell m_shell{m_registry, spdlog::get(ConsoleShell::kOutputLogger)};
};
} // namespace

TEST_F(ShellTest, AHandlerThatThrowsIsReportedAndTheShellGoesOn)
{
    // The argument is stored as a string but popped as int64_t, which ends in std::bad_any_cast.
    // The next command holds an empty std::function, so calling it throws std::bad_function_call.
    m_registry.RegisterCommand<std::string>("wrongpop", "", [](Console::ArgStack& stack) { stack.Pop<int64_t>(); });
    m_registry.RegisterCommand<>("nohandler", "", Console::CommandBase::Handler{});
    m_registry.RegisterCommand<>("fails", "", [](Console::ArgStack&) { throw std::runtime_error("out of fuel"); });
    // An int is no std::exception and has no what() text, so the expected message is the bare
    // "Command failed".
    m_registry.RegisterCommand<>("oddthrow", "", [](Console::ArgStack&) { throw 7; });

    ScriptedInput input({"/wrongpop x", "/echo 1", "/nohandler", "/echo 2", "/fails", "/oddthrow", "/echo 3"},
                        m_output);
    const ConsoleShell::SessionEnd end = m_shell.Run({}, Scripted(input, false));

    // The wording of what() is up to the standard library in use, so the first two messages are
    // built from fresh exceptions instead of being spelled out.
    const std::vector<LogLine> expected = {
        {spdlog::level::err, std::string("Command failed: ") + std::bad_any_cast().what()},
        {spdlog::level::info, "1"},
        {spdlog::level::err, std::string("Command failed: ") + std::bad_function_call().what()},
        {spdlog::level::info, "2"},
        {spdlog::level::err, "Command failed: out of fuel"},
        {spdlog::level::err, "Command failed"},
        {spdlog::level::info, "3"},
    };
    EXPECT_EQ(m_output.Lines(), expected);
    EXPECT_EQ(end.m_lineErrors, 4u);
    EXPECT_TRUE(end.m_settingsKept);
}

TEST_F(ShellTest, InteractiveInputWaitsForEachCommandToRunBeforeTheNextLine)
{
    ScriptedInput input({"/echo 1", "/bad", "/echo 2", "/add 2 3"}, m_output);
    ConsoleShell::Options options;
    options.m_execLines = {"/echo exec"};
    m_shell.Run(options, Scripted(input, true));

    // Entry i is the output at the moment line i was asked for. The first already holds "exec", as
    // the exec lines run before any input is read; the last comes from the read that finds no more
    // lines.
    const std::vector<std::vector<std::string>> expected = {
        {"exec"},
        {"exec", "1"},
        {"exec", "1", "Unknown command. Type /help for help."},
        {"exec", "1", "Unknown command. Type /help for help.", "2"},
        {"exec", "1", "Unknown command. Type /help for help.", "2", "2 + 3 = 5"},
    };
    EXPECT_EQ(input.Seen(), expected);
}

TEST_F(ShellTest, SaveWritesTheIniFileWhenItRuns)
{
    const Kestrel::Testing::TempDirectory directory;
    ConsoleShell::Options options;
    options.m_iniFile = directory.Path() / "shell.ini";

    std::vector<std::string> volumes;
    ScriptedInput input({"/set shell:volume 70", "/save", "/set shell:volume 60"}, m_output,
                        [&] { volumes.push_back(ShellTests::ReadIni(*options.m_iniFile)["shell"]["volume"]); });
    m_shell.Run(options, Scripted(input, true));

    // Written once at the start, then by /save, then at the end.
    EXPECT_EQ(volumes, (std::vector<std::string>{"50", "50", "70", "70"}));
    // At the last read the file still held 70, so the 60 can only have been written as the session
    // ended.
    EXPECT_EQ(ShellTests::ReadIni(*options.m_iniFile)["shell"]["volume"], "60");
    EXPECT_EQ(m_output.Texts(),
              (std::vector<std::string>{"Set shell:volume to 70", "Settings saved to " + options.m_iniFile->string(),
                                        "Set shell:volume to 60"}));
}

// The input thread rejects a line at once, while the commands of the lines before it run
// in a later frame: the rejection must still come after their output.
TEST_F(ShellTest, AScriptsOutputAndErrorsKeepTheOrderOfItsLines)
{
    std::vector<std::string> lines;
    std::vector<std::string> expected;
    // The 12 rounds give 12 echoes, 4 unknown commands (3, 6, 9, 12) and 3 bad values (4, 8, 12),
    // so 19 lines with 7 errors. Round 12 puts both kinds of error back to back.
    for (int i = 1; i <= 12; ++i)
    {
        lines.push_back(fmt::format("/echo {}", i));
        expected.push_back(std::to_string(i));
        if (i % 3 == 0)
        {
            lines.push_back("/nosuch");
            expected.push_back("Unknown command. Type /help for help.");
        }
        if (i % 4 == 0)
        {
            lines.push_back("/set shell:volume loud");
            expected.push_back(
                "Failed to set shell:volume to loud: expected int32 (a whole number from -2147483648 to 2147483647)");
        }
    }
    ScriptedInput input(lines, m_output);
    const ConsoleShell::SessionEnd end = m_shell.Run({}, Scripted(input, false));

    EXPECT_EQ(m_output.Texts(), expected);
    EXPECT_EQ(end.m_lineErrors, 7u);
}

// Lines a person types carry no name, so their errors neither name a line nor make the
// session a failure; the exec lines and a script's do.
TEST_F(ShellTest, OnlyTheErrorsOfNamedLinesAreCounted)
{
    struct Case
    {
        bool interactive;
        std::vector<std::string> execLines;
        uint64_t errors;
    };
    const Case cases[] = {
        {true, {}, 0},
        {true, {"/nosuch"}, 1},
        {false, {}, 2},
        {false, {"/nosuch"}, 3},
    };
    // All cases run on the same shell, so this also checks that the count starts afresh: a running
    // total would give 0, 1, 3, 6 in place of 0, 1, 2, 3.
    for (const Case& test : cases)
    {
        SCOPED_TRACE(fmt::format("interactive {}, {} exec lines", test.interactive, test.execLines.size()));
        ScriptedInput input({"/echo fine", "/nosuch", "/set shell:port -1"}, m_output);
        ConsoleShell::Options options;
        options.m_execLines = test.execLines;
        EXPECT_EQ(m_shell.Run(options, Scripted(input, test.interactive)).m_lineErrors, test.errors);
    }
}

TEST_F(ShellTest, AStopEndsTheInputAndTheSettingsAreStillSaved)
{
    const Kestrel::Testing::TempDirectory directory;
    ConsoleShell::Options options;
    options.m_iniFile = directory.Path() / "shell.ini";
    options.m_execLines = {"/set shell:volume 70", "/echo exec"};

    bool stop = false;
    // The hook raises the stop during the first read, after the exec lines have run. That read
    // still returns "/set shell:volume 60", but the line must not run: the output ends with "exec"
    // and the file keeps 70.
    ScriptedInput input({"/set shell:volume 60", "/echo never"}, m_output, [&] { stop = true; });
    ConsoleShell::Input source = Scripted(input, false);
    source.m_stopRequested = [&] { return stop; };
    const ConsoleShell::SessionEnd end = m_shell.Run(options, source);

    EXPECT_EQ(m_output.Texts(), (std::vector<std::string>{"Set shell:volume to 70", "exec"}));
    EXPECT_EQ(ShellTests::ReadIni(*options.m_iniFile)["shell"]["volume"], "70");
    EXPECT_TRUE(end.m_settingsKept);
}

TEST_F(ShellTest, AnIniFileThatCannotBeWrittenStopsTheShellBeforeAnyLine)
{
    const Kestrel::Testing::TempDirectory directory;
    ConsoleShell::Options options;
    // Nothing creates the "missing" folder, so opening the file for writing fails.
    options.m_iniFile = directory.Path() / "missing" / "shell.ini";
    options.m_execLines = {"/echo never"};
    ScriptedInput input({"/echo never"}, m_output);
    const ConsoleShell::SessionEnd end = m_shell.Run(options, Scripted(input, false));

    EXPECT_FALSE(end.m_settingsKept);
    // No entry means that no line was ever asked for. The exec line did not run either, as the
    // error is the only output.
    EXPECT_TRUE(input.Seen().empty());
    EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{{spdlog::level::err, "Cannot write the settings file " +
                                                                               options.m_iniFile->string()}}));
}
