#pragma once

// Test support for console_shell: runs of the built program with its input fed through
// a pipe, keeping the exit status and both output streams; on POSIX systems a run that
// goes on while the test writes to it and signals it, and one on a terminal that tmux
// drives; and a small ini reader that checks what the program wrote independently of the
// console's own ini code. The program run is the one built beside the tests, or the one
// CONSOLE_SHELL_EXECUTABLE names (the ThreadSanitizer build runs the same tests that way).
// One thread.

#include <Kestrel/Testing/ProgramRun.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ShellTests
{
using Kestrel::Testing::ReadText;

// The ini file the tests give the program, in its working directory.
inline constexpr const char* kIniFile = "shell.ini";
using RunResult = Kestrel::Testing::ProgramRun;

inline void WriteText(const std::filesystem::path& aPath, std::string_view aText)
{
    std::ofstream file(aPath, std::ios::binary | std::ios::trunc);
    file.write(aText.data(), std::streamsize(aText.size()));
}

// The text split at '\n'; a last line without one counts, an empty text has no lines.
inline std::vector<std::string> Lines(const std::string& aText)
{
    std::vector<std::string> lines;
    std::istringstream stream(aText);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

inline std::string Quote(const std::string& aText)
{
#ifdef _WIN32
    return "\"" + aText + "\"";
#else
    std::string quoted = "'";
    for (const char c : aText)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

inline std::string ShellExecutable()
{
    const char* chosen = std::getenv("CONSOLE_SHELL_EXECUTABLE");
    return chosen && *chosen ? chosen : CONSOLE_SHELL_EXECUTABLE;
}

// A directory for the program to run in (Work(), also its home directory) and one for
// the files that carry its input and output, so that Work() holds only what the
// program itself writes there.
class Sandbox
{
public:
    Sandbox()
    {
        std::filesystem::create_directory(Work());
        std::filesystem::create_directory(Pipes());
    }

    std::filesystem::path Work() const { return m_root.Path() / "work"; }

    // Runs the program in Work() with aInput piped into its standard input.
    RunResult Run(const std::vector<std::string>& aArguments, std::string_view aInput) const
    {
        const std::filesystem::path input = Pipes() / "input.txt";
        WriteText(input, aInput);

        std::string program = Quote(ShellExecutable());
        for (const std::string& argument : aArguments)
            program += " " + Quote(argument);
#ifdef _WIN32
        const std::string command =
            "cd /d " + Quote(Work().string()) + " && type " + Quote(input.string()) + " | " + program;
#else
        const std::string command = "cd " + Quote(Work().string()) + " && cat " + Quote(input.string()) +
                                    " | HOME=" + Quote(Work().string()) + " " + program;
#endif
        return Kestrel::Testing::RunCommand(command, Pipes());
    }

    // Where the files that carry the program's input and output go.
    std::filesystem::path Pipes() const
    {
        return m_root.Path() / "pipes";
    }

private:
    Kestrel::Testing::TempDirectory m_root{"console_shell-test"};
};

// How long a test waits for the program to show something or to end.
inline constexpr std::chrono::seconds kPatience{10};
inline constexpr std::chrono::milliseconds kPollPeriod{10};

// Asks aDone again and again until it holds or kPatience has passed; true when it held.
inline bool WaitUntil(const std::function<bool()>& aDone)
{
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (!aDone())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(kPollPeriod);
    }
    return true;
}

#ifndef _WIN32
// The program running in aSandbox.Work() (also its home directory) with its standard input
// a pipe that stays open until the test closes it, its output in files read at any time.
class RunningShell
{
public:
    RunningShell(const Sandbox& aSandbox, const std::vector<std::string>& aArguments)
        : m_out(aSandbox.Pipes() / "running.out")
    {
        const std::string program = ShellExecutable();
        const std::string work = aSandbox.Work().string();
        const std::string home = "HOME=" + work;
        const std::string out = m_out.string();
        std::vector<std::string> arguments{program};
        arguments.insert(arguments.end(), aArguments.begin(), aArguments.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment{home};
        for (char** variable = environ; *variable; ++variable)
        {
            if (std::string_view(*variable).rfind("HOME=", 0) != 0)
                environment.emplace_back(*variable);
        }
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        int input[2];
        if (pipe(input) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0)
        {
            // Only calls that are safe between fork and exec.
            const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (file < 0 || chdir(work.c_str()) != 0 || dup2(input[0], STDIN_FILENO) < 0 ||
                dup2(file, STDOUT_FILENO) < 0 || dup2(file, STDERR_FILENO) < 0)
                _exit(127);
            close(input[0]);
            close(input[1]);
            close(file);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(input[0]);
        m_input = input[1];
    }

    ~RunningShell()
    {
        CloseInput();
        if (m_pid > 0 && !m_status)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    RunningShell(const RunningShell&) = delete;
    RunningShell& operator=(const RunningShell&) = delete;

    bool Started() const { return m_pid > 0 && m_input >= 0; }

    void Write(std::string_view aText) const
    {
        while (!aText.empty())
        {
            const ssize_t written = write(m_input, aText.data(), aText.size());
            if (written <= 0)
                return;
            aText.remove_prefix(size_t(written));
        }
    }

    void CloseInput()
    {
        if (m_input >= 0)
            close(m_input);
        m_input = -1;
    }

    // Standard output and standard error so far, together.
    std::string Output() const { return ReadText(m_out); }
    bool WaitForOutput(const std::string& aText) const
    {
        return WaitUntil([&] { return Output().find(aText) != std::string::npos; });
    }

    void Signal(int aSignal) const { kill(m_pid, aSignal); }

    // The status waitpid gave, or nothing when the program is still running after kPatience.
    std::optional<int> Wait()
    {
        WaitUntil([&] {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = status;
            return m_status.has_value();
        });
        return m_status;
    }

private:
    std::filesystem::path m_out;
    pid_t m_pid = -1;
    int m_input = -1;
    std::optional<int> m_status;
};

// The program on a terminal of 100 by 30 characters in a tmux server of the test's own,
// typed into with send-keys and read with capture-pane. Panes stay when their program
// ends, so that its end can be read.
class Terminal
{
public:
    // tmux is installed.
    static bool Available() { return std::system("tmux -V > /dev/null 2>&1") == 0; }

    Terminal(const Sandbox& aSandbox, const std::vector<std::string>& aArguments)
        : m_scratch(aSandbox.Pipes())
        , m_tmux("tmux -S " + Quote((m_scratch / "tmux.socket").string()) + " -f " +
                 Quote((m_scratch / "tmux.conf").string()))
    {
        WriteText(m_scratch / "tmux.conf", "set -g remain-on-exit on\nset -g status off\n");
        // A UTF-8 locale, as a user's terminal has, whatever the test runs with.
        std::string program = "cd " + Quote(aSandbox.Work().string()) + " && HOME=" + Quote(aSandbox.Work().string()) +
                              " LC_ALL=C.UTF-8 exec " + Quote(ShellExecutable());
        for (const std::string& argument : aArguments)
            program += " " + Quote(argument);
        m_started = Tmux("new-session -d -x 100 -y 30 -s shell " + Quote(program)).status == 0;
    }

    ~Terminal() { Tmux("kill-server"); }

    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool Started() const { return m_started; }

    // Text typed as it is, then keys by their tmux names ("Enter", "C-c", "Left").
    void Type(const std::string& aText) const { Tmux("send-keys -t shell -l -- " + Quote(aText)); }
    void Press(const std::string& aKeys) const { Tmux("send-keys -t shell " + aKeys); }

    // The screen's lines, trailing blank lines left out.
    std::vector<std::string> Screen() const
    {
        std::vector<std::string> lines = Lines(Tmux("capture-pane -p -t shell").out);
        while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos)
            lines.pop_back();
        return lines;
    }
    bool WaitForScreen(const std::function<bool(const std::vector<std::string>&)>& aShows) const
    {
        return WaitUntil([&] { return aShows(Screen()); });
    }
    // The last line of the screen is aLine.
    bool WaitForLastLine(const std::string& aLine) const
    {
        return WaitForScreen(
            [&](const std::vector<std::string>& aScreen) { return !aScreen.empty() && aScreen.back() == aLine; });
    }

    // A tmux format of the pane ("#{pane_pid}"), empty once the server is gone.
    std::string Pane(const std::string& aFormat) const
    {
        const std::vector<std::string> lines = Lines(Tmux("display -p -t shell " + Quote(aFormat)).out);
        return lines.empty() ? std::string() : lines.front();
    }
    // How the program ended, "status 0" or "signal 15", once tmux has seen it end (which
    // may come a little after the pane closed); empty while it runs. On a busy machine the
    // tmux server (3.3) can miss the SIGCHLD of the pane's program, which then stays a
    // zombie until another SIGCHLD comes: seen in a few runs of a hundred, and reaped at
    // once when the server is sent one. So a wait longer than a moment sends it one now
    // and then; a spurious SIGCHLD only makes it look for ended children.
    std::string WaitForEnd() const
    {
        const std::string server = Pane("#{pid}");
        const auto nudgeAfter = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        std::string end;
        WaitUntil([&] {
            const std::string status = Pane("#{pane_dead_status}");
            const std::string signal = Pane("#{pane_dead_signal}");
            end = !signal.empty() ? "signal " + signal : !status.empty() ? "status " + status : "";
            if (end.empty() && !server.empty() && std::chrono::steady_clock::now() > nudgeAfter)
                kill(static_cast<pid_t>(std::stol(server)), SIGCHLD);
            return !end.empty();
        });
        return end;
    }
    bool SessionExists() const { return Tmux("has-session -t shell").status == 0; }
    void KillSession() const { Tmux("kill-session -t shell"); }

private:
    Kestrel::Testing::ProgramRun Tmux(const std::string& aCommand) const
    {
        return Kestrel::Testing::RunCommand(m_tmux + " " + aCommand, m_scratch);
    }

    std::filesystem::path m_scratch;
    std::string m_tmux;
    bool m_started = false;
};
#endif

// Section -> key -> value of an ini file written as "[section]" and "key=value" lines.
using IniValues = std::map<std::string, std::map<std::string, std::string>>;

inline IniValues ReadIni(const std::filesystem::path& aPath)
{
    IniValues values;
    std::string section;
    for (std::string line : Lines(ReadText(aPath)))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
        {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[section][line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}
} // namespace ShellTests
