/*
 * Checks commands and settings on their own, without a registry: how template arguments or a value
 * fix an item's type data, how new items link themselves into the static pending lists, and how
 * settings take or refuse new values. Each test opens a PendingItemsScope before it builds an
 * item, because construction alone already changes those lists.
 */
#include <console/Command.h>
#include <console/Setting.h>

#include <ConsoleTestSupport.h>

#include <Kestrel/Testing/LogCapture.h>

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

// Copies the argument types out before the command goes away. It takes m_argCount + 1 entries to
// include the closing kEnd, so a command without arguments gives a list of one.
template <class... Ts> std::vector<ArgType> TypeList()
{
    Command<Ts...> command("c", "", [](ArgStack&) {});
    EXPECT_EQ(command.m_argCount, sizeof...(Ts));
    return std::vector<ArgType>(command.m_argTypes, command.m_argTypes + command.m_argCount + 1);
}

TEST(ConsoleItems, CommandsListTheirArgumentTypesClosedByEnd)
{
    Testing::PendingItemsScope pending;
    EXPECT_EQ(TypeList<>(), (std::vector{ArgType::kEnd}));
    EXPECT_EQ((TypeList<bool, bool>()), (std::vector{ArgType::kBoolean, ArgType::kBoolean, ArgType::kEnd}));
    EXPECT_EQ(TypeList<int>(), (std::vector{ArgType::kNumeric, ArgType::kEnd}));
    EXPECT_EQ((TypeList<std::string, std::string>()), (std::vector{ArgType::kString, ArgType::kString, ArgType::kEnd}));
    // Width and sign do not show in the list: int64_t and uint8_t both appear as kNumeric.
    EXPECT_EQ((TypeList<int64_t, uint8_t, bool, std::string>()),
              (std::vector{ArgType::kNumeric, ArgType::kNumeric, ArgType::kBoolean, ArgType::kString, ArgType::kEnd}));
}

TEST(ConsoleItems, ItemsAnnounceThemselvesNewestFirst)
{
    Testing::PendingItemsScope pending;
    Command<> older("older", "", [](ArgStack&) {});
    Command<> newer("newer", "", [](ArgStack&) {});
    // Each new item becomes the head and points to the one before it. The oldest must end in null,
    // so the list has to be empty when the test starts building.
    EXPECT_EQ(CommandBase::s_pendingCommands, &newer);
    EXPECT_EQ(newer.m_next, &older);
    EXPECT_EQ(older.m_next, nullptr);

    Setting<bool> first("first", "", true);
    Setting<const char*> second("second", "", "text");
    EXPECT_EQ(SettingBase::s_pendingSettings, &second);
    EXPECT_EQ(second.m_next, &first);
    EXPECT_EQ(first.m_next, nullptr);
}

TEST(ConsoleItems, SettingsTakeTheirTypeAndSizeFromTheValue)
{
    Testing::PendingItemsScope pending;
    // Hidden and locked are separate bits that combine to the 3 expected below; leaving the flags
    // out, as int32 does, gives 0.
    const Setting<bool> boolean("b", "", true, SettingBase::kHidden | SettingBase::kLocked);
    const Setting<int32_t> int32("i", "", -5);
    const Setting<int64_t> int64("i64", "", INT64_MIN);
    const Setting<uint32_t> uint32("u", "", UINT32_MAX);
    const Setting<uint64_t> uint64("u64", "", UINT64_MAX);
    const Setting<float> real("f", "desc", 0.25f);
    const Setting<const char*> text("s", "", "abc");

    EXPECT_EQ(boolean.m_type, Type::kBoolean);
    EXPECT_EQ(boolean.m_size, 1u);
    EXPECT_EQ(boolean.m_flags, 3u);
    EXPECT_TRUE(boolean.Get());
    EXPECT_EQ(int32.m_type, Type::kInt);
    EXPECT_EQ(int32.m_size, 4u);
    EXPECT_EQ(int32.m_flags, 0u);
    EXPECT_EQ(int32.Get(), -5);
    EXPECT_EQ(int64.m_type, Type::kInt64);
    EXPECT_EQ(int64.m_size, 8u);
    EXPECT_EQ(int64.Get(), INT64_MIN);
    EXPECT_EQ(uint32.m_type, Type::kUInt);
    EXPECT_EQ(uint32.m_size, 4u);
    EXPECT_EQ(uint32.Get(), UINT32_MAX);
    EXPECT_EQ(uint64.m_type, Type::kUInt64);
    EXPECT_EQ(uint64.m_size, 8u);
    EXPECT_EQ(uint64.Get(), UINT64_MAX);
    EXPECT_EQ(real.m_type, Type::kFloat);
    EXPECT_EQ(real.m_size, 4u);
    EXPECT_EQ(real.Get(), 0.25f);
    EXPECT_STREQ(real.m_description, "desc");
    EXPECT_EQ(text.m_type, Type::kString);
    // For text the size counts characters without the terminating null, so "abc" gives 3.
    EXPECT_EQ(text.m_size, 3u);
    EXPECT_STREQ(text.Get(), "abc");
    EXPECT_STREQ(text.GetString(), "abc");
}

TEST(ConsoleItems, TextSettingsFollowEveryNewText)
{
    Testing::PendingItemsScope pending;
    Setting<const char*> text("s", "", "ab");
    // Growing from 2 to 300 characters needs a larger buffer, so m_value.m_string has to be
    // pointed at the storage again; the pointer comparison below would catch a stale address.
    const std::string longer(300, 'y');

    text.AssignText(longer);
    EXPECT_EQ(text.m_size, longer.size());
    EXPECT_EQ(text.m_value.m_string, text.m_storage.c_str());
    EXPECT_EQ(std::string(text.GetString()), longer);

    text.AssignText("z");
    EXPECT_EQ(text.m_size, 1u);
    EXPECT_STREQ(text.GetString(), "z");

    const Setting<const char*> fromNull("n", "", nullptr);
    EXPECT_EQ(fromNull.m_size, 0u);
    EXPECT_STREQ(fromNull.GetString(), "");
}

TEST(ConsoleItems, GetStringOfAnotherKindReportsAnAssertion)
{
    Testing::PendingItemsScope pending;
    const Setting<int32_t> number("n", "", 3);
    const Setting<const char*> text("t", "", "fine");

    LogCapture capture;
    EXPECT_STREQ(text.GetString(), "fine");
    EXPECT_TRUE(capture.Lines().empty());

    // The wrong kind still gets an empty string back after the assertion is logged. The expected
    // line quotes the condition itself, so rewording that condition breaks this test.
    EXPECT_STREQ(number.GetString(), "");
    EXPECT_EQ(capture.Lines(), (std::vector<LogLine>{{spdlog::level::critical,
                                                      "Assertion failed (type == Type::kString): Must be a string"}}));
}

TEST(ConsoleItems, AssigningTextOrNumbersToTheWrongKindChangesNothing)
{
    Testing::PendingItemsScope pending;
    Setting<int32_t> number("n", "", 3);
    Setting<const char*> text("t", "", "fine");
    Setting<bool> boolean("b", "", true);

    // "9" and "0" are readable numbers, so it is the setting's kind that refuses them here, not
    // the parsing.
    number.AssignText("9");
    EXPECT_EQ(number.Get(), 3);
    EXPECT_FALSE(text.AssignNumber("9"));
    EXPECT_STREQ(text.Get(), "fine");
    EXPECT_FALSE(boolean.AssignNumber("0"));
    EXPECT_TRUE(boolean.Get());
}
} // namespace
} // namespace Console
