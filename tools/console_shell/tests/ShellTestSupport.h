#pragma once

// Test support for console_shell: runs of the built program with its input fed through
// a pipe, keeping the exit status and both output streams, and a small ini reader that
// checks what the program wrote independently of the console's own ini code. The
// program run is the one built beside the tests, or the one CONSOLE_SHELL_EXECUTABLE
// names (the ThreadSanitizer build runs the same tests that way). One thread.

#include <Kestrel/Testing/ProgramRun.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ShellTests
{
using Kestrel::Testing::ReadText;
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

private:
    std::filesystem::path Pipes() const
    {
        return m_root.Path() / "pipes";
    }

    Kestrel::Testing::TempDirectory m_root{"console_shell-test"};
};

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
