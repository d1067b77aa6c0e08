/*
 * Runs the dump over a small load order written to a temporary directory and compares its text
 * report with the expected text. The fixture writes the plugins before each test, and its Report
 * method adds the data directory to the test's arguments, checks that the run succeeded and hands
 * back the output. Two tests compare the whole report exactly; the others look for single lines or
 * reduce the record list to its heading lines. The final test calls the quoting function directly
 * and needs no load order.
 */
#include "DumpTestSupport.h"

#include <plugin_dump/Options.h>
#include <plugin_dump/Report.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using PluginWriting::PluginWriter;

namespace
{
// GoogleTest builds a new fixture object for each test, so a test may add plugins to its own data
// directory without changing what the others load.
class DumpReport : public ::testing::Test
{
protected:
    void SetUp() override { DumpTests::WriteSmallLoadOrder(m_directory.Path() / "data"); }

    // The report prints this path on its first line, so the exact comparisons must use the same
    // string that was passed to --data.
    std::string DataDirectory() const { return (m_directory.Path() / "data").string(); }

    // Takes the arguments by value because it appends to them. The checks are EXPECT, not ASSERT,
    // since ASSERT returns without a value and can't be used in a function that returns a string.
    // Error output must be empty even when the loader has something to say: its messages belong in
    // the report.
    std::string Report(std::vector<std::string> aArguments)
    {
        aArguments.push_back("--data");
        aArguments.push_back(DataDirectory());
        const DumpTests::RunResult result = DumpTests::RunDump(aArguments);
        EXPECT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
        EXPECT_EQ(result.err, "");
        return result.out;
    }

    // Constructed with the fixture object, so the directory exists by the time SetUp writes into
    // it.
    PluginFiles::TempDirectory m_directory;
};

// The summary: the world 0x99 that linking created is in the map of worlds alone.
const char* const kHead = R"(Load order (3 files):
  index     prefix      kind    file
  0         0x00000000  master  Alpha.esm
  light 0   0xFE000000  light   Gamma.esl
  1         0x01000000  plugin  Beta.esp

Record counts (16 records):
  type     records   decoded
  CLMT           1         1
  CONT           1         1
  GMST           3         3
  NAVM           4         4
  NPC_           1         1
  REFR           1         1
  STAT           3         -
  WRLD           2         3

Loader messages: none
)";

// Sizes are the payloads as written: chunk headers of 6 bytes plus their data.
const char* const kSelectedRecords = R"(
Records (8 selected):

REFR 0x00105F3A  dataSize 31  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
  basicObject: baseId 0x00000010
  markerData: isMarker true, marker 11 (landmark), flags 0x03

CLMT 0x0001C48E  dataSize 97  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
  editorId: "Climate"
  weatherList: weatherId 0x00034CFB, chance 100, globalId 0x00000000
  sunTexture: "Sky\\Sun.dds"
  glareTexture: "Sky\\SunGlare.dds"
  timing: sunriseBegin 0, sunriseEnd 9, sunsetBegin 135, sunsetEnd 143, volatility 0, moons 3

NPC_ 0x00013480  dataSize 149  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
  editorId: "Fa\"en\\dal\x01\xE9"
  baseStats: flags 0x00000020 (unique), magickaOffset -5, staminaOffset 3, level 6, calcMinLevel 1, calcMaxLevel 50, speedMultiplier 100, dispositionBase 35, templateDataFlags 0x0801, healthOffset -2, bleedoutOverride 7
  defaultOutfit: formId 0x000DAB76
  scriptData: version 5, objectFormat 2, scriptCount 1
    script "ScriptA": status 0, propertyCount 5
      property "Target": type 1 (object), status 1, value 0x00000014
      property "Speed": type 4 (float), status 1, value 0.1
      property "Names": type 12 (string array), status 1, value ["ab", "c"]
      property "Flag": type 5 (bool), status 1, value true
      property "Odd": type 7 (no value), status 1

