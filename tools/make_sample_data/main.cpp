// make_sample_data DIR [--scale N | --master-set PERCENT]: writes a sample data directory for
// plugin_probe, or a full-size master set for measuring the loader.

#include "CommandLine.h"
#include "MasterSet.h"
#include "SampleData.h"

#include <Kestrel/Files.h>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace
{
constexpr int kWriteFailed = 1;
constexpr int kBadArguments = 2;
} // namespace

int main(int argc, char** argv)
{
    // Diagnostics go to standard error, leaving standard output to the help text.
    spdlog::set_default_logger(spdlog::stderr_color_mt("make_sample_data"));
    // Lines end in "\n" on every system, as the rest of the output does.
    spdlog::set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%n: %^%l%$: %v", spdlog::pattern_time_type::local, "\n"));

    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string error;
    const std::optional<SampleData::CommandLine> commandLine = SampleData::ParseCommandLine(arguments, error);
    if (!commandLine)
    {
        fmt::print(stderr, "make_sample_data: {}\n\n{}", error, SampleData::GetUsage());
        return kBadArguments;
    }
    if (commandLine->m_showHelp)
    {
        fmt::print("{}", SampleData::GetUsage());
        return 0;
    }

    const std::optional<SampleData::Summary> summary =
        commandLine->m_masterSetPercent
            ? SampleData::WriteMasterSet(commandLine->m_directory, *commandLine->m_masterSetPercent)
            : SampleData::WriteSampleData(commandLine->m_directory, commandLine->m_scale);
    if (!summary)
        return kWriteFailed;
    spdlog::info(
        "Wrote loadorder.txt and {} plugin files to {}: {} bytes, {} records, {} navigation meshes, {} of them in the "
        "main world.",
        summary->m_fileCount, Kestrel::ToUtf8(commandLine->m_directory), summary->m_byteCount, summary->m_recordCount,
        summary->m_navMeshCount, summary->m_mainWorldNavMeshCount);
    return 0;
}
