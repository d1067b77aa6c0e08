/*
 * Exercises a console registry from the typed line to the handler: TryExecuteCommand checks,
 * converts and queues a line, and ProcessQueuedCommand later runs one queued entry. The fixture's
 * handlers write what they popped to m_calls and LogCapture records the messages, so the tests
 * compare both with exact lists. Other tests build their own registries to check pending items,
 * ownership, failed allocations and a missing logger. Commands and settings built outside a
 * registry wait in static pending lists for the next registry, so a PendingItemsScope has to start
 * before a test's registries and outlive them.
 */
#include <console/ConsoleRegistry.h>

#include <ConsoleTestSupport.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Testing/CountingAllocator.h>
#include <Kestrel/Testing/LogCapture.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Console
{
namespace
{
using namespace std::string_literals;
using Kestrel::Testing::CountingAllocator;
using Kestrel::Testing::LogCapture;
using Kestrel::Testing::LogLine;
using Testing::kOutputLogger;

// Copies the names out so that a list can be compared by text and order, and a failed check prints
// names instead of pointers.
std::vector<std::string> NamesOf(const Kestrel::Vector<CommandBase*>& aCommands)
{
    std::vector<std::string> names;
    for (const CommandBase* command : aCommands)
        names.emplace_back(command->m_name);
    return names;
}

std::vector<std::string> NamesOf(const Kestrel::Vector<SettingBase*>& aSettings)
{
    std::vector<std::string> names;
    for (const SettingBase* setting : aSettings)
        names.emplace_back(setting->m_name);
    return names;
}

// A registry with a numeric, a two-boolean and a text command whose handlers note what
// they received, plus one command whose declared type cannot be converted.
class RegistryTest : public testing::Test
{
protected:
    // m_registry is already built when this body runs, so the built-ins help, set and get hold
    // positions 0 to 2 and test0 lands at 3. Tests that compare the full list or index into it
    // depend on this order.
    RegistryTest()
    {
        // The command declares int, but a numeric argument arrives on the stack as int64_t.
        // Popping another integer type throws std::bad_any_cast, as the "narrow" command in a
        // later test shows.
        m_registry.RegisterCommand<int>("test0", "desc", [this](ArgStack& stack) {
            m_calls.push_back(fmt::format("test0 {}", stack.Pop<int64_t>()));
        });
        // Arguments pop in the order they were typed. The two pops are separate statements because
        // C++ leaves the evaluation order of function arguments open, so popping inside the
        // fmt::format call could swap them.
        m_registry.RegisterCommand<bool, bool>("name", "description", [this](ArgStack& stack) {
            const bool first = stack.Pop<bool>();
            const bool second = stack.Pop<bool>();
            m_calls.push_back(fmt::format("name {} {}", first, second));
        });
        m_registry.RegisterCommand<std::string>(
            "echo", "", [this](ArgStack& stack) { m_calls.push_back("echo " + stack.Pop<std::string>()); });
        // The argument count is 1, so "/odd 1" passes the count check and reaches the conversion,
        // which has no rule for kEnd and refuses the line.
        m_registry.RegisterCommand(Kestrel::MakeUnique<CommandBase>("odd", "", 1, kUnconvertible, [](ArgStack&) {}));
    }

    // Static storage keeps the array alive for as long as any command that refers to it.
    static constexpr ArgType kUnconvertible[] = {ArgType::kEnd};

    // Member order matters here. The pending lists are emptied before the registry is built, the
    // capture exists before the registry looks for its logger, and m_calls outlives the registry
    // whose handlers write to it.
    Testing::PendingItemsScope m_pending;
    LogCapture m_output{kOutputLogger};
    std::vector<std::string> m_calls;
    ConsoleRegistry m_registry{kOutputLogger};
};

// The message shows which stage refused the line. An unregistered name with broken UTF-8 gives the
// parse message and not "Unknown command", so the text is checked before the name is looked up.
TEST_F(RegistryTest, RejectsEachMalformedLineWithItsMessage)
{
    struct Row
    {
        std::string line;
        std::string message;
    };
    // Some rows sit on a boundary. "/x" is still too short to be a command, while the three
    // characters of /"" get as far as the lookup. E2 28 A1 is broken UTF-8 because 28 is no
    // continuation byte, and ED A0 80 encodes a surrogate. 9223372036854775808 is one more than
    // int64_t can hold. Rows with an embedded zero need the s suffix, since a plain literal would
    // be cut at the zero when it becomes a std::string.
    const std::vector<Row> rows = {
        {"", "Commands must begin with /"},
        {"/x", "Commands must begin with /"},
        {"test0 7", "Commands must begin with /"},
        {" /test0 7", "Commands must begin with /"},
        {"/   ", "Failed to parse line"},
        {"/\t\t\t", "Failed to parse line"},
        {"/\0help"s, "Failed to parse line"},
        {"/test \xE2\x28\xA1", "Failed to parse line"},
        {"/test0 \xED\xA0\x80", "Failed to parse line"},
        {"/HELP", "Unknown command. Type /help for help."},
        {"/Test0 7", "Unknown command. Type /help for help."},
        {"/nosuch 1", "Unknown command. Type /help for help."},
        {"/help now", "Expected 0 arguments but got 1"},
        {"/test0", "Expected 1 arguments but got 0"},
        {"/test0 10 10 10", "Expected 1 arguments but got 3"},
        {"/name true", "Expected 2 arguments but got 1"},
        {"/test0 true", "Expected argument of type numeric"},
        {"/test0 -1", "Expected argument of type numeric"},
        {"/test0 1e5", "Expected argument of type numeric"},
        {"/test0 +1", "Expected argument of type numeric"},
        {"/test0 7,5", "Expected argument of type numeric"},
        {"/test0 .", "Malformed numeric argument"},
        {"/test0 .5", "Malformed numeric argument"},
        {"/test0 99999999999999999999", "Malformed numeric argument"},
        {"/test0 9223372036854775808", "Malformed numeric argument"},
        {"/name True false", "Expected boolean argument"},
        {"/name true yes", "Expected boolean argument"},
        {"/name 2 0", "Expected boolean argument"},
        {"/odd 1", "Couldn't handle value type"},
        {"/echo \"open", "Failed to parse line: a double quote is not closed"},
        {"/echo \"", "Failed to parse line: a double quote is not closed"},
        {"/echo \"a\" \"b", "Failed to parse line: a double quote is not closed"},
        {"/echo \"a\"b", "Failed to parse line: a closing double quote must end its argument"},
        {"/echo \"a\0\""s, "Failed to parse line: a double quote is not closed"},
        {"/echo \"a b\" c", "Expected 1 arguments but got 2"},
        {"/\"\"", "Unknown command. Type /help for help."},
        {"/\"test \xE2\x28\xA1\"", "Failed to parse line"},
    };

    for (const Row& row : rows)
    {
        // PrintToString escapes control and zero bytes, so a failing row can be recognised in the
        // trace.
        SCOPED_TRACE(testing::PrintToString(row.line));
        // Without this the messages of earlier rows would still be in the comparison below.
        m_output.Clear();
        EXPECT_EQ(m_registry.TryExecuteCommand(row.line), ExecuteResult::kRejected);
        // Comparing the whole list also fails on a second message or on another log level.
        EXPECT_EQ(m_output.Lines(), (std::vector<LogLine>{{spdlog::level::err, row.message}}));
    }

    // Nothing was queued, and the pending settings report is still there for the first accepted line.
    EXPECT_FALSE(m_registry.ProcessQueuedCommand());
    EXPECT_TRUE(m_calls.empty());
    EXPECT_EQ(m_registry.TryExecuteCommand("/test0 1"), ExecuteResult::kQueuedSettingsChanged);
}

// Sends each line through both halves, queueing and running, and compares what the handler popped.
// Words such as TRUE and 1 reach it as bool, and numbers as integers.
TEST_F(RegistryTest, QueuesWellFormedLinesWithConvertedArguments)
{
    struct Row
    {
        std::string line;
        std::string call;
    };
    // A fraction is dropped and not rounded: "1.9" gives 1. "1..2" also gives 1, because
    // conversion ends at the first dot. A double quote groups text only where an argument starts,
    // so it"s keeps its quote as an ordinary character. A zero byte ends the line, and what
    // follows it is ignored.
    const std::vector<Row> rows = {
        {"/name true false", "name true false"},
        {"/name TRUE FALSE", "name true false"},
        {"/name 1 0", "name true false"},
        {"/name false true", "name false true"},
        {"/name   true \t false", "name true false"},
        {"/name true false \r\n", "name true false"},
        {"/name true false\0 ignored after the zero"s, "name true false"},
        {"/test0 7", "test0 7"},
        {"/test0 007", "test0 7"},
        {"/test0 1.9", "test0 1"},
        {"/test0 10.00", "test0 10"},
        {"/test0 1..2", "test0 1"},
        {"/test0 9223372036854775807", "test0 9223372036854775807"},
        {"/echo \xC3\xA9t\xC3\xA9", "echo \xC3\xA9t\xC3\xA9"},
        {"/echo -1", "echo -1"},
        {"/echo \"hello world\"", "echo hello world"},
        {"/echo \"  two  blanks\ttab  \"", "echo   two  blanks\ttab  "},
        {"/echo \"\"", "echo "},
        {"/echo \"quoted\"\t ", "echo quoted"},
        {"/echo it\"s", "echo it\"s"},
        {"/echo a\"b\"c", "echo a\"b\"c"},
        {"/\"echo\" \"x\"", "echo x"},
        {"/name \"true\" \"0\"", "name true false"},
        {"/test0 \"12\"", "test0 12"},
        {"/echo \"\xC3\xA9 t\xC3\xA9\"", "echo \xC3\xA9 t\xC3\xA9"},
    };

    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::PrintToString(row.line));
        m_calls.clear();
        // The first row returns kQueuedSettingsChanged and later ones kQueued, so the check is
        // just that the line was not refused.
        EXPECT_NE(m_registry.TryExecuteCommand(row.line), ExecuteResult::kRejected);
        // Running the command at once keeps the queue from filling. It holds four entries, and a
        // fifth line would block this single thread for good.
        EXPECT_TRUE(m_registry.ProcessQueuedCommand());
        EXPECT_EQ(m_calls, std::vector<std::string>{row.call});
    }
    EXPECT_TRUE(m_output.Lines().empty());
}

