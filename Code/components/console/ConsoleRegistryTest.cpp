// command_probe: the registry driven through registration, lookup, line parsing,
// queueing and execution, with its user messages on the logger "Test".
#include <console/ConsoleRegistry.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <memory>

namespace Console
{
namespace
{
constexpr const char* kLoggerName = "Test";

class ConsoleRegistryTest : public testing::Test
{
protected:
    void SetUp() override { spdlog::stdout_color_mt(kLoggerName, spdlog::color_mode::automatic); }
    void TearDown() override { spdlog::drop(kLoggerName); }
};

TEST_F(ConsoleRegistryTest, RegisterCommand)
{
    // Announced once per process, so a repeated run finds neither.
    static Command<int> s_test0Command("test0", "desc", [](ArgStack& stack) {
        // Numeric arguments travel as int64_t, whatever integer type the command declares.
        EXPECT_EQ(stack.Pop<int64_t>(), 7);
    });
    static Setting<bool> s_test0Setting("test0", "", true, SettingBase::kLocked);

    auto r = std::make_unique<ConsoleRegistry>(kLoggerName);
    r->RegisterCommand<bool, bool>("name", "description", [](ArgStack& stack) {
        EXPECT_TRUE(stack.Pop<bool>());
        EXPECT_FALSE(stack.Pop<bool>());
    });
    ASSERT_NE(r->FindCommand("name"), nullptr);

    r->TryExecuteCommand("/name true false");
    r->TryExecuteCommand("/test0 7");
    r->TryExecuteCommand("/test0 10 10 10");
    r->TryExecuteCommand("/test0 true");

    r->RegisterSetting<bool>("name", "desc", false);
    ASSERT_NE(r->FindSetting("name"), nullptr);
    ASSERT_NE(r->FindSetting("test0"), nullptr);

    r->TryExecuteCommand("test0 7");
    r->TryExecuteCommand("/test \xE2\x28\xA1");

    // Runs "name"; "/test0 7" stays queued and is dropped with the registry.
    r->ProcessQueuedCommand();
}

TEST_F(ConsoleRegistryTest, RegisterSetting)
{
}
} // namespace
} // namespace Console
