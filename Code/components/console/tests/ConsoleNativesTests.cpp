/*
 * Drives the built-in help, set and get commands the way a user would: a line is queued on a
 * registry, the queue is run, and the captured log lines and stored values are compared with what
 * is expected. Fixture tests share one registry between their steps, while the conversion table
 * builds a new one per row. Two kinds of failure are kept apart: a line with a wrong argument
 * count is rejected when it is queued, but a bad name or value is reported only when the queued
 * command runs. Several tests also follow the changed flag, which an accepted set raises and the
 * next queued line reports and clears.
 */
#include <console/ConsoleRegistry.h>

#include <ConsoleTestSupport.h>

#include <Kestrel/Testing/LogCapture.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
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
    // m_type decides which union member holds the value, so a new kind needs its own case here.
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
    // Reached only when m_type holds none of the kinds above.
    return "?";
}

// One setting of every kind, named after its kind.
void RegisterEveryKind(ConsoleRegistry& aRegistry)
{
    // The tables below rely on these names and starting values: a refused number must leave -7, 7
    // or 1.5 behind, none of which a zeroed value could imitate.
    aRegistry.RegisterSetting<bool>("b", "", false);
    aRegistry.RegisterSetting<int32_t>("i", "", -7);
    aRegistry.RegisterSetting<int64_t>("i64", "", -7);
    aRegistry.RegisterSetting<uint32_t>("u", "", 7u);
    aRegistry.RegisterSetting<uint64_t>("u64", "", 7u);
    aRegistry.RegisterSetting<float>("f", "", 1.5f);
    aRegistry.RegisterSetting("s", "", "start");
}

// googletest builds a new fixture object for each test, so settings, log lines and the changed
// flag do not carry over from one test to another.
class NativesTest : public testing::Test
{
protected:
    // Queues the line and runs everything queued.
    ExecuteResult Run(const std::string& aLine)
    {
        // The result is fixed before the queue is run, so a change made by aLine itself shows up
        // in the result of the following Run, not in this one.
        const ExecuteResult result = m_registry.TryExecuteCommand(aLine);
        while (m_registry.ProcessQueuedCommand())
        {
        }
        return result;
    }

    // Members are built from top to bottom and destroyed in reverse, so the capture on
    // kOutputLogger is in place before the registry that logs there and outlives it.
    Testing::PendingItemsScope m_pending;
    LogCapture m_output{kOutputLogger};
    ConsoleRegistry m_registry{kOutputLogger};
};

TEST_F(NativesTest, HelpOnAFreshRegistryListsTheThreeBuiltIns)
{
    Run("/help");
    // The whole list is compared, so an extra line, another order or another level fails as well
    // as a wrong text.
    EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{
                                    {kInfo, "<------Commands-(3)--->"},
                                    {kInfo, "/help:  Show a list of commands"},
                                    {kInfo, "/set:  Set a setting e.g \"set mysetting true\""},
                                    {kInfo, "/get:  Show a setting's value e.g \"get mysetting\""},
                                    {kInfo, "<------Variables-(0)--->"},
                                }));
}

// The headers count the lines under them, so a hidden setting raises neither count.
TEST_F(NativesTest, HelpCountsWhatItListsAndShowsEachSettingsType)
{
    m_registry.RegisterCommand<>("quit", "Leave the game", [](ArgStack&) {});
    m_registry.RegisterSetting<int32_t>("volume", "Master volume", 3);
    m_registry.RegisterSetting<bool>("secret", "Not for players", true, SettingBase::kHidden);
    m_registry.RegisterSetting<bool>("build", "", true, SettingBase::kLocked);
    m_registry.RegisterSetting<uint64_t>("budget", "Bytes", 0u);
    m_registry.RegisterSetting<float>("scale", "Zoom", 1.0f);
    m_registry.RegisterSetting("title", "Window title", "Kestrel");

    Run("/help");
    // Three built-ins and quit make 4 commands; six settings less the hidden secret make 5. The
    // locked build is still listed, and its empty description leaves the two blanks after the
    // colon. Lines follow the order of registration.
    EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{
                                    {kInfo, "<------Commands-(4)--->"},
                                    {kInfo, "/help:  Show a list of commands"},
                                    {kInfo, "/set:  Set a setting e.g \"set mysetting true\""},
                                    {kInfo, "/get:  Show a setting's value e.g \"get mysetting\""},
                                    {kInfo, "/quit:  Leave the game"},
                                    {kInfo, "<------Variables-(5)--->"},
                                    {kInfo, "volume (int32):  Master volume"},
                                    {kInfo, "build (bool):  "},
                                    {kInfo, "budget (uint64):  Bytes"},
                                    {kInfo, "scale (float):  Zoom"},
                                    {kInfo, "title (text):  Window title"},
                                }));
}

