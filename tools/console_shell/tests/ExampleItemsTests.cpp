/*
 * Registers the example items on a fresh registry and compares its settings with a table of
 * expected names, types, values and flags.
 */
#include <console_shell/ExampleItems.h>
#include <console_shell/Shell.h>

#include <console/ConsoleRegistry.h>
#include <console/SettingsPersistence.h>

#include <Kestrel/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(ExampleItems, SettingsHaveTheirNamesTypesDefaultsAndFlags)
{
    // Declared first because the registry and spdlog::get below both go by this logger name.
    const Kestrel::Testing::LogCapture output{ConsoleShell::kOutputLogger};
    Console::ConsoleRegistry registry{ConsoleShell::kOutputLogger};
    ConsoleShell::RegisterExampleItems(registry, spdlog::get(ConsoleShell::kOutputLogger));

    struct Row
    {
        const char* name;
        Console::Type type;
        std::string value;
        uint8_t flags;
    };
    using Console::SettingBase;
    using Console::Type;
    const Row rows[] = {
        {"shell:verbose", Type::kBoolean, "false", 0},
        {"shell:volume", Type::kInt, "50", 0},
        {"shell:seed", Type::kInt64, "0", 0},
        {"shell:port", Type::kUInt, "7777", 0},
        {"shell:budget", Type::kUInt64, "0", 0},
        {"shell:scale", Type::kFloat, "1.5", 0},
        {"shell:name", Type::kString, "player", 0},
        {"shell:secret", Type::kInt, "0", SettingBase::kHidden},
        {"shell:build", Type::kString, CONSOLE_SHELL_VERSION, SettingBase::kLocked},
    };
    // The rows are looked up by name, so a setting added without a row would go unnoticed but for
    // this count.
    ASSERT_EQ(registry.GetSettings().size(), std::size(rows));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const SettingBase* setting = registry.FindSetting(row.name);
        // ASSERT ends the test at a missing setting, before the checks below would dereference
        // null.
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(setting->m_type, row.type);
        // Values are compared as text, so one string column serves all the types.
        EXPECT_EQ(Console::SettingValueText(*setting), row.value);
        EXPECT_EQ(setting->m_flags, row.flags);
    }
}
