#pragma once

// The command line of console_shell, parsed with CLI11: the ini file that keeps the
// settings, lines to run first, the input file (standard input by default) and whether the
// libraries' info lines are shown. Usage errors are reported in CLI11's words with exit
// status kExitUsage; nothing throws out of ParseOptions. One thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ConsoleShell
{
inline constexpr int kExitSuccess = 0;
// The input file cannot be read, the ini file cannot be written, or a line of a script
// was refused.
inline constexpr int kExitFailure = 1;
// The command line is wrong.
inline constexpr int kExitUsage = 2;

struct Options
{
    std::optional<std::filesystem::path> m_iniFile;
    std::vector<std::string> m_execLines;
    // Absent: standard input (also when "-" is given).
    std::optional<std::filesystem::path> m_inputFile;
    // The info lines of the default logger (the libraries' own) are shown too.
    bool m_verbose = false;
};

// aArgv[0] is the program; aDescribeItems describes the registered commands and settings
// for the help, and is called only for --help. The options, or nothing after --help or
// --version (text on aOut, aExitStatus kExitSuccess) or a usage error (message on aErr,
// kExitUsage).
std::optional<Options> ParseOptions(int aArgc, const char* const* aArgv,
                                    const std::function<std::string()>& aDescribeItems, std::ostream& aOut,
                                    std::ostream& aErr, int& aExitStatus);

// Where a terminal session keeps its history: beside the ini file, else in the home
// directory aHome; empty (history for this run only) when neither is known.
std::filesystem::path HistoryFile(const Options& aOptions, const std::filesystem::path& aHome);
} // namespace ConsoleShell