// A new registry starts with a settings change to report. The rejected "/bad" does not use it up;
// the first queued line does, and from then on lines return plain kQueued.
TEST_F(RegistryTest, OnlyTheFirstAcceptedLineReportsTheInitialSettingsChange)
{
    EXPECT_EQ(m_registry.TryExecuteCommand("/bad"), ExecuteResult::kRejected);
    EXPECT_EQ(m_registry.TryExecuteCommand("/test0 1"), ExecuteResult::kQueuedSettingsChanged);
    EXPECT_EQ(m_registry.TryExecuteCommand("/test0 2"), ExecuteResult::kQueued);
    EXPECT_EQ(m_registry.TryExecuteCommand("/test0 3"), ExecuteResult::kQueued);
}

// Queues four commands, which is as many as fit without another thread to take them, then drains
// them one call at a time. False from ProcessQueuedCommand means the queue was empty.
TEST_F(RegistryTest, RunsOneQueuedCommandPerCallInLineOrder)
{
    // Captures the default logger. It starts after the fixture has built its registry, so the two
    // messages logged during construction are not in it.
    LogCapture log;
    EXPECT_FALSE(m_registry.ProcessQueuedCommand());

    m_registry.TryExecuteCommand("/test0 1");
    m_registry.TryExecuteCommand("/echo two");
    m_registry.TryExecuteCommand("/name 1 1");
    m_registry.TryExecuteCommand("/test0 4");

    EXPECT_TRUE(m_registry.ProcessQueuedCommand());
    // Checked after a single call, to show that one call does not drain the queue.
    EXPECT_EQ(m_calls, std::vector<std::string>{"test0 1"});
    EXPECT_TRUE(m_registry.ProcessQueuedCommand());
    EXPECT_TRUE(m_registry.ProcessQueuedCommand());
    EXPECT_TRUE(m_registry.ProcessQueuedCommand());
    EXPECT_FALSE(m_registry.ProcessQueuedCommand());
    EXPECT_EQ(m_calls, (std::vector<std::string>{"test0 1", "echo two", "name true true", "test0 4"}));

    EXPECT_TRUE(m_output.Lines().empty());
    EXPECT_TRUE(log.Lines().empty());
}

