/*
 * Checks the progress line of a load, first on a ProgressMeter that writes into a string, then
 * through whole runs of the dump. The meter keeps one line on the terminal by returning to its
 * start with \r and padding a shorter text with blanks, so the expected strings spell out each \r
 * and space. Log messages share that stream: LoadLog has the meter clear its line before a message
 * and redraw it after. The runs at the end check that progress goes to the error stream, when
 * asked for, and leaves the output unchanged.
 */
#include "DumpTestSupport.h"

#include <plugin_dump/JsonText.h>
#include <plugin_dump/LoadLog.h>
#include <plugin_dump/Options.h>
#include <plugin_dump/Progress.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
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
    // As long as the text just before it, so no blanks follow: the padding is measured against the
    // last text, not the longest so far.
    meter.Update(3, 3, 3 * 1024 * 1024);
    meter.Finish(3, 49);

    EXPECT_EQ(out.str(), "plugin_dump: reading the load order in data\n"
                         "\rplugin_dump: 1 of 3 files read, 512 bytes"
                         "\rplugin_dump: 2 of 3 files read, 1.5 KiB  "
                         "\rplugin_dump: 3 of 3 files read, 3.0 MiB"
                         "\nplugin_dump: 3 files listed, 49 records loaded\n");
}

// Clear and Redraw can be called in any state: a second Clear, a second Redraw or either one
// before the first Update writes nothing.
TEST(DumpProgress, ClearsItsLineForAMessageAndDrawsItAgain)
{
    std::ostringstream out;
    ProgressMeter meter(out);

    meter.Clear(); // nothing drawn yet: nothing to clear
    meter.Redraw();
    meter.Update(1, 3, 512);
    meter.Clear();
    meter.Clear();
    out << "message\n";
    meter.Redraw();
    meter.Redraw();

    const std::string line = "plugin_dump: 1 of 3 files read, 512 bytes";
    // Clearing is a \r, as many spaces as the line is long and another \r, which leaves the cursor
    // at the start for the message.
    EXPECT_EQ(out.str(), "\r" + line + "\r" + std::string(line.size(), ' ') + "\rmessage\n\r" + line);
}

namespace
{
// The default logger for a scope: one sink writing into aOut, as main's writes to
// standard error.
class LoggerInto
{
public:
    // Keeps the current default logger before replacing it. aOut is held by reference in the sink,
    // so it has to outlive this object.
    explicit LoggerInto(std::ostream& aOut) : m_previous(spdlog::default_logger())
    {
        auto logger = std::make_shared<spdlog::logger>("plugin_dump",
                                                       std::make_shared<spdlog::sinks::ostream_sink_st>(aOut, true));
        // The line end is given as "\n" because spdlog's default differs between platforms, and
        // the tests compare whole strings.
        logger->set_formatter(
            std::make_unique<spdlog::pattern_formatter>("%n: %l: %v", spdlog::pattern_time_type::local, "\n"));
        spdlog::set_default_logger(std::move(logger));
    }
    // Puts the earlier logger back, so later tests do not log into a stream that is gone.
    ~LoggerInto() { spdlog::set_default_logger(m_previous); }
    LoggerInto(const LoggerInto&) = delete;
    LoggerInto& operator=(const LoggerInto&) = delete;

private:
    std::shared_ptr<spdlog::logger> m_previous;
};
} // namespace

// The loader's lines and the progress line share the terminal: each line of the log
// finds the progress line blanked, and it is drawn again below the line.
TEST(DumpProgress, LogLinesFindTheProgressLineErased)
{
    std::ostringstream out;
    const LoggerInto logger(out);
    ProgressMeter meter(out);
    {
        // The inner scope ends the log's hold on the messages before the last warning, which is
        // then written straight after the progress line, with no blanking and no redraw.
        const PluginDump::LoadLog log(&meter);
        meter.Update(1, 3, 512);
        spdlog::warn("Form id prefix not found: {:X}", 0x1F);
        spdlog::error("Path to plugin file not found: {}", "Missing.esp");
        EXPECT_EQ(log.GetTally().GetLines(), 2u);
    }
    spdlog::warn("after the load");

    const std::string line = "plugin_dump: 1 of 3 files read, 512 bytes";
    const std::string blank = "\r" + std::string(line.size(), ' ') + "\r";
    EXPECT_EQ(out.str(), "\r" + line + blank + "plugin_dump: warning: Form id prefix not found: 1F\n\r" + line + blank +
                             "plugin_dump: error: Path to plugin file not found: Missing.esp\n\r" + line +
                             "plugin_dump: warning: after the load\n");
}

