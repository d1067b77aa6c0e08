#pragma once

// The command line of plugin_dump: where the data is, what to print (a summary, the
// readable report, a JSON document) and which records. Every option is one row of the
// table in Options.cpp, which --help is written from: its name, its value's name, its
// help, the output it asks for and the outputs it goes with. Options come in any order,
// as "--name VALUE" or "--name=VALUE", and "--" ends them; values are checked here,
// before anything is loaded. A usage error is one line headed "plugin_dump: ", naming
// the nearest option for a mistyped one, with exit status kExitUsage. Nothing throws;
// one thread.

#include <plugin_dump/Selection.h>

#include <filesystem>
#include <optional>
#include <ostream>

namespace PluginDump
{
inline constexpr int kExitSuccess = 0;
// The data could not be read, or the output not written.
inline constexpr int kExitFailure = 1;
// The command line is wrong, or --game finds no plugins file (--plugins names one).
inline constexpr int kExitUsage = 2;

enum class OutputMode
{
    // The load order, the record counts by type and the loader's messages by kind;
    // without an option that asks for something else.
    kSummary,
    // The summary, then the selected records with their decoded fields: --all, or a
    // selection.
    kReport,
    kJson,
    kCounts,
    // Every id defined more than once, and each file's overrides, as JSON.
    kOverrides,
    // The versions of the selected ids across the load order, readable.
    kHistory,
    // What the load order holds, file by file, as JSON (ManifestFile.h).
    kManifest,
    // The differences of two manifest files; no load.
    kCompare,
    // Each file's CRC-32 and what a cleaning would find (ITM, UDR, NAV): one line each,
    // or JSON.
    kCleaning,
    // One self-contained HTML page of the load order, its cleaning counts and overrides.
    kHtml,
};

struct Options
{
    // Absent: "data" under the working directory, the loader's own default.
    std::optional<std::filesystem::path> m_dataDirectory;
    // --game: a game installation, read as the game reads it, instead of a data directory;
    // --plugins: its plugins file (absent: where the game keeps it).
    std::optional<std::filesystem::path> m_gameDirectory;
    std::optional<std::filesystem::path> m_pluginsFile;
    OutputMode m_mode = OutputMode::kSummary;
    Selection m_selection;
    // kCompare: the two manifest files, and whether the differences are printed as JSON.
    std::filesystem::path m_comparedA;
    std::filesystem::path m_comparedB;
    bool m_asJson = false;
    // Only the record index is read: no record is decoded, the decoded lists stay empty.
    bool m_indexOnly = false;
    // kHtml: where the page is written.
    std::filesystem::path m_htmlFile;
};

// aArgv[0] is the program. The options, or nothing after --help or --version (the text
// on aOut, aExitStatus kExitSuccess, or kExitFailure when it cannot be written) or a
// usage error (the message on aErr, kExitUsage).
std::optional<Options> ParseOptions(int aArgc, const char* const* aArgv, std::ostream& aOut, std::ostream& aErr,
                                    int& aExitStatus);

// The option of the table nearest to aWord, a word that is none ("--cont": "--counts"),
// or nothing when none is near enough to be meant.
std::optional<std::string_view> NearestOption(std::string_view aWord);
} // namespace PluginDump
