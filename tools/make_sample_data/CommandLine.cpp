/*
 * Turns the arguments of make_sample_data into a CommandLine, or into an error text and an empty
 * result. One pass over the arguments sorts each into help, the end-of-options mark, a number
 * option or the directory. The number options are described by a small table that gives both their
 * accepted range and the words of their messages. Rules that concern several arguments together
 * are checked after the pass, so the order in which they are given does not matter.
 */
#include "CommandLine.h"

#include "MasterSet.h"
#include "SampleData.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace SampleData
{
namespace
{
// An option that takes a whole number, as "--name N" or "--name=N".
struct NumberOption
{
    std::string_view m_name;
    std::string_view m_valueName; // in the message for a bad value
    // Both bounds are themselves allowed.
    uint32_t m_min;
    uint32_t m_max;
};

constexpr NumberOption kScaleOption = {"--scale", "scale", kMinScale, kMaxScale};
constexpr NumberOption kMasterSetOption = {"--master-set", "master set size", kMinMasterSetPercent,
                                           kMaxMasterSetPercent};
// Holds pointers, so that the parser can tell which option was found by comparing addresses.
constexpr std::array<const NumberOption*, 2> kNumberOptions = {&kScaleOption, &kMasterSetOption};

// The whole text must be the number: from_chars stops at the x of "12x", so end falls short and
// the text is refused. It also fails on an empty text, a sign, a leading space or a value over 32
// bits.
std::optional<uint32_t> ParseNumber(std::string_view aText, const NumberOption& aOption)
{
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
    if (error != std::errc() || end != aText.data() + aText.size() || value < aOption.m_min || value > aOption.m_max)
        return std::nullopt;
    return value;
}

// The option aArgument names, if it is one of the number options.
const NumberOption* FindNumberOption(std::string_view aArgument)
{
    for (const NumberOption* option : kNumberOptions)
    {
        // Beyond the exact name only a '=' may follow. "--scale=4" matches, but "--scaled" does
        // not and ends up as an unknown option.
        if (aArgument == option->m_name ||
            (aArgument.starts_with(option->m_name) && aArgument.substr(option->m_name.size()).starts_with('=')))
            return option;
    }
    return nullptr;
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
            // Parsing goes on after --help, so a mistake elsewhere on the line is still reported.
            commandLine.m_showHelp = true;
            continue;
        }
        if (!optionsEnded && argument == "--")
        {
            // From here on each argument is a directory name, even one such as "--scale" or "-x".
            optionsEnded = true;
            continue;
        }
        if (const NumberOption* option = optionsEnded ? nullptr : FindNumberOption(argument))
        {
            // In "--scale=4" the name has 7 characters and the '=' is skipped, leaving "4". In the
            // form with a space the next argument is consumed whatever it looks like, so "--scale
            // --help" complains about the number "--help".
            std::string_view text;
            if (argument != option->m_name)
                text = argument.substr(option->m_name.size() + 1);
            else if (i + 1 < aArguments.size())
                text = aArguments[++i];
            else
            {
                aError = fmt::format("{} needs a number.", option->m_name);
                return std::nullopt;
            }
            const std::optional<uint32_t> value = ParseNumber(text, *option);
            if (!value)
            {
                aError = fmt::format("Invalid {} \"{}\": expected a whole number from {} to {}.", option->m_valueName,
                                     text, option->m_min, option->m_max);
                return std::nullopt;
            }
            const bool isScale = option == &kScaleOption;
            // m_scale is 1 from the start and cannot show whether it was given, hence the separate
            // flag. The percentage is an optional and tells by itself.
            if (isScale ? hasScale : commandLine.m_masterSetPercent.has_value())
            {
                aError = fmt::format("{} is given more than once.", option->m_name);
                return std::nullopt;
            }
            hasScale = hasScale || isScale;
            if (isScale)
                commandLine.m_scale = *value;
            else
                commandLine.m_masterSetPercent = *value;
            continue;
        }
        // A lone "-" is let through and taken as a directory name.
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
    // Tests hasScale and not the value, so even "--scale 1" clashes with --master-set.
    if (hasScale && commandLine.m_masterSetPercent)
    {
        aError = "--scale and --master-set cannot be combined: the master set has its own shape.";
        return std::nullopt;
    }
    // Only a request for help excuses a missing directory; the checks above hold for it as well.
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
           "       make_sample_data DIR --master-set PERCENT\n"
           "\n"
           "Writes a sample data directory DIR, created when missing: \"loadorder.txt\" and the\n"
           "plugin files it names (five masters, a light master and a plugin). Name it \"data\"\n"
           "and run plugin_probe from the folder that holds it.\n"
           "\n"
           "Options:\n"
           "  --scale N             multiplies the filler records, the interior cells, the second\n"
           "                        world's navigation meshes and the placed objects per main-world\n"
           "                        cell by N (1 to 100, default 1). The main world keeps its 13077\n"
           "                        navigation meshes, so the check cases pass at every scale.\n"
           "  --master-set PERCENT  writes instead five masters shaped like a game's own, for\n"
           "                        measuring the loader: PERCENT of the full size (1 to 100; 100 is\n"
           "                        about 350 MB and 1.2 million records). The check cases do not\n"
           "                        run on it.\n"
           "  --help                shows this text.\n"
           "\n"
           "Exit status: 0 on success, 1 when the data cannot be written, 2 on bad arguments.\n";
}
} // namespace SampleData