// The test thread is the producer and fills the four slots before the consumer starts. The fifth
// push can then finish only once the consumer has taken a command.
TEST_F(RegistryTest, FifthLineWaitsUntilAnotherThreadTakesACommand)
{
    for (int i = 1; i <= 4; ++i)
        m_registry.TryExecuteCommand(fmt::format("/test0 {}", i));

    std::atomic<bool> pushingFifth{false};
    std::atomic<bool> fifthReturned{false};
    // A plain bool is enough: the consumer writes it, and the test thread reads it after join,
    // which orders the two accesses. The same holds for m_calls, which the handlers fill on the
    // consumer thread.
    bool fifthWasWaiting = false;
    std::thread consumer([&] {
        while (!pushingFifth)
            std::this_thread::yield();
        // However far the producer got, all four slots are still full.
        constexpr int kChances = 100;
        // Gives a push that wrongly did not wait time to return, so that fifthReturned would be
        // seen as true. A correct queue passes with any timing, because nothing has been taken
        // yet.
        for (int i = 0; i < kChances; ++i)
            std::this_thread::yield();
        fifthWasWaiting = !fifthReturned;

        size_t processed = 0;
        // Counts successful calls only. The queue may look empty for a moment before the fifth
        // command arrives, and ProcessQueuedCommand then returns false without waiting.
        while (processed < 5)
        {
            if (m_registry.ProcessQueuedCommand())
                ++processed;
        }
    });

    // Set before the push, because the consumer removes nothing until it sees this flag. Setting
    // it afterwards would leave both threads waiting for each other.
    pushingFifth = true;
    const ExecuteResult fifth = m_registry.TryExecuteCommand("/test0 5");
    fifthReturned = true;
    consumer.join();

    // Plain kQueued, since the first of the four earlier lines already took the initial settings
    // report.
    EXPECT_EQ(fifth, ExecuteResult::kQueued);
    EXPECT_TRUE(fifthWasWaiting);
    EXPECT_EQ(m_calls, (std::vector<std::string>{"test0 1", "test0 2", "test0 3", "test0 4", "test0 5"}));
}

