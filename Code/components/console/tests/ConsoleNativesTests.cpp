/*
 * Drives the built-in help and set commands mostly as typed lines: TryExecuteCommand checks and
 * queues a line, ProcessQueuedCommand runs it. The tests read the outcome from the captured
 * output, the stored value and the ExecuteResult, which also tells whether settings changed
 * earlier. That result is fixed before the queued command runs, so a change made by one line shows
 * up in the answer to the next.
 */
#include <console/ConsoleRegistry.h>

#include <ConsoleTestSupport.h>

#include <Kestrel/Testing/LogCapture.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Console
{
namespace
{
using Kestrel::Testing::LogCapture;
using Kestrel::Testing::LogLine;
using Testing::kOutputLogger;

constexpr auto kInfo = spdlog::level::info;
constexpr auto kError = spdlog::level::err;

// The value as the user would read it, independent of the code under test.
std::string ValueText(const SettingBase& aSetting)
{
    switch (aSetting.m_type)
    {
    case Type::kBoolean:
        return fmt::format("{}", aSetting.m_value.m_bool);
    case Type::kInt:
        return fmt::format("{}", aSetting.m_value.m_int);
    case Type::kInt64:
        return fmt::format("{}", aSetting.m_value.m_int64);
    case Type::kUInt:
        return fmt::format("{}", aSetting.m_value.m_uint);
    case Type::kUInt64:
        return fmt::format("{}", aSetting.m_value.m_uint64);
    case Type::kFloat:
        return fmt::format("{}", aSetting.m_value.m_float);
    case Type::kString:
        return aSetting.m_value.m_string;
    }
    return "?";
}

// One setting of every kind, named after its kind.
void RegisterEveryKind(ConsoleRegistry& aRegistry)
{
    // The starting numbers double as the expected result of refused input in the conversion table:
    // -7, 7 and 1.5 there mean that nothing was stored. Changing one means changing its rows.
    aRegistry.RegisterSetting<bool>("b", "", false);
    aRegistry.RegisterSetting<int32_t>("i", "", -7);
    aRegistry.RegisterSetting<int64_t>("i64", "", -7);
    aRegistry.RegisterSetting<uint32_t>("u", "", 7u);
    aRegistry.RegisterSetting<uint64_t>("u64", "", 7u);
    aRegistry.RegisterSetting<float>("f", "", 1.5f);
    aRegistry.RegisterSetting("s", "", "start");
}

class NativesTest : public testing::Test
{
protected:
    // Queues the line and runs everything queued.
    ExecuteResult Run(const std::string& aLine)
    {
        const ExecuteResult result = m_registry.TryExecuteCommand(aLine);
        while (m_registry.ProcessQueuedCommand())
        {
        }
        return result;
    }

    // Declaration order matters: the scope and the capture are built before the registry and
    // destroyed after it, so they cover its whole life.
    Testing::PendingItemsScope m_pending;
    LogCapture m_output{kOutputLogger};
    ConsoleRegistry m_registry{kOutputLogger};
};

TEST_F(NativesTest, HelpOnAFreshRegistryListsTheTwoBuiltIns)
{
    Run("/help");
    EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{
                                    {kInfo, "<------Commands-(2)--->"},
                                    {kInfo, "/help:  Show a list of commands"},
                                    {kInfo, "/set:  Set a setting e.g \"set mysetting true\""},
                                    {kInfo, "<------Variables-(0)--->"},
                                }));
}

TEST_F(NativesTest, HelpCountsHiddenSettingsWithoutListingThem)
{
    m_registry.RegisterCommand<>("quit", "Leave the game", [](ArgStack&) {});
    m_registry.RegisterSetting<int32_t>("volume", "Master volume", 3);
    // Counted among the 3 variables but not printed. The locked setting below is listed like any
    // other, with nothing after its colon and spaces because its description is empty.
    m_registry.RegisterSetting<bool>("secret", "Not for players", true, SettingBase::kHidden);
    m_registry.RegisterSetting<bool>("build", "", true, SettingBase::kLocked);

    Run("/help");
    EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{
                                    {kInfo, "<------Commands-(3)--->"},
                                    {kInfo, "/help:  Show a list of commands"},
                                    {kInfo, "/set:  Set a setting e.g \"set mysetting true\""},
                                    {kInfo, "/quit:  Leave the game"},
                                    {kInfo, "<------Variables-(3)--->"},
                                    {kInfo, "volume:  Master volume"},
                                    {kInfo, "build:  "},
                                }));
}