CONT 0x0009AF19  dataSize 50  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
  editorId: "Chest"
  objects (2):
    formId 0x000AA02C (load order 0x000AA02C), count 1
    formId 0x01000ABC (load order 0x00000ABC), count 3

GMST 0x00000E63  dataSize 28  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
  editorId: "fBribeScale"
  value: FLOAT 0.5

WRLD 0x0000003C  dataSize 68  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
  editorId: "Tamriel"
  centerCell: x 3, y -2
  climateId: 0x0000ABCD (load order 0x0000ABCD)
  landData: defaultLandHeight -2048, defaultWaterHeight 0
  parentWorldId: none (load order none)
  musicId: 0x00001234 (load order 0x00001234)
  distantLodMultiplier: 1.5
  navMeshRefs (2):
    0x00000050 0x00000100

NAVM 0x00000100  dataSize 142  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
  navMesh: version 12, magic 0xA5E9A03C, parentWorld 0x0000003C (load order 0x0000003C), parentCell none, gridX 3, gridY -2
    vertices (2):
      0: (1.5, -2.25, 100)
      1: (inf, -inf, nan)
    triangles (1):
      0: vertexIndices (0, 1, 1), edgeIndices (-1, -1, -1), flags 0x0800, coverFlags 0x0011
    edgeLinks (1):
      type 0, navMeshId 0x0001ABCD, triangle 5
    doorLinks (1):
      triangle 7, type 18, doorId 0x0002BEEF
    coverTriangles (2): 0 9
    gridSize 4, maxDistanceX 1.25, maxDistanceY 2.5, boundsMin (-10, -20, -30), boundsMax (10, 20, 30)

STAT 0x00000800  dataSize 13  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
)";

// The lines that head a record, in the order the report lists them.
std::vector<std::string> RecordHeads(const std::string& aReport)
{
    std::vector<std::string> heads;
    // The summary's "Record counts (" doesn't match "Records (", so reading starts at the record
    // list. In a report without that list find gives npos and substr throws, which fails the test.
    std::istringstream lines(aReport.substr(aReport.find("Records (")));
    std::string line;
    while (std::getline(lines, line))
    {
        // A heading has a four-character type, a space and a ten-character form id, 15 in all, as
        // in "REFR 0x00105F3A". Requiring the dataSize label at exactly that position leaves out
        // the indented detail lines.
        if (line.size() > 15 && line.find("  dataSize ") == 15)
            heads.push_back(line.substr(0, 15));
    }
    return heads;
}
} // namespace

// One record of each type, so every decoder's layout is compared character by character. The sizes
// can be worked out by hand: the 28 of GMST 0xE63 is two 6-byte chunk headers, 12 bytes for
// "fBribeScale" with its terminator, and a 4-byte float. STAT has a heading and no details,
// matching the dash in its decoded column.
TEST_F(DumpReport, ShowsLoadOrderCountsAndTheSelectedRecordsDecoded)
{
    // The 60 is decimal on purpose of the check: it must select the world 0x3C, so form ids are
    // read in both notations.
    const std::string report =
        Report({"--form-id", "0x105F3A", "--form-id", "0x1C48E", "--form-id", "0x13480", "--form-id", "0x9AF19",
                "--form-id", "0xE63", "--form-id", "60", "--form-id", "0x100", "--form-id", "0x800"});

    // The expected record text begins with a line break, which gives the blank line between the
    // summary and the list.
    EXPECT_EQ(report, "Data directory: " + DataDirectory() + "\n" + kHead + kSelectedRecords);
}

TEST_F(DumpReport, WithoutASelectionIsTheSummaryAlone)
{
    EXPECT_EQ(Report({}), "Data directory: " + DataDirectory() + "\n" + kHead);
}