// A throwing command must leave the queue before its exception reaches the caller. If it stayed at
// the head, the later calls would meet the same exception again and "/test0 3" would never run.
TEST_F(RegistryTest, HandlerErrorsReachTheCallerAndTheQueueGoesOn)
{
    m_registry.RegisterCommand<int>("narrow", "", [](ArgStack& stack) { stack.Pop<int>(); });
    // An empty handler is accepted at registration and when the line is queued. It fails only when
    // it is called, with std::bad_function_call.
    m_registry.RegisterCommand(Kestrel::MakeUnique<Command<>>("empty", "", CommandBase::Handler()));

    m_registry.TryExecuteCommand("/narrow 7");
    m_registry.TryExecuteCommand("/empty");
    m_registry.TryExecuteCommand("/test0 3");

    EXPECT_THROW(m_registry.ProcessQueuedCommand(), std::bad_any_cast);
    EXPECT_THROW(m_registry.ProcessQueuedCommand(), std::bad_function_call);
    EXPECT_TRUE(m_registry.ProcessQueuedCommand());
    EXPECT_EQ(m_calls, std::vector<std::string>{"test0 3"});
}

// Duplicate names are accepted and both items stay listed, but a lookup returns the one registered
// first.
TEST_F(RegistryTest, LookupsAreExactAndTheFirstOfANameWins)
{
    m_registry.RegisterCommand<>("echo", "second echo", [](ArgStack&) {});
    m_registry.RegisterSetting<int32_t>("volume", "first", 1);
    m_registry.RegisterSetting<int32_t>("volume", "second", 2);

    EXPECT_EQ(NamesOf(m_registry.GetCommands()),
              (std::vector<std::string>{"help", "set", "get", "test0", "name", "echo", "odd", "echo"}));
    // Position 5 is the fixture's echo, after help, set, get, test0 and name. The second echo is
    // at 7.
    EXPECT_EQ(m_registry.FindCommand("echo"), m_registry.GetCommands()[5]);
    EXPECT_EQ(m_registry.FindCommand("ECHO"), nullptr);
    // A shorter and a longer spelling guard against comparing just a prefix.
    EXPECT_EQ(m_registry.FindCommand("ech"), nullptr);
    EXPECT_EQ(m_registry.FindCommand("echoo"), nullptr);
    EXPECT_STREQ(m_registry.FindSetting("volume")->m_description, "first");
    EXPECT_EQ(m_registry.FindSetting("Volume"), nullptr);
}