// What each kind takes, as the refusal names it.
const std::map<std::string, std::string> kExpected = {
    {"b", "bool (true, false, TRUE, FALSE, 1 or 0)"},
    {"i", "int32 (a whole number from -2147483648 to 2147483647)"},
    {"i64", "int64 (a whole number from -9223372036854775808 to 9223372036854775807)"},
    {"u", "uint32 (a whole number from 0 to 4294967295)"},
    {"u64", "uint64 (a whole number from 0 to 18446744073709551615)"},
    {"f", "float (a decimal number such as 1.5, -2e3, inf or nan, within the range of a 32-bit float)"},
};

// This does not use the fixture because each row needs a registry whose settings are back at their
// starting values.
TEST(ConsoleNatives, SetConvertsTheTextByTheSettingsKindAndRefusesWhatDoesNotConvert)
{
    struct Row
    {
        // Also the key into kExpected when the row is refused, so a refused row needs an entry
        // there; text settings have none.
        const char* setting;
        // Set one after another. Earlier values move the setting away from its start, so that the
        // effect of the last one can be seen: b starts false, hence 1 comes before false.
        std::vector<std::string> values;
        // What the setting holds at the end. For a refused row that is the value from before the
        // last set, so b given 1 and then yes stays true.
        std::string expected;
        // The last value is refused.
        bool refused = false;
    };
    // Much longer than the texts it is paired with, so the last two rows make the stored text
    // shrink and grow.
    const std::string longText(100, 'L');
    // Numbers are read from the front and the rest is dropped: 12abc gives 12 and 1.9 gives 1 for
    // an int32. A leading '+' or a lone '-' converts nothing. Limits are tested from both sides:
    // 2147483647 is stored, while 2147483648 leaves -7. For float, 1e40 lies beyond the largest
    // finite 32-bit value, about 3.4e38. Booleans must match an accepted spelling exactly, so True
    // is refused although true and TRUE are not.
    const std::vector<Row> rows = {
        {"b", {"true"}, "true"},
        {"b", {"TRUE"}, "true"},
        {"b", {"1"}, "true"},
        {"b", {"1", "false"}, "false"},
        {"b", {"1", "FALSE"}, "false"},
        {"b", {"1", "0"}, "false"},
        {"b", {"True"}, "false", true},
        {"b", {"1", "yes"}, "true", true},
        {"i", {"12abc"}, "12"},
        {"i", {"-5"}, "-5"},
        {"i", {"1.9"}, "1"},
        {"i", {"2147483647"}, "2147483647"},
        {"i", {"-2147483648"}, "-2147483648"},
        {"i", {"2147483648"}, "-7", true},
        {"i", {"99999999999"}, "-7", true},
        {"i", {"-2147483649"}, "-7", true},
        {"i", {"abc"}, "-7", true},
        {"i", {"loud"}, "-7", true},
        {"i", {"+5"}, "-7", true},
        {"i", {"-"}, "-7", true},
        {"i64", {"9223372036854775807"}, "9223372036854775807"},
        {"i64", {"-9223372036854775808"}, "-9223372036854775808"},
        {"i64", {"9223372036854775808"}, "-7", true},
        {"i64", {"99999999999999999999"}, "-7", true},
        {"u", {"4294967295"}, "4294967295"},
        {"u", {"12abc"}, "12"},
        {"u", {"-1"}, "7", true},
        {"u", {"4294967296"}, "7", true},
        {"u64", {"18446744073709551615"}, "18446744073709551615"},
        {"u64", {"18446744073709551616"}, "7", true},
        {"u64", {"-1"}, "7", true},
        {"f", {"0.1"}, "0.1"},
        {"f", {"-2.5e3"}, "-2500"},
        {"f", {"3.25xyz"}, "3.25"},
        {"f", {"inf"}, "inf"},
        {"f", {"-inf"}, "-inf"},
        {"f", {"nan"}, "nan"},
        {"f", {"+1"}, "1.5", true},
        {"f", {"x"}, "1.5", true},
        {"f", {"1e40"}, "1.5", true},
        {"s", {"hello"}, "hello"},
        {"s", {longText, "short"}, "short"},
        {"s", {"short", longText}, longText},
    };

    for (const Row& row : rows)
    {
        // Names the row in a failure message, since the checks below are the same for all of them.
        SCOPED_TRACE(fmt::format("{} <- {}", row.setting, fmt::join(row.values, ", ")));
        Testing::PendingItemsScope pending;
        LogCapture output(kOutputLogger);
        ConsoleRegistry registry(kOutputLogger);
        RegisterEveryKind(registry);

        std::vector<LogLine> expectedLines;
        for (size_t i = 0; i < row.values.size(); ++i)
        {
            const std::string& value = row.values[i];
            // Either queued result will do, as which one comes back depends on the changed flag. A
            // rejection would mean that the value never reached the conversion.
            EXPECT_NE(registry.TryExecuteCommand(fmt::format("/set {} {}", row.setting, value)),
                      ExecuteResult::kRejected);
            // One line was queued, so one call runs it. A refused value is still a processed
            // command, hence true in both cases.
            EXPECT_TRUE(registry.ProcessQueuedCommand());
            // Only the last value of a refused row may fail; those before it must be accepted. The
            // success line repeats the text as typed, not the stored value: setting i to 12abc
            // logs "Set i to 12abc" although i becomes 12.
            if (row.refused && i + 1 == row.values.size())
                expectedLines.push_back({kError, fmt::format("Failed to set {} to {}: expected {}", row.setting, value,
                                                             kExpected.at(row.setting))});
            else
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
    // For text, m_size is the number of characters, 200 here, and has to follow each new value;
    // for the other kinds it stays at sizeof(T).
    EXPECT_EQ(setting->m_size, longText.size());
    EXPECT_EQ(std::string(setting->GetString()), longText);
}

TEST_F(NativesTest, AnAcceptedSetRaisesTheChangedFlagEvenWhenTheValueStays)
{
    RegisterEveryKind(m_registry);
    // After registration the first queued line reports a change. Taking that report here leaves
    // the flag down for the next step.
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueuedSettingsChanged);
    // Plain kQueued, because the result is decided before this set runs. The set raises the flag
    // even though i was already -7, so the next line reports the change and the one after it does
    // not.
    EXPECT_EQ(Run("/set i -7"), ExecuteResult::kQueued);
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueuedSettingsChanged);
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueued);
    EXPECT_EQ(ValueText(*m_registry.FindSetting("i")), "-7");
}