// Lines of one kind are counted as one, named by the first; the kind with most lines first.
TEST_F(DumpReport, SummaryCountsTheLoadersMessagesByKind)
{
    // Delta.esp exists but names a master, Nope.esm, that isn't in the load order, while the two
    // Missing files are listed and never written here. That gives three messages of two kinds: two
    // paths not found and one absent master.
    const std::filesystem::path data = m_directory.Path() / "data";
    PluginWriter delta;
    PluginFiles::Header(delta, {"Alpha.esm", "Nope.esm"});
    PluginFiles::WriteBytes(data / "Delta.esp", delta.Finish());
    PluginFiles::WriteText(data / "loadorder.txt", "Alpha.esm\nDelta.esp\nMissing One.esp\nMissing Two.esp\n");

    // Report also expects a success status, so neither a plugin that can't be found nor an absent
    // master may fail the run.
    const std::string summary = Report({});

    // The leading line break ties the match to the start of a line, and the column widths are part
    // of the expected text. Only the first missing file is named; the second shows up in the count
    // of 2.
    EXPECT_NE(summary.find("\nLoader messages (3 lines, 2 kinds):\n"
                           "     lines  level    first line\n"
                           "         2  error    Path to plugin file not found: Missing One.esp\n"
                           "         1  warning  Plugin Delta.esp: masters not in the load order, read at index 0: "
                           "Nope.esm\n"),
              std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("Records ("), std::string::npos);
}

// Types follow a fixed order that isn't the alphabetical one of the counts table. Within a type
// the full form id decides, prefix included, so the STAT of the light plugin (0xFE000801) comes
// after that of Beta.esp (0x01000801), although the light plugin stands earlier in the load order.
TEST_F(DumpReport, ListsEveryRecordByTypeThenFormId)
{
    const std::string report = Report({"--all"});

    // One more than the 16 records of the summary, because the full list includes the world 0x99.
    EXPECT_NE(report.find("\nRecords (17 selected):\n"), std::string::npos);
    // The world 0x99 that linking created is shown as a WRLD with an all-zero header.
    EXPECT_EQ(RecordHeads(report),
              (std::vector<std::string>{"REFR 0x00105F3A", "CLMT 0x0001C48E", "NPC_ 0x00013480", "CONT 0x0009AF19",
                                        "GMST 0x00000E63", "GMST 0x00000E64", "GMST 0x00000E65", "WRLD 0x0000003C",
                                        "WRLD 0x0000003D", "WRLD 0x00000099", "NAVM 0x00000050", "NAVM 0x00000060",
                                        "NAVM 0x00000070", "NAVM 0x00000100", "STAT 0x00000800", "STAT 0x01000801",
                                        "STAT 0xFE000801"}));
    EXPECT_NE(report.find("WRLD 0x00000099  dataSize 0  flags 0x00000000"), std::string::npos);
}

// The two kinds of filter are combined: a record needs a listed type and a listed form id. The
// load order has three GMST and three STAT records, and the two ids leave one of each.
TEST_F(DumpReport, TypesNarrowTheRecords)
{
    const std::string report =
        Report({"--type", "GMST", "--type", "STAT", "--form-id", "0xE64", "--form-id", "0x01000801"});

    EXPECT_EQ(RecordHeads(report), (std::vector<std::string>{"GMST 0x00000E64", "STAT 0x01000801"}));
    // The selected STAT prints no value line, so this one must come from GMST 0xE64.
    EXPECT_NE(report.find("  value: INT 42\n"), std::string::npos);
}

TEST(DumpReportText, EscapesBytesAPersonCannotSee)
{
    EXPECT_EQ(PluginDump::QuoteBytes("plain"), "\"plain\"");
    // The length is passed because the text contains a zero byte; built from the bare literal, the
    // string would end after "a". Each unprintable byte becomes \x and two uppercase hex digits.
    EXPECT_EQ(PluginDump::QuoteBytes(std::string("a\0\x1B\x7F\x80\xFF", 6)), R"("a\x00\x1B\x7F\x80\xFF")");
    // Backslashes are escaped too, so a real backslash followed by x can't be mistaken for an
    // escaped byte.
    EXPECT_EQ(PluginDump::QuoteBytes("\"\\"), R"("\"\\")");
}