// Progress moves while a large file is walked, not only from one file to the next.
TEST(DumpProgress, MovesWithinALargeFile)
{
    const PluginFiles::TempDirectory directory;
    const std::filesystem::path data = directory.Path() / "data";
    std::filesystem::create_directories(data);
    PluginFiles::WriteText(data / "loadorder.txt", "Large.esm\n");
    PluginWriting::PluginWriter large;
    PluginFiles::Header(large);
    // Records of five chunks of 60,000 bytes, a step's worth and a few more, behind the
    // 42 bytes of the header.
    constexpr uint64_t kHeaderSize = 42;
    // 24 bytes of record header and five chunks of 6 + 60,000: 300,054 bytes. A chunk's size field
    // has 16 bits, so one chunk could not hold this much.
    constexpr uint64_t kRecordSize = 24 + 5 * (6 + 60000);
    const uint64_t records = ProgressMeter::kWalkStep / kRecordSize + 3;
    for (uint64_t i = 0; i < records; ++i)
        large.Record("STAT", uint32_t(0x800 + i), [&] {
            for (int chunk = 0; chunk < 5; ++chunk)
                large.Chunk("DATA", PluginFiles::Fill(60000));
        });
    PluginFiles::WriteBytes(data / "Large.esm", large.Finish());

    const DumpTests::RunResult shown = DumpTests::RunDump({"--counts", "--data", data.string()}, true);

    ASSERT_EQ(shown.status, PluginDump::kExitSuccess) << shown.err;
    // The first report inside the file is at the first record past the step.
    const uint64_t past = (ProgressMeter::kWalkStep - kHeaderSize + kRecordSize - 1) / kRecordSize;
    // The count of records is rounded up, as a report comes between records: the first place at or
    // past the step is the header plus that many whole records.
    const uint64_t walked = kHeaderSize + past * kRecordSize;
    // Still 0 of 1 files, so the report came from inside the file. The closing \r shows that
    // another one followed.
    EXPECT_NE(shown.err.find("\rplugin_dump: 0 of 1 files read, " + ByteCountText(walked) + "\r"), std::string::npos)
        << shown.err;
}

// With no line drawn there is none to end, so the summary has no newline in front.
TEST(DumpProgress, SummaryWithoutAProgressLineStandsAlone)
{
    std::ostringstream out;
    ProgressMeter meter(out);

    meter.Finish(0, 0);

    EXPECT_EQ(out.str(), "plugin_dump: 0 files listed, 0 records loaded\n");
}

TEST(DumpProgress, ByteCountsUseBinaryUnits)
{
    // One decimal from KiB on, and GiB is the largest unit: 5 << 40 bytes stay 5120.0 GiB. The
    // shifts are made on uint64_t, since they would overflow an int.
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

    uint64_t pluginBytes = 0;
    // The load order file is left out of the sum, as the bytes reported are those of the plugins.
    for (const auto& entry : std::filesystem::directory_iterator(data))
        pluginBytes += entry.path().filename() == "loadorder.txt" ? 0 : entry.file_size();

    // One line rewritten in place per load-order entry, from none read to all three.
    const DumpTests::RunResult shown = DumpTests::RunDump({"--counts", "--data", data}, true);
    EXPECT_EQ(shown.status, PluginDump::kExitSuccess);
    const std::string start = "plugin_dump: reading the load order in " + data + "\n";
    const std::string end = "\nplugin_dump: 3 files listed, 16 records loaded\n";
    EXPECT_EQ(shown.err.substr(0, start.size()), start);
    EXPECT_NE(shown.err.find("\rplugin_dump: 0 of 3 files read, 0 bytes"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("\rplugin_dump: 3 of 3 files read, " + PluginDump::ByteCountText(pluginBytes) + end),
              std::string::npos)
        << shown.err;
    EXPECT_EQ(PluginDump::Json::parse(shown.out).at("counts").at("all"), 16);

    // The same run without progress: nothing on the error stream, and the same output to the byte.
    const DumpTests::RunResult quiet = DumpTests::RunDump({"--counts", "--data", data}, false);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, shown.out);
}