TEST_F(NativesTest, RefusedSetsChangeNeitherTheValueNorTheFlag)
{
    m_registry.RegisterSetting<bool>("build", "", true, SettingBase::kLocked);
    m_registry.RegisterSetting<bool>("flag", "", true);
    m_registry.RegisterSetting<int32_t>("count", "", 3);
    struct Row
    {
        std::string line;
        std::string message;
    };
    // The value false would convert, so only the lock can refuse the first row. BUILD fails
    // because names are compared byte for byte. 99999999999 consists of digits alone but does not
    // fit an int32.
    const std::vector<Row> rows = {
        {"/set build false", "Failed apply value: setting is locked"},
        {"/set nosuch 1", "Failed to find setting nosuch"},
        {"/set BUILD false", "Failed to find setting BUILD"},
        {"/set flag maybe", "Failed to set flag to maybe: expected " + kExpected.at("b")},
        {"/set count loud", "Failed to set count to loud: expected " + kExpected.at("i")},
        {"/set count 99999999999", "Failed to set count to 99999999999: expected " + kExpected.at("i")},
    };

    // Takes the change reported after registration, so that a flag seen later could only come from
    // a refused set.
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueuedSettingsChanged);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        // Drops the help listing or the previous row's error, so the comparison sees this row
        // alone.
        m_output.Clear();
        // The refusal comes when the command runs, so queueing still succeeds. From the second row
        // on, kQueued also shows that the set before it left the flag down.
        EXPECT_EQ(Run(row.line), ExecuteResult::kQueued);
        EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{{kError, row.message}}));
        EXPECT_TRUE(m_registry.FindSetting("build")->m_value.m_bool);
        EXPECT_TRUE(m_registry.FindSetting("flag")->m_value.m_bool);
        EXPECT_EQ(m_registry.FindSetting("count")->m_value.m_int, 3);
    }
    // Covers the last row, whose effect on the flag no later row would report.
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueued);
}

