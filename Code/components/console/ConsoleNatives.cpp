// The commands every registry carries: "help" lists commands and visible settings, "set"
// changes a setting from text, "get" shows one. All run on the thread that processes
// queued commands.
#include <console/ConsoleRegistry.h>

#include <console/ConsoleUtils.h>
#include <console/SettingsPersistence.h>

#include <Kestrel/UniquePtr.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace Console
{
namespace
{
template <class T> std::string WholeNumbers(const char* aName)
{
    return fmt::format("{} (a whole number from {} to {})", aName, std::numeric_limits<T>::min(),
                       std::numeric_limits<T>::max());
}

// What "set" takes for a kind, for the message that refuses anything else.
std::string ExpectedValues(Type aType)
{
    switch (aType)
    {
    case Type::kBoolean:
        return "bool (true, false, TRUE, FALSE, 1 or 0)";
    case Type::kInt:
        return WholeNumbers<int32_t>(TypeName(aType));
    case Type::kInt64:
        return WholeNumbers<int64_t>(TypeName(aType));
    case Type::kUInt:
        return WholeNumbers<uint32_t>(TypeName(aType));
    case Type::kUInt64:
        return WholeNumbers<uint64_t>(TypeName(aType));
    case Type::kFloat:
        return "float (a decimal number such as 1.5, -2e3, inf or nan, within the range of a 32-bit float)";
    case Type::kString:
        return "text";
    }
    return "a value of a kind this console knows";
}

// A leading number is read and what follows it ignored ("12abc" sets 12), as game consoles
// do; text that starts with no number of the kind, or one out of its range, is refused.
bool AssignFromText(SettingBase& aSetting, const std::string& aText)
{
    switch (aSetting.m_type)
    {
    case Type::kBoolean:
        if (const std::optional<bool> parsed = ParseBool(aText))
        {
            aSetting.m_value.m_bool = *parsed;
            return true;
        }
        return false;
    case Type::kString:
        aSetting.AssignText(aText);
        return true;
    default:
        return aSetting.AssignNumber(aText);
    }
}
} // namespace

void ConsoleRegistry::RegisterNatives()
{
    spdlog::info("ConsoleRegistry::RegisterNatives()");
    RegisterCommand<>("help", "Show a list of commands", [this](ArgStack& aStack) { Help(aStack); });

    // Kept by address: "/set NAME" without a value runs "get".
    auto set = Kestrel::MakeUnique<Command<std::string, std::string>>("set", "Set a setting e.g \"set mysetting true\"",
                                                                      [this](ArgStack& aStack) { Set(aStack); });
    auto get = Kestrel::MakeUnique<Command<std::string>>("get", "Show a setting's value e.g \"get mysetting\"",
                                                         [this](ArgStack& aStack) { Get(aStack); });
    m_setCommand = set.get();
    m_getCommand = get.get();
    RegisterCommand(Kestrel::UniquePtr<CommandBase>(std::move(set)));
    RegisterCommand(Kestrel::UniquePtr<CommandBase>(std::move(get)));
}

void ConsoleRegistry::Help(ArgStack&)
{
    m_out->info("<------Commands-({})--->", m_commands.size());
    for (const CommandBase* command : m_commands)
        m_out->info("/{}:  {}", command->m_name, command->m_description);

    const auto isListed = [](const SettingBase* aSetting) { return !(aSetting->m_flags & SettingBase::kHidden); };
    m_out->info("<------Variables-({})--->", std::count_if(m_settings.begin(), m_settings.end(), isListed));
    for (const SettingBase* setting : m_settings)
    {
        if (isListed(setting))
            m_out->info("{} ({}):  {}", setting->m_name, TypeName(setting->m_type), setting->m_description);
    }
}

void ConsoleRegistry::Set(ArgStack& aStack)
{
    const auto name = aStack.Pop<std::string>();
    if (name.empty())
    {
        m_out->error("set <varname> <state>");
        return;
    }

    SettingBase* setting = FindSetting(name.c_str());
    if (!setting)
    {
        m_out->error("Failed to find setting {}", name);
        return;
    }
    if (setting->m_flags & SettingBase::kLocked)
    {
        m_out->error("Failed apply value: setting is locked");
        return;
    }

    const auto value = aStack.Pop<std::string>();
    if (!AssignFromText(*setting, value))
    {
        m_out->error("Failed to set {} to {}: expected {}", name, value, ExpectedValues(setting->m_type));
        return;
    }

    m_settingsChanged = true;
    m_out->info("Set {} to {}", name, value);
}

void ConsoleRegistry::Get(ArgStack& aStack)
{
    const auto name = aStack.Pop<std::string>();
    if (name.empty())
    {
        m_out->error("get <varname>");
        return;
    }

    const SettingBase* setting = FindSetting(name.c_str());
    if (!setting)
    {
        m_out->error("Failed to find setting {}", name);
        return;
    }

    const std::string value = SettingValueText(*setting).value_or("");
    // Quoted as it would be typed, since a text may hold blanks or be empty.
    if (setting->m_type == Type::kString)
        m_out->info("{} = \"{}\" ({})", name, value, TypeName(setting->m_type));
    else
        m_out->info("{} = {} ({})", name, value, TypeName(setting->m_type));
}
} // namespace Console
