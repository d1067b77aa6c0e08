#pragma once

// What console_shell needs from the system it runs on: whether standard input is a
// terminal, output written byte for byte, the user's home directory, the signals that
// interrupt a typed line or end the shell, standard input read so that such a signal ends
// the wait, and a line editor for the terminal (prompt, editing and history with libedit
// where the build has it, else plain lines after a prompt). This is the tool's only
// platform-specific code.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace ConsoleShell
{
bool IsInputTerminal() noexcept;
// Standard output and standard error write "\n" as it is, as on POSIX systems, rather
// than as "\r\n" on Windows. Called before anything is written.
void UseBinaryOutput() noexcept;
// Empty when the system names none.
std::filesystem::path HomeDirectory();

// Catches the requests to end (SIGTERM and SIGHUP; on Windows closing the console window,
// logging off, shutting down, Ctrl-Break) and Ctrl-C, which interrupts the line being typed
// when aInteractive and is a request to end otherwise. Called once, before the input is read.
void WatchSignals(bool aInteractive);
// The signal that asked the shell to end (its number, as EndBySignal takes it), else 0.
int StopSignal() noexcept;
// Ends the process as the signal would have ended it (on Windows with exit status 128 plus
// the number), once the shell has saved what it keeps.
[[noreturn]] void EndBySignal(int aSignal);

// The next line of standard input that is not a terminal, as ReadLine reads it; false at
// its end, or once a signal asked the shell to end, even while the wait for input goes on.
bool ReadStandardInputLine(std::string& aLine, size_t aMaxKept);

// Reads the lines a person types on standard input. Used by one thread at a time.
class LineEditor
{
public:
    // Loads the history from aHistoryFile and adds every typed line to it; an empty path
    // keeps the history for this run only.
    LineEditor(const char* aProgramName, std::string aPrompt, std::filesystem::path aHistoryFile);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // Shows the prompt and gives the typed line without its end. Ctrl-C drops the line
    // being typed and shows a new prompt, as shells do. False at the end of input (Ctrl-D
    // on an empty line) or once a signal asked the shell to end.
    bool ReadLine(std::string& aLine);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
} // namespace ConsoleShell
