/*
 * Checks the progress text, first by driving a ProgressMeter on a string stream and then through
 * whole dump runs. A meter is started, updated as files are read and finished with a summary; each
 * update returns to the start of the line and overwrites it, so the exact bytes matter, including
 * padding. The last test checks that this text goes to the error stream on request and leaves the
 * JSON output unchanged.
 */
#include "DumpTestSupport.h"

#include <plugin_dump/JsonText.h>
#include <plugin_dump/Options.h>
#include <plugin_dump/Progress.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

using PluginDump::ByteCountText;
using PluginDump::ProgressMeter;

TEST(DumpProgress, RewritesOneLineThenSummarises)
{
    std::ostringstream out;
    ProgressMeter meter(out);

    meter.Start("data");
    meter.Update(1, 3, 512);
    meter.Update(2, 3, 1536); // two characters shorter: blanked
    meter.Update(3, 3, 3 * 1024 * 1024);
    meter.Finish(3, 49);

    // No newline is written between updates; Finish supplies it before the summary. "512 bytes"
    // has 9 characters and "1.5 KiB" 7, hence the two spaces.
    EXPECT_EQ(out.str(), "plugin_dump: reading the load order in data\n"
                         "\rplugin_dump: 1 of 3 files read, 512 bytes"
                         "\rplugin_dump: 2 of 3 files read, 1.5 KiB  "
                         "\rplugin_dump: 3 of 3 files read, 3.0 MiB"
                         "\nplugin_dump: 3 files listed, 49 records loaded\n");
}

TEST(DumpProgress, SummaryWithoutAProgressLineStandsAlone)
{
    std::ostringstream out;
    ProgressMeter meter(out);

    // With no line to end, the summary must not begin with a newline.
    meter.Finish(0, 0);

    EXPECT_EQ(out.str(), "plugin_dump: 0 files listed, 0 records loaded\n");
}

// The values sit on both sides of a unit change, as with 1023 and 1024. GiB is the largest unit,
// so 5 << 40 bytes give 5120.0 GiB.
TEST(DumpProgress, ByteCountsUseBinaryUnits)
{
    const struct
    {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1024 * 1024, "1.0 MiB"},
        {uint64_t(12.5 * 1024 * 1024), "12.5 MiB"},
        {uint64_t(3) << 30, "3.0 GiB"},
        {uint64_t(5) << 40, "5120.0 GiB"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(ByteCountText(test.bytes), test.text) << test.bytes;
}

TEST(DumpProgress, GoesToTheErrorStreamOnlyWhenAsked)
{
    const PluginFiles::TempDirectory directory;
    const std::string data = (directory.Path() / "data").string();
    DumpTests::WriteSmallLoadOrder(data);

    // Adds up the plugins only, because the byte count in the progress line leaves out
    // loadorder.txt.
    uint64_t pluginBytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data))
        pluginBytes += entry.path().filename() == "loadorder.txt" ? 0 : entry.file_size();

    // One line rewritten in place per load-order entry, from none read to all three.
    const DumpTests::RunResult shown = DumpTests::RunDump({"--counts", "--data", data}, true);
    EXPECT_EQ(shown.status, PluginDump::kExitSuccess);
    const std::string start = "plugin_dump: reading the load order in " + data + "\n";
    const std::string end = "\nplugin_dump: 3 files listed, 16 records loaded\n";
    // The start text is compared as a prefix, and the lines below are searched for, so the updates
    // in between are left open.
    EXPECT_EQ(shown.err.substr(0, start.size()), start);
    EXPECT_NE(shown.err.find("\rplugin_dump: 0 of 3 files read, 0 bytes"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("\rplugin_dump: 3 of 3 files read, " + PluginDump::ByteCountText(pluginBytes) + end),
              std::string::npos)
        << shown.err;
    EXPECT_EQ(PluginDump::Json::parse(shown.out).at("counts").at("all"), 16);

    // The same run without progress must leave the error stream empty and give the same JSON.
    const DumpTests::RunResult quiet = DumpTests::RunDump({"--counts", "--data", data}, false);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, shown.out);
}
