#pragma once

// The command line of make_sample_data: "make_sample_data DIR [--scale N]",
// "make_sample_data DIR --master-set PERCENT" or "--help". Parsing is pure: it
// neither prints nor touches the file system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace SampleData
{
struct CommandLine
{
    std::filesystem::path m_directory;
    uint32_t m_scale = 1;
    // Set when the full-size master set is asked for instead of the check set.
    std::optional<uint32_t> m_masterSetPercent;
    bool m_showHelp = false;
};

// The arguments after the program name. Empty, with aError saying why, when they
// cannot be used.
std::optional<CommandLine> ParseCommandLine(std::span<const std::string_view> aArguments, std::string& aError);

std::string_view GetUsage();
} // namespace SampleData