TEST_F(NativesTest, GetAndSetWithoutAValueShowTheValueAndItsType)
{
    RegisterEveryKind(m_registry);
    m_registry.RegisterSetting<int32_t>("secret", "", 9, SettingBase::kHidden);
    m_registry.RegisterSetting<bool>("build", "", true, SettingBase::kLocked);
    m_registry.RegisterSetting("empty", "", "");
    Run("/set s \"two words\"");
    // Takes the change reported by the set, so that a get that raised the flag would show.
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueuedSettingsChanged);
    m_output.Clear();

    struct Row
    {
        std::string name;
        std::string shown;
    };
    // Only text is shown in quotes, which makes an empty value visible. Neither flag gets in the
    // way of looking: secret is hidden from help alone, and the lock on build matters only when a
    // value is given.
    const std::vector<Row> rows = {
        {"b", "b = false (bool)"},         {"i", "i = -7 (int32)"},          {"i64", "i64 = -7 (int64)"},
        {"u", "u = 7 (uint32)"},           {"u64", "u64 = 7 (uint64)"},      {"f", "f = 1.5 (float)"},
        {"s", "s = \"two words\" (text)"}, {"empty", "empty = \"\" (text)"}, {"secret", "secret = 9 (int32)"},
        {"build", "build = true (bool)"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A set with a name alone must print the same line as get.
        for (const char* command : {"get", "set"})
        {
            m_output.Clear();
            EXPECT_EQ(Run(fmt::format("/{} {}", command, row.name)), ExecuteResult::kQueued);
            EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{{kInfo, row.shown}}));
        }
    }

    m_output.Clear();
    EXPECT_EQ(Run("/get nosuch"), ExecuteResult::kQueued);
    EXPECT_EQ(Run("/set nosuch"), ExecuteResult::kQueued);
    // The argument count is checked before queueing, so these two are rejected, whereas the
    // unknown names above were queued and failed when run. Run empties the queue before it
    // returns, which keeps the errors in the order of the calls.
    EXPECT_EQ(Run("/get"), ExecuteResult::kRejected);
    EXPECT_EQ(Run("/get b c"), ExecuteResult::kRejected);
    EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{{kError, "Failed to find setting nosuch"},
                                                      {kError, "Failed to find setting nosuch"},
                                                      {kError, "Expected 1 arguments but got 0"},
                                                      {kError, "Expected 1 arguments but got 2"}}));
    // Looking changes nothing.
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueued);
}

TEST_F(NativesTest, QuotedValuesMayHoldBlanksOrBeEmpty)
{
    RegisterEveryKind(m_registry);
    struct Row
    {
        std::string line;
        std::string text;
    };
    // Surrounding quotes are removed while blanks and tabs between them stay, and "" still counts
    // as an argument. The name may be quoted too. A quote inside a word, as in it"s, is an
    // ordinary character.
    const std::vector<Row> rows = {
        {"/set s \"Ada Lovelace\"", "Ada Lovelace"},
        {"/set s \"  padded\ttab  \"", "  padded\ttab  "},
        {"/set s \"\"", ""},
        {"/set \"s\" plain", "plain"},
        {"/set s it\"s", "it\"s"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        m_output.Clear();
        Run(row.line);
        EXPECT_EQ(ValueText(*m_registry.FindSetting("s")), row.text);
        EXPECT_EQ(m_output.Texts(), std::vector<std::string>{"Set s to " + row.text});
    }

    m_output.Clear();
    // The quoted empty name counts as an argument, so the line passes the count check and the
    // handler answers with its usage. The check is for not rejected rather than kQueued because
    // the last row's set has raised the changed flag.
    EXPECT_NE(Run("/set \"\" value"), ExecuteResult::kRejected);
    EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{{kError, "set <varname> <state>"}}));
}

TEST_F(NativesTest, HiddenSettingsCanBeSet)
{
    m_registry.RegisterSetting<int32_t>("secret", "", 1, SettingBase::kHidden);
    // kHidden affects the help listing only; kLocked is the flag that refuses a set.
    Run("/set secret 5");
    EXPECT_EQ(m_registry.FindSetting("secret")->m_value.m_int, 5);
}

TEST_F(NativesTest, SetTakesANameAndAValueOrANameAlone)
{
    EXPECT_EQ(Run("/set"), ExecuteResult::kRejected);
    EXPECT_EQ(Run("/set a b c"), ExecuteResult::kRejected);
    // The message names the full count of 2 even though a name alone is accepted. No usage line
    // appears, since a rejected line never reaches the handler.
    EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{{kError, "Expected 2 arguments but got 0"},
                                                      {kError, "Expected 2 arguments but got 3"}}));
}

TEST_F(NativesTest, SetCalledWithAnEmptyNameShowsItsUsage)
{
    // Calls the handler directly, past parsing and queueing, with the two strings it takes: the
    // name first, then the value.
    ArgStack stack(2);
    stack.Push(std::string());
    stack.Push(std::string("true"));
    // Pushing moves the stack's position forward; without going back to the first holder the
    // handler would find nothing to pop.
    stack.Rewind();
    m_registry.FindCommand("set")->m_handler(stack);

    EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{{kError, "set <varname> <state>"}}));
    // The first line takes the pending change report, so the second must come back as plain
    // kQueued.
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueuedSettingsChanged);
    EXPECT_EQ(Run("/help"), ExecuteResult::kQueued);
}
} // namespace
} // namespace Console
