/*
 * Fills a registry with sample settings and two commands, and turns the contents of a registry
 * into aligned text. The two halves meet only in the registry: DescribeItems walks whatever
 * commands and settings it is handed, so an item registered here or elsewhere shows up in the text
 * without a change to the describing code. Command handlers run later than registration, so each
 * keeps its own share of the logger.
 */
#include <console_shell/ExampleItems.h>

#include <console/ConsoleRegistry.h>
#include <console/SettingsPersistence.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ConsoleShell
{
namespace
{
using Console::ArgStack;
using Console::SettingBase;

// Column widths of DescribeItems.
constexpr size_t kNameColumn = 28;
constexpr size_t kTypeColumn = 6;
constexpr size_t kValueColumn = 8;

// The kEnd case is spelled out in place of a default, so a compiler that checks switches can point
// out a newly added type. kEnd and values outside the enumeration both come out as "<?>".
const char* ArgumentName(Console::ArgType aType)
{
    switch (aType)
    {
    case Console::ArgType::kBoolean:
        return "<bool>";
    case Console::ArgType::kNumeric:
        return "<numeric>";
    case Console::ArgType::kString:
        return "<string>";
    case Console::ArgType::kEnd:
        break;
    }
    return "<?>";
}

std::string DescribeCommand(const Console::CommandBase& aCommand)
{
    std::string usage = fmt::format("/{}", aCommand.m_name);
    for (size_t i = 0; i < aCommand.m_argCount; ++i)
        usage += fmt::format(" {}", ArgumentName(aCommand.m_argTypes[i]));
    // The width is a minimum: "/add <numeric> <numeric>" has 24 characters and gets 4 blanks,
    // while a usage longer than 28 is not cut and pushes its description to the right.
    return fmt::format("  {:<{}} {}\n", usage, kNameColumn, aCommand.m_description);
}

std::string DescribeSetting(const SettingBase& aSetting)
{
    std::string note;
    // The flags are tested one by one, so a setting with both carries both notes, the hidden one
    // first.
    if (aSetting.m_flags & SettingBase::kHidden)
        note += " (hidden: /help leaves it out)";
    if (aSetting.m_flags & SettingBase::kLocked)
        note += " (locked: /set refuses to change it)";
    // A setting without a value text still gets a padded, blank column, which keeps the
    // descriptions aligned.
    const std::optional<std::string> value = Console::SettingValueText(aSetting);
    return fmt::format("  {:<{}} {:<{}} {:<{}} {}{}\n", aSetting.m_name, kNameColumn,
                       Console::TypeName(aSetting.m_type), kTypeColumn, value.value_or(""), kValueColumn,
                       aSetting.m_description, note);
}
} // namespace

void RegisterExampleItems(Console::ConsoleRegistry& aRegistry, std::shared_ptr<spdlog::logger> aOut)
{
    aRegistry.RegisterSetting<bool>("shell:verbose", "An example switch", false);
    aRegistry.RegisterSetting<int32_t>("shell:volume", "An example whole number", 50);
    aRegistry.RegisterSetting<int64_t>("shell:seed", "An example 64-bit whole number", 0);
    aRegistry.RegisterSetting<uint32_t>("shell:port", "An example number without a sign", 7777);
    aRegistry.RegisterSetting<uint64_t>("shell:budget", "An example 64-bit number without a sign", 0);
    aRegistry.RegisterSetting<float>("shell:scale", "An example decimal number", 1.5f);
    aRegistry.RegisterSetting<const char*>("shell:name", "An example text", "player");
    aRegistry.RegisterSetting<int32_t>("shell:secret", "An example hidden setting", 0, SettingBase::kHidden);
    aRegistry.RegisterSetting<const char*>("shell:build", "The program's version", kVersion, SettingBase::kLocked);

    // The text is passed as an argument of "{}", not as the format itself, so braces in it are
    // printed as they are.
    aRegistry.RegisterCommand<std::string>("echo", "Print the text given",
                                           [aOut](ArgStack& aStack) { aOut->info("{}", aStack.Pop<std::string>()); });
    aRegistry.RegisterCommand<int64_t, int64_t>("add", "Print the sum of two whole numbers", [aOut](ArgStack& aStack) {
        // Each Pop changes the stack, so the two stand in separate statements: as arguments of one
        // call their order would be unspecified.
        const int64_t first = aStack.Pop<int64_t>();
        const int64_t second = aStack.Pop<int64_t>();
        // Numeric arguments carry no sign, so both are at least 0 and the sum of two
        // int64 values fits in 64 unsigned bits.
        aOut->info("{} + {} = {}", first, second, static_cast<uint64_t>(first) + static_cast<uint64_t>(second));
    });
}

std::string DescribeItems(const Console::ConsoleRegistry& aRegistry)
{
    std::string text = "Commands (the line starts with '/'; an argument is a word, or text in double quotes):\n";
    for (const Console::CommandBase* command : aRegistry.GetCommands())
        text += DescribeCommand(*command);

    text += "Settings (name, type, default; change one with /set NAME VALUE, show it with /get NAME):\n";
    for (const SettingBase* setting : aRegistry.GetSettings())
        text += DescribeSetting(*setting);
    return text;
}
} // namespace ConsoleShell