TEST(ConsoleRegistry, BindsPendingItemsNewestFirstBeforeTheBuiltIns)
{
    Testing::PendingItemsScope pending;
    LogCapture output(kOutputLogger);
    // Building an item puts it at the head of its pending list, so "newer" comes out before
    // "older". The items are declared before the registry and therefore outlive it.
    Command<> older("older", "", [](ArgStack&) {});
    Command<> newer("newer", "", [](ArgStack&) {});
    Setting<bool> first("first", "", false);
    Setting<bool> second("second", "", false);

    LogCapture log;
    ConsoleRegistry registry(kOutputLogger);

    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{spdlog::level::info, "ConsoleRegistry::BindStaticItems()"},
                                                 {spdlog::level::info, "ConsoleRegistry::RegisterNatives()"}}));
    EXPECT_EQ(NamesOf(registry.GetCommands()), (std::vector<std::string>{"newer", "older", "help", "set", "get"}));
    EXPECT_EQ(NamesOf(registry.GetSettings()), (std::vector<std::string>{"second", "first"}));
    // Binding empties the static lists and clears each item's m_next, so a later registry cannot
    // reach these items again.
    EXPECT_EQ(CommandBase::s_pendingCommands, nullptr);
    EXPECT_EQ(SettingBase::s_pendingSettings, nullptr);
    EXPECT_EQ(newer.m_next, nullptr);
    EXPECT_EQ(second.m_next, nullptr);
}

// An item created through RegisterCommand or RegisterSetting must not stay in the pending lists.
// Otherwise another registry would bind an item it does not own, and after the first registry is
// gone the pointer would dangle.
TEST(ConsoleRegistry, ItemsItOwnsAreNeverBoundByAnotherRegistry)
{
    Testing::PendingItemsScope pending;
    LogCapture output(kOutputLogger);
    {
        ConsoleRegistry first(kOutputLogger);
        first.RegisterCommand<>("mine", "", [](ArgStack&) {});
        first.RegisterSetting<bool>("flag", "", true);
        first.RegisterSetting("label", "", "text");
        EXPECT_EQ(CommandBase::s_pendingCommands, nullptr);
        EXPECT_EQ(SettingBase::s_pendingSettings, nullptr);

        // Built while the first registry still lives; "later" below covers the time after its
        // destruction.
        const ConsoleRegistry alongside(kOutputLogger);
        EXPECT_EQ(NamesOf(alongside.GetCommands()), (std::vector<std::string>{"help", "set", "get"}));
        EXPECT_TRUE(alongside.GetSettings().empty());
    }

    const ConsoleRegistry later(kOutputLogger);
    EXPECT_EQ(NamesOf(later.GetCommands()), (std::vector<std::string>{"help", "set", "get"}));
    EXPECT_TRUE(later.GetSettings().empty());
}

