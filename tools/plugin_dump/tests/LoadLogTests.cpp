/*
 * Checks how logged lines are grouped into kinds, with numbers and plugin names replaced by
 * placeholders. LogKindText is tried alone on single lines; LogTally is then fed through Add and
 * asked for its Kinds, and the list of names is handed over only at that later point. The last
 * test goes past the tally's limit and checks that no line is lost from the total.
 */
#include <plugin_dump/LoadLog.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using PluginDump::LogKind;
using PluginDump::LogKindText;
using PluginDump::LogTally;

TEST(DumpLoadLog, KindsLeaveOutNumbersAndNames)
{
    // A.esm is also the tail of AA.esm and comes before it in the list, and My Mod.esp holds a
    // space. A whole name has to match: replacing A.esm inside AA.esm would leave "A*".
    const std::vector<std::string_view> names = {"My Mod.esp", "A.esm", "AA.esm"};
    const struct
    {
        const char* line;
        const char* kind;
    } cases[] = {
        {"Form id prefix not found: 1F", "Form id prefix not found: #"},
        {"Form id prefix not found: FF", "Form id prefix not found: #"},
        {"Plugin My Mod.esp: group at offset 0x1C has size 4, below its header's 24; the rest of the file is skipped.",
         "Plugin *: group at offset # has size #, below its header's #; the rest of the file is skipped."},
        {"Plugin AA.esm is not loaded: its master A.esm is listed after it.",
         "Plugin * is not loaded: its master * is listed after it."},
        // A name the load order does not list, by its ending.
        {"Plugin A.esm: masters not in the load order, read at index 0: Gone.ESM, Other.esl",
         "Plugin *: masters not in the load order, read at index #: *, *"},
        {"Compressed record NPC_ 00013480 declares 9 bytes", "Compressed record NPC_ # declares # bytes"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(LogKindText(test.line, names), test.kind) << test.line;
}

TEST(DumpLoadLog, CountsLinesByKindInTheOrderTheyCame)
{
    LogTally tally;
    tally.Add(spdlog::level::warn, "Form id prefix not found: 1F");
    tally.Add(spdlog::level::err, "Path to plugin file not found: B.esp");
    tally.Add(spdlog::level::warn, "Form id prefix not found: 2A");
    tally.Add(spdlog::level::err, "Form id prefix not found: 2A");
    tally.Add(spdlog::level::err, "Path to plugin file not found: Some Name");

    // Two names the load order lists make one kind; without them, two.
    const std::vector<LogKind> kinds = tally.Kinds({"B.esp", "Some Name"});
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[0].m_first, "Form id prefix not found: 1F");
    EXPECT_EQ(kinds[0].m_lines, 2u);
    EXPECT_EQ(kinds[1].m_first, "Path to plugin file not found: B.esp");
    EXPECT_EQ(kinds[1].m_lines, 2u);
    // The level is part of a kind: the text has the same form as in kinds[0], but that one was
    // logged as a warning.
    EXPECT_EQ(kinds[2].m_level, spdlog::level::err);
    EXPECT_EQ(kinds[2].m_lines, 1u);
    // B.esp is still recognised by its ending while Some Name stays as text, so 3 kinds become 4.
    EXPECT_EQ(tally.Kinds({}).size(), 4u);
    EXPECT_EQ(tally.GetLines(), 5u);
}

// However many kinds a hostile file makes the loader log, the tally keeps a bounded
// number and counts the rest.
TEST(DumpLoadLog, KindsPastTheLimitAreCountedAsOne)
{
    LogTally tally;
    // Letters tell the messages apart because digits would become # and merge them. i = 1 gives
    // "bb" and i = 27 gives "bbz".
    for (size_t i = 0; i < LogTally::kMaxKinds + 10; ++i)
        tally.Add(spdlog::level::err,
                  "message " + std::string(1 + i % 26, char('a' + i % 26)) + std::string(i / 26, 'z'));

    const std::vector<LogKind> kinds = tally.Kinds({});
    ASSERT_EQ(kinds.size(), LogTally::kMaxKinds + 1);
    EXPECT_EQ(kinds.back().m_lines, 10u);
    EXPECT_EQ(tally.GetLines(), LogTally::kMaxKinds + 10);
}
