#pragma once

// The command line of plugin_dump, parsed with CLI11: where the data is, what to
// print (a readable report, the JSON document, or only the load order and counts)
// and which records. Usage errors are reported in CLI11's words with exit status
// kExitUsage; nothing throws out of ParseOptions. One thread.

#include <plugin_dump/Selection.h>

#include <filesystem>
#include <optional>
#include <ostream>

namespace PluginDump
{
inline constexpr int kExitSuccess = 0;
// The data could not be read, or the output not written.
inline constexpr int kExitFailure = 1;
// The command line is wrong.
inline constexpr int kExitUsage = 2;

enum class OutputMode
{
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
};

struct Options
{
    // Absent: "data" under the working directory, the loader's own default.
    std::optional<std::filesystem::path> m_dataDirectory;
    OutputMode m_mode = OutputMode::kReport;
    Selection m_selection;
    // kCompare: the two manifest files, and whether the differences are printed as JSON.
    std::filesystem::path m_comparedA;
    std::filesystem::path m_comparedB;
    bool m_compareAsJson = false;
    // Only the record index is read: no record is decoded, the decoded lists stay empty.
    bool m_indexOnly = false;
};

// aArgv[0] is the program. The options, or nothing after --help (help on aOut,
// aExitStatus kExitSuccess) or a usage error (message on aErr, kExitUsage).
std::optional<Options> ParseOptions(int aArgc, const char* const* aArgv, std::ostream& aOut, std::ostream& aErr,
                                    int& aExitStatus);
} // namespace PluginDump