TEST(ConsoleRegistry, DestructionDropsQueuedCommandsWithoutRunningThem)
{
    Testing::PendingItemsScope pending;
    LogCapture output(kOutputLogger);
    // Declared outside the inner block because the handler refers to it and the count is read
    // after the registry is gone.
    int runs = 0;
    {
        ConsoleRegistry registry(kOutputLogger);
        registry.RegisterCommand<std::string>("keep", "", [&runs](ArgStack&) { ++runs; });
        // Arguments long enough to own heap storage, which must be released with the registry.
        EXPECT_NE(registry.TryExecuteCommand("/keep " + std::string(80, 'a')), ExecuteResult::kRejected);
        EXPECT_NE(registry.TryExecuteCommand("/keep " + std::string(80, 'b')), ExecuteResult::kRejected);
    }
    EXPECT_EQ(runs, 0);
}

// Follows the memory of a setting's text through registration, replacement and destruction, using
// an allocator that tracks its live blocks.
TEST(ConsoleRegistry, OwnedTextSettingsReleaseTheirText)
{
    Testing::PendingItemsScope pending;
    LogCapture output(kOutputLogger);
    Kestrel::Testing::CountingAllocator counting;
    {
        ConsoleRegistry registry(kOutputLogger);
        {
            // The text takes the current allocator; the registry's own storage does not.
            Kestrel::ScopedAllocator scope(counting);
            registry.RegisterSetting("label", "", std::string(100, 'a').c_str());
        }
        // The allocator scope has ended here, yet the new text must still come from the counting
        // allocator. One live block after the command means the 300-character text is held there
        // and the first 100-character block was returned.
        registry.TryExecuteCommand("/set label " + std::string(300, 'b'));
        registry.ProcessQueuedCommand();
        EXPECT_EQ(registry.FindSetting("label")->m_size, 300u);
        EXPECT_EQ(counting.m_live.size(), 1u);
    }
    EXPECT_TRUE(counting.m_live.empty());
}