TEST(ConsoleNatives, SetConvertsTheTextByTheSettingsKind)
{
    struct Row
    {
        const char* setting;
        // Set one after another; only the final value is compared. The boolean starts as false, so
        // {"1", "false"} first makes it true to prove that "false" really writes.
        std::vector<std::string> values;
        std::string expected;
    };
    const std::string longText(100, 'L');
    // Booleans take true, TRUE, 1 and their opposites; other spellings such as "True" or "yes"
    // leave the value alone. Numbers are read from the front and the rest is ignored, so "12abc"
    // gives 12 and "1.9" gives 1 for an integer. Text with no leading number, a plus sign, a minus
    // for an unsigned kind, or a result out of range keeps the old value: 2147483648 is one above
    // the int32_t maximum, so i stays -7, and 1e40 is too large for a float, so f stays 1.5.
    const std::vector<Row> rows = {
        {"b", {"true"}, "true"},
        {"b", {"TRUE"}, "true"},
        {"b", {"1"}, "true"},
        {"b", {"1", "false"}, "false"},
        {"b", {"1", "FALSE"}, "false"},
        {"b", {"1", "0"}, "false"},
        {"b", {"True"}, "false"},
        {"b", {"1", "yes"}, "true"},
        {"i", {"12abc"}, "12"},
        {"i", {"-5"}, "-5"},
        {"i", {"1.9"}, "1"},
        {"i", {"2147483647"}, "2147483647"},
        {"i", {"-2147483648"}, "-2147483648"},
        {"i", {"2147483648"}, "-7"},
        {"i", {"-2147483649"}, "-7"},
        {"i", {"abc"}, "-7"},
        {"i", {"+5"}, "-7"},
        {"i", {"-"}, "-7"},
        {"i64", {"9223372036854775807"}, "9223372036854775807"},
        {"i64", {"-9223372036854775808"}, "-9223372036854775808"},
        {"i64", {"9223372036854775808"}, "-7"},
        {"i64", {"99999999999999999999"}, "-7"},
        {"u", {"4294967295"}, "4294967295"},
        {"u", {"12abc"}, "12"},
        {"u", {"-1"}, "7"},
        {"u", {"4294967296"}, "7"},
        {"u64", {"18446744073709551615"}, "18446744073709551615"},
        {"u64", {"18446744073709551616"}, "7"},
        {"u64", {"-1"}, "7"},
        {"f", {"0.1"}, "0.1"},
        {"f", {"-2.5e3"}, "-2500"},
        {"f", {"3.25xyz"}, "3.25"},
        {"f", {"inf"}, "inf"},
        {"f", {"-inf"}, "-inf"},
        {"f", {"nan"}, "nan"},
        {"f", {"+1"}, "1.5"},
        {"f", {"x"}, "1.5"},
        {"f", {"1e40"}, "1.5"},
        {"s", {"hello"}, "hello"},
        {"s", {longText, "short"}, "short"},
        {"s", {"short", longText}, longText},
    };

    for (const Row& row : rows)
    {
        SCOPED_TRACE(fmt::format("{} <- {}", row.setting, fmt::join(row.values, ", ")));
        // A new registry for each row keeps one row's value from becoming the next row's start.
        Testing::PendingItemsScope pending;
        LogCapture output(kOutputLogger);
        ConsoleRegistry registry(kOutputLogger);
        RegisterEveryKind(registry);

        std::vector<LogLine> expectedLines;
        for (const std::string& value : row.values)
        {
            // Either accepted result will do, as the changed flag depends on what came before the
            // line.
            EXPECT_NE(registry.TryExecuteCommand(fmt::format("/set {} {}", row.setting, value)),
                      ExecuteResult::kRejected);
            EXPECT_TRUE(registry.ProcessQueuedCommand());
            // The message repeats the typed text, not the stored value: "Set i to abc" is logged
            // although i stays -7.
            expectedLines.push_back({kInfo, fmt::format("Set {} to {}", row.setting, value)});
        }
        EXPECT_EQ(ValueText(*registry.FindSetting(row.setting)), row.expected);
        EXPECT_EQ(output.Lines(), expectedLines);
    }
}

