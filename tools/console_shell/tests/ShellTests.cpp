/*
 * Drives ConsoleShell::Shell inside the test process, where handlers can be registered and the log
 * examined between two input lines. The fixture joins a log capture, a registry with the example
 * items and a shell, all on the same logger name. ScriptedInput stands in for the line source and
 * takes a snapshot of the output at each request, which shows what had run by then.
 */
#include "ShellTestSupport.h"

#include <console_shell/ExampleItems.h>
#include <console_shell/Options.h>
#include <console_shell/Shell.h>

#include <console/ConsoleRegistry.h>

#include <Kestrel/Testing/LogCapture.h>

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
    // aOutput is kept by reference and must outlive this object; aOnRead may be left empty.
    ScriptedInput(std::vector<std::string> aLines, const LogCapture& aOutput, std::function<void()> aOnRead = {})
        : m_lines(std::move(aLines))
        , m_output(aOutput)
        , m_onRead(std::move(aOnRead))
    {
    }

    bool operator()(std::string& aLine)
    {
        // The snapshot and the callback come before the end check, so the request that finds no
        // more lines is recorded too: n lines give n + 1 entries when read to the end.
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
    const LogCapture& m_output;
    std::function<void()> m_onRead;
    size_t m_next = 0;
    std::vector<std::vector<std::string>> m_seen;
};

class ShellTest : public testing::Test
{
protected:
    ShellTest() { ConsoleShell::RegisterExampleItems(m_registry, spdlog::get(ConsoleShell::kOutputLogger)); }

    // Declared first, so the capture is built before the registry and the shell that log to the
    // same name, and destroyed after them.
    LogCapture m_output{ConsoleShell::kOutputLogger};
    Console::ConsoleRegistry m_registry{ConsoleShell::kOutputLogger};
    ConsoleShell::Shell m_shell{m_registry, spdlog::get(ConsoleShell::kOutputLogger)};
};
} // namespace

TEST_F(ShellTest, AHandlerThatThrowsIsReportedAndTheShellGoesOn)
{
    // Four ways to fail: popping an integer where the argument is a string, an empty handler, a
    // standard exception, and a thrown int, which has no text to report.
    m_registry.RegisterCommand<std::string>("wrongpop", "", [](Console::ArgStack& stack) { stack.Pop<int64_t>(); });
    m_registry.RegisterCommand<>("nohandler", "", Console::CommandBase::Handler{});
    m_registry.RegisterCommand<>("fails", "", [](Console::ArgStack&) { throw std::runtime_error("out of fuel"); });
    m_registry.RegisterCommand<>("oddthrow", "", [](Console::ArgStack&) { throw 7; });

    ScriptedInput input({"/wrongpop x", "/echo 1", "/nohandler", "/echo 2", "/fails", "/oddthrow", "/echo 3"},
                        m_output);
    m_shell.Run({}, std::ref(input), false);

    // The standard library words the first two messages, so they are taken from what() instead of
    // being spelled out.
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
}

TEST_F(ShellTest, InteractiveInputWaitsForEachCommandToRunBeforeTheNextLine)
{
    ScriptedInput input({"/echo 1", "/bad", "/echo 2", "/add 2 3"}, m_output);
    ConsoleShell::Options options;
    options.m_execLines = {"/echo exec"};
    // std::ref makes the shell call this very object; a copy would keep the snapshots from Seen()
    // below.
    m_shell.Run(options, std::ref(input), true);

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
    m_shell.Run(options, std::ref(input), true);

    // One entry per request: nothing saved at first, still nothing after the /set of 70, then 70
    // once /save has run. The last stays 70 because the 60 is not in the file until Run() ends.
    EXPECT_EQ(volumes, (std::vector<std::string>{"", "", "70", "70"}));
    EXPECT_EQ(ShellTests::ReadIni(*options.m_iniFile)["shell"]["volume"], "60");
    EXPECT_EQ(m_output.Texts(),
              (std::vector<std::string>{"Set shell:volume to 70", "Settings saved to " + options.m_iniFile->string(),
                                        "Set shell:volume to 60"}));
}
