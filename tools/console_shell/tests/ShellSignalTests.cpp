// The built program ended by signals: on a pipe through RunningShell, on a terminal through
// tmux. Either way the settings are saved and the program ends by the signal; on the
// terminal Ctrl-C only drops the line being typed. POSIX systems only: Windows has no such
// signals, and its console events cannot be sent to a program under test here.
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
using ShellTests::ReadIni;
using ShellTests::Sandbox;

namespace
{
using ShellTests::kIniFile;

std::string VolumeIn(const Sandbox& aSandbox)
{
    return ReadIni(aSandbox.Work() / kIniFile)["shell"]["volume"];
}
} // namespace

// While the shell waits for more input on a pipe, each of these ends it with the settings
// saved; Ctrl-C too, since no line is being typed.
TEST(ShellSignals, OnAPipeEachSignalEndsTheShellWithTheSettingsSaved)
{
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
    {
        SCOPED_TRACE(strsignal(signal));
        const Sandbox sandbox;
        ShellTests::RunningShell shell(sandbox, {"--ini", kIniFile});
        ASSERT_TRUE(shell.Started());
        shell.Write("/set shell:volume 70\n/echo ready\n");
        ASSERT_TRUE(shell.WaitForOutput("ready\n")) << shell.Output();

        shell.Signal(signal);
        const std::optional<int> status = shell.Wait();
        ASSERT_TRUE(status) << "the shell is still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
        EXPECT_EQ(VolumeIn(sandbox), "70");
        EXPECT_EQ(shell.Output(), "Set shell:volume to 70\nready\n");
    }
}

class ShellTerminal : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!ShellTests::Terminal::Available())
            GTEST_SKIP() << "tmux is not installed";
        m_terminal.emplace(m_sandbox, std::vector<std::string>{"--ini", kIniFile});
        ASSERT_TRUE(m_terminal->Started());
        ASSERT_TRUE(m_terminal->WaitForLastLine(">")) << testing::PrintToString(m_terminal->Screen());
    }

    // Types the line, sends it and waits for the next prompt.
    void Enter(const std::string& aLine)
    {
        m_terminal->Type(aLine);
        m_terminal->Press("Enter");
        ASSERT_TRUE(m_terminal->WaitForScreen([&](const std::vector<std::string>& aScreen) {
            return aScreen.size() >= 2 && aScreen.back() == ">" && aScreen[aScreen.size() - 2] != "> " + aLine;
        })) << testing::PrintToString(m_terminal->Screen());
    }

    Sandbox m_sandbox;
    std::optional<ShellTests::Terminal> m_terminal;
};

TEST_F(ShellTerminal, CtrlCDropsTheLineBeingTypedAndTheShellGoesOn)
{
    Enter("/set shell:volume 80");
    m_terminal->Type("/echo dropped");
    m_terminal->Press("Left Left Left");
    m_terminal->Press("C-c");
    ASSERT_TRUE(m_terminal->WaitForLastLine(">")) << testing::PrintToString(m_terminal->Screen());
    m_terminal->Press("C-c");
    ASSERT_TRUE(m_terminal->WaitForScreen([](const std::vector<std::string>& aScreen) {
        return aScreen.size() >= 2 && aScreen[aScreen.size() - 2] == "> ^C";
    })) << testing::PrintToString(m_terminal->Screen());
    Enter("/echo kept");

    const std::vector<std::string> screen = m_terminal->Screen();
    const std::vector<std::string> expected = {
        "> /set shell:volume 80", "Set shell:volume to 80", "> /echo dropped^C", "> ^C", "> /echo kept", "kept", ">",
    };
    ASSERT_GE(screen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(screen.end() - std::ptrdiff_t(expected.size()), screen.end()), expected);
    EXPECT_EQ(m_terminal->Pane("#{pane_dead}"), "0");
    EXPECT_TRUE(m_terminal->SessionExists());

    m_terminal->Type("/quit");
    m_terminal->Press("Enter");
    EXPECT_EQ(m_terminal->WaitForEnd(), "status 0");
    EXPECT_EQ(VolumeIn(m_sandbox), "80");
}

TEST_F(ShellTerminal, SigtermAtThePromptEndsTheShellByItWithTheSettingsSaved)
{
    Enter("/set shell:volume 75");
    m_terminal->Type("/echo half typed");
    const std::string pid = m_terminal->Pane("#{pane_pid}");
    ASSERT_FALSE(pid.empty());
    kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);

    EXPECT_EQ(m_terminal->WaitForEnd(), "signal " + std::to_string(SIGTERM));
    EXPECT_EQ(VolumeIn(m_sandbox), "75");
}

TEST_F(ShellTerminal, TypedTextKeepsItsCharactersPastAscii)
{
    Enter("/echo caf\xC3\xA9");
    Enter("/set shell:name \"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\"");
    Enter("/get shell:name");
    const std::vector<std::string> screen = m_terminal->Screen();
    ASSERT_GE(screen.size(), 4u);
    EXPECT_EQ(screen[2], "caf\xC3\xA9");
    EXPECT_EQ(screen[screen.size() - 2], "shell:name = \"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\" (text)");
}

// Closing the terminal (tmux sends SIGHUP as a closed window would) keeps the settings.
TEST_F(ShellTerminal, AClosedTerminalKeepsTheSettings)
{
    Enter("/set shell:volume 65");
    m_terminal->KillSession();
    EXPECT_TRUE(ShellTests::WaitUntil([&] { return VolumeIn(m_sandbox) == "65"; }));
}
#else
TEST(ShellSignals, NeedASystemWithSignals)
{
    GTEST_SKIP() << "Windows has no SIGTERM or SIGHUP, and its console events cannot be sent to the program here";
}
#endif
