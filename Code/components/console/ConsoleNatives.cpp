// The commands every registry carries: "help" lists commands and visible settings, "set"
// changes a setting from text. Both run on the thread that processes queued commands.
#include <console/ConsoleRegistry.h>

#include <console/ConsoleUtils.h>

#include <spdlog/spdlog.h>

#include <optional>

namespace Console
{
void ConsoleRegistry::RegisterNatives()
{
    spdlog::info("ConsoleRegistry::RegisterNatives()");
    RegisterCommand<>("help", "Show a list of commands", [this](ArgStack& aStack) { Help(aStack); });
    RegisterCommand<std::string, std::string>("set", "Set a setting e.g \"set mysetting true\"",
                                              [this](ArgStack& aStack) { Set(aStack); });
}

void ConsoleRegistry::Help(ArgStack&)
{
    m_out->info("<------Commands-({})--->", m_commands.size());
    for (const CommandBase* command : m_commands)
        m_out->info("/{}:  {}", command->m_name, command->m_description);

    m_out->info("<------Variables-({})--->", m_settings.size());
    for (const SettingBase* setting : m_settings)
    {
        if (setting->m_flags & SettingBase::kHidden)
            continue;
        m_out->info("{}:  {}", setting->m_name, setting->m_description);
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
    switch (setting->m_type)
    {
    case Type::kBoolean:
        if (const std::optional<bool> parsed = ParseBool(value))
            setting->m_value.m_bool = *parsed;
        break;
    case Type::kString:
        setting->AssignText(value);
        break;
    default:
        // Text that does not convert leaves the value as it was; so does an unknown type.
        setting->AssignNumber(value);
        break;
    }

    m_settingsChanged = true;
    m_out->info("Set {} to {}", name, value);
}
} // namespace Console
