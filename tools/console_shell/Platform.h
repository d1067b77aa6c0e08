#pragma once

// What console_shell needs from the system it runs on: whether standard input is a
// terminal, output written byte for byte, the user's home directory, and a line editor for the terminal (prompt,
// editing and history with libedit where the build has it, else plain lines after a
// prompt). This is the tool's only platform-specific code.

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

    // Shows the prompt and gives the typed line without its end; false at the end of
    // input (Ctrl-D on an empty line).
    bool ReadLine(std::string& aLine);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
} // namespace ConsoleShell