// Each registration may need both of an item's lists to grow. When only the first can, the
// registration fails as a whole: no list may keep an item that was freed on the way out.
TEST(ConsoleRegistry, RegistrationThatRunsOutOfMemoryListsNoFreedItem)
{
    // Forty registrations make the lists grow several times. The names are kept in a vector so
    // that the pointers passed to the registry stay valid throughout.
    Testing::PendingItemsScope pending;
    LogCapture output(kOutputLogger);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("item" + std::to_string(i));

    // A live command holds a copy of the token; a live text setting holds a block of texts.
    const auto token = std::make_shared<int>();
    CountingAllocator texts;
    const std::string longText(100, 't');
    struct Kind
    {
        const char* name;
        std::function<void(ConsoleRegistry&, const char*)> add;
        std::function<size_t(const ConsoleRegistry&)> listed;
        std::function<size_t()> live;
    };
    // Each kind pairs the number of listed items with an independent count of live ones. The
    // commands subtract the three built-ins, and the token's use count includes the local token
    // itself, hence the minus one.
    const std::vector<Kind> kinds = {
        {"commands",
         [&](ConsoleRegistry& registry, const char* name) {
             registry.RegisterCommand<>(name, "", [token](ArgStack&) {});
         },
         [](const ConsoleRegistry& registry) { return registry.GetCommands().size() - 3; },
         [&] { return size_t(token.use_count() - 1); }},
        {"settings",
         [&](ConsoleRegistry& registry, const char* name) {
             // The text comes from its own allocator, so it does not use up the budget meant for
             // the lists.
             Kestrel::ScopedAllocator scope(texts);
             registry.RegisterSetting(name, "", longText.c_str());
         },
         [](const ConsoleRegistry& registry) { return registry.GetSettings().size(); },
         [&] { return texts.m_live.size(); }},
    };

    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        CountingAllocator lists;
        // An optional lets the registry be built inside the allocator scope below and still live
        // beyond it. It is declared after "lists", so it is destroyed first and can return its
        // storage.
        std::optional<ConsoleRegistry> registry;
        {
            Kestrel::ScopedAllocator scope(lists);
            registry.emplace(kOutputLogger);
        }

        size_t refused = 0;
        for (const std::string& name : names)
        {
            // Enough for one of the two lists to grow, not for both.
            lists.m_budget = 1;
            try
            {
                kind.add(*registry, name.c_str());
            }
            catch (const std::bad_alloc&)
            {
                ++refused;
            }
            // Lifted again before the checks, so that only the registration itself runs short of
            // memory.
            lists.m_budget = CountingAllocator::kUnlimited;
            // More listed than live items would mean a freed item is still in a list; fewer would
            // mean an unlisted item was never released.
            ASSERT_EQ(kind.listed(*registry), kind.live()) << "after " << name;
        }
        // Shows that the budget really stopped at least one registration. Without this the loop
        // could pass without testing a failure.
        EXPECT_GT(refused, 0u);
        EXPECT_EQ(registry->FindCommand("none"), nullptr);
        EXPECT_EQ(registry->FindSetting("none"), nullptr);
    }
}

// A text setting whose text cannot be stored was never built: it must not be pending for
// the next registry, and its storage goes back.
TEST(ConsoleRegistry, TextSettingThatCannotStoreItsTextIsNeitherRegisteredNorPending)
{
    Testing::PendingItemsScope pending;
    LogCapture output(kOutputLogger);
    ConsoleRegistry registry(kOutputLogger);
    CountingAllocator refusing;
    refusing.m_refuse = true;
    {
        Kestrel::ScopedAllocator scope(refusing);
        EXPECT_THROW(registry.RegisterSetting("label", "", std::string(100, 'a').c_str()), std::bad_alloc);
    }
    EXPECT_EQ(SettingBase::s_pendingSettings, nullptr);
    EXPECT_TRUE(registry.GetSettings().empty());

    // A setting left in the pending list would be bound here and show up in its settings.
    const ConsoleRegistry later(kOutputLogger);
    EXPECT_TRUE(later.GetSettings().empty());
}

// A missing output logger is reported as a critical message, but construction goes on and the
// registry stays usable.
TEST(ConsoleRegistry, WithoutItsLoggerUserMessagesGoToTheDefaultLogger)
{
    Testing::PendingItemsScope pending;
    LogCapture log;
    ConsoleRegistry registry("NoSuchLogger");

    EXPECT_EQ(log.Texts(spdlog::level::critical),
              std::vector<std::string>{"Assertion failed (m_out.get()): Output logger not found"});

    // Removes the messages logged during construction, so that front() is the rejection of the
    // line without a slash.
    log.Clear();
    EXPECT_EQ(registry.TryExecuteCommand("help"), ExecuteResult::kRejected);
    EXPECT_EQ(registry.TryExecuteCommand("/help"), ExecuteResult::kQueuedSettingsChanged);
    EXPECT_TRUE(registry.ProcessQueuedCommand());
    const std::vector<std::string> texts = log.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Commands must begin with /");
    // The listing printed by /help ends with the settings, of which this registry has none.
    EXPECT_EQ(texts.back(), "<------Variables-(0)--->");
}
} // namespace
} // namespace Console
