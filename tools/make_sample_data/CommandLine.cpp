#include "CommandLine.h"

#include "SampleData.h"

#include <fmt/format.h>

#include <charconv>

namespace SampleData
{
namespace
{
constexpr std::string_view kScaleOption = "--scale";
constexpr std::string_view kScalePrefix = "--scale=";

std::optional<uint32_t> ParseScale(std::string_view aText)
{
    uint32_t scale = 0;
    const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), scale);
    if (error != std::errc() || end != aText.data() + aText.size() || scale < kMinScale || scale > kMaxScale)
        return std::nullopt;
    return scale;
}
} // namespace

std::optional<CommandLine> ParseCommandLine(std::span<const std::string_view> aArguments, std::string& aError)
{
    CommandLine commandLine;
    bool hasDirectory = false;
    bool hasScale = false;
    bool optionsEnded = false;
    for (size_t i = 0; i < aArguments.size(); ++i)
    {
        const std::string_view argument = aArguments[i];
        if (!optionsEnded && (argument == "--help" || argument == "-h"))
        {
            commandLine.m_showHelp = true;
            continue;
        }
        if (!optionsEnded && argument == "--")
        {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (argument == kScaleOption || argument.starts_with(kScalePrefix)))
        {
            std::string_view value;
            if (argument != kScaleOption)
                value = argument.substr(kScalePrefix.size());
            else if (i + 1 < aArguments.size())
                value = aArguments[++i];
            else
            {
                aError = "--scale needs a number.";
                return std::nullopt;
            }
            const std::optional<uint32_t> scale = ParseScale(value);
            if (!scale)
            {
                aError = fmt::format("Invalid scale \"{}\": expected a whole number from {} to {}.", value, kMinScale, kMaxScale);
                return std::nullopt;
            }
            if (hasScale)
            {
                aError = "--scale is given more than once.";
                return std::nullopt;
            }
            hasScale = true;
            commandLine.m_scale = *scale;
            continue;
        }
        if (!optionsEnded && argument.size() > 1 && argument.starts_with('-'))
        {
            aError = fmt::format("Unknown option \"{}\".", argument);
            return std::nullopt;
        }
        if (hasDirectory)
        {
            aError = fmt::format("Unexpected argument \"{}\": only one directory can be written.", argument);
            return std::nullopt;
        }
        if (argument.empty())
        {
            aError = "The directory name is empty.";
            return std::nullopt;
        }
        hasDirectory = true;
        commandLine.m_directory = std::filesystem::path(argument);
    }
    if (!hasDirectory && !commandLine.m_showHelp)
    {
        aError = "No directory given.";
        return std::nullopt;
    }
    return commandLine;
}

std::string_view GetUsage()
{
    return "Usage: make_sample_data DIR [--scale N]\n"
           "\n"
           "Writes a sample data directory DIR, created when missing: \"loadorder.txt\" and the\n"
           "plugin files it names (five masters, a light master and a plugin). Name it \"data\"\n"
           "and run plugin_probe from the folder that holds it.\n"
           "\n"
           "Options:\n"
           "  --scale N  multiplies the filler records, the interior cells, the second world's\n"
           "             navigation meshes and the placed objects per main-world cell by N\n"
           "             (1 to 100, default 1). The main world keeps its 13077 navigation\n"
           "             meshes, so the check cases pass at every scale.\n"
           "  --help     shows this text.\n"
           "\n"
           "Exit status: 0 on success, 1 when the data cannot be written, 2 on bad arguments.\n";
}
} // namespace SampleData