TEST_F(NativesTest, TextSettingsKeepTheirCharactersInStep)
{
    RegisterEveryKind(m_registry);
    const std::string longText(200, 'q');
    Run("/set s " + longText);

    const SettingBase* setting = m_registry.FindSetting("s");
    EXPECT_EQ(setting->m_size, longText.size());
    EXPECT_EQ(std::string(setting->GetString()), longText);
}

TEST_F(NativesTest, SetRaisesTheChangedFlagEvenWhenTheValueStays)
{
    RegisterEveryKind(m_registry);
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueuedSettingsChanged);
    // The /help above has already taken the flag down, so this line is answered with plain
    // kQueued. Running it raises the flag again, which the next /help reports and clears, leaving
    // kQueued for the last one.
    EXPECT_EQ(Run("/set i abc"), ExecuteResult::kQueued);
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueuedSettingsChanged);
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueued);
    EXPECT_EQ(ValueText(*m_registry.FindSetting("i")), "-7");
}

TEST_F(NativesTest, RefusedSetsChangeNeitherTheValueNorTheFlag)
{
    m_registry.RegisterSetting<bool>("build", "", true, SettingBase::kLocked);
    struct Row
    {
        std::string line;
        std::string message;
    };
    // BUILD is not found although build exists, so set matches names in their exact case.
    const std::vector<Row> rows = {
        {"/set build false", "Failed apply value: setting is locked"},
        {"/set nosuch 1", "Failed to find setting nosuch"},
        {"/set BUILD false", "Failed to find setting BUILD"},
    };

    // Takes down the flag before the refusals. From here each kQueued shows that the line before
    // it raised nothing, and the last /help covers the final row.
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueuedSettingsChanged);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        m_output.Clear();
        EXPECT_EQ(Run(row.line), ExecuteResult::kQueued);
        EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{{kError, row.message}}));
        EXPECT_TRUE(m_registry.FindSetting("build")->m_value.m_bool);
    }
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueued);
}

TEST_F(NativesTest, HiddenSettingsCanBeSet)
{
    m_registry.RegisterSetting<int32_t>("secret", "", 1, SettingBase::kHidden);
    // The hidden flag keeps a setting out of the help list, but set still finds it by name.
    Run("/set secret 5");
    EXPECT_EQ(m_registry.FindSetting("secret")->m_value.m_int, 5);
}

TEST_F(NativesTest, SetTakesExactlyTwoArguments)
{
    // The arguments are counted before the line is queued, so the set handler does not run and no
    // message about an unknown setting appears.
    EXPECT_EQ(Run("/set"), ExecuteResult::kRejected);
    EXPECT_EQ(Run("/set a"), ExecuteResult::kRejected);
    EXPECT_EQ(Run("/set a b c"), ExecuteResult::kRejected);
    EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{{kError, "Expected 2 arguments but got 0"},
                                                      {kError, "Expected 2 arguments but got 1"},
                                                      {kError, "Expected 2 arguments but got 3"}}));
}

TEST_F(NativesTest, SetCalledWithAnEmptyNameShowsItsUsage)
{
    // A token holds at least one character, so splitting a line cannot produce an empty name; the
    // handler is called directly instead. Rewind brings the position back to the first pushed
    // value, the name.
    ArgStack stack(2);
    stack.Push(std::string());
    stack.Push(std::string("true"));
    stack.Rewind();
    m_registry.FindCommand("set")->m_handler(stack);

    EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{{kError, "set <varname> <state>"}}));
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueuedSettingsChanged);
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueued);
}
} // namespace
} // namespace Console
