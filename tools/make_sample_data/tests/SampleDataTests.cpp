/*
 * Checks the sample data set by reading it back: load order, file headers, navigation meshes,
 * single records byte by byte, overrides and attached scripts. The fixture loads one scale 1 set
 * into s_data, and most tests look records up there through Final. Ids inside a record are stored
 * relative to its file, so the tests translate them with ToLoadOrder and the file that supplied
 * the record. Further sets are written to compare bytes and scales, and two tests outside the
 * fixture cover failing calls.
 */
#include "LoadedData.h"
#include "PluginWalker.h"
#include "SampleData.h"

#include <Kestrel/Testing/LogCapture.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace
{
namespace fs = std::filesystem;
using namespace SampleDataTesting;
using Kestrel::Testing::TempDirectory;

// Holds at scale 1 and scale 2 alike; the main world does not grow with the scale.
constexpr size_t kMainWorldNavMeshes = 13077;
// A load-order id. Its top byte 0 stands for the first file.
constexpr uint32_t kMainWorld = 0x3C;
// Must be set in the file whose name ends in 'l' and clear in the others.
constexpr uint32_t kLightFileFlag = 0x00000200;

// Text as it is stored in a chunk, with the closing zero that WalkedRecord::Chunk does not strip.
std::vector<uint8_t> ZString(std::string_view aText)
{
    std::vector<uint8_t> bytes(aText.begin(), aText.end());
    bytes.push_back(0);
    return bytes;
}

// The attached scripts, decoded independently of the generator.
struct DecodedScripts
{
    int16_t m_version = 0;
    int16_t m_objectFormat = 0;
    uint16_t m_scriptCount = 0;
    // Types as stored, so an array appears as 11 to 15 and not as the type of its elements.
    std::set<uint8_t> m_propertyTypes;
    // Relative to the file that holds the record; they need ToLoadOrder before they can be
    // compared with load-order ids.
    std::vector<uint32_t> m_objects; // as stored
    // True if decoding used up the data exactly, with nothing missing and nothing left over.
    bool m_endsAtChunkEnd = false;
};

// A cursor that stops, and remembers it, at the end of the data.
class ScriptCursor
{
public:
    // Keeps a reference, so the data must outlive the cursor.
    explicit ScriptCursor(const std::vector<uint8_t>& aData) : m_data(aData) {}

    // Once a step would pass the end, the cursor stays cut and no longer moves, even for a smaller
    // step. The offset never exceeds the size, so the subtraction cannot wrap.
    bool Skip(size_t aCount)
    {
        m_isCut = m_isCut || aCount > m_data.size() - m_offset;
        if (!m_isCut)
            m_offset += aCount;
        return !m_isCut;
    }
    // Reads a little-endian number of up to four bytes. A cut read gives 0, so callers can go on
    // and ask IsCut later instead of testing each read.
    uint32_t Read(size_t aWidth)
    {
        // Skip moves the offset, so the start is kept for the loop below.
        const size_t start = m_offset;
        if (!Skip(aWidth))
            return 0;
        uint32_t value = 0;
        for (size_t i = 0; i < aWidth; ++i)
            value |= uint32_t(m_data[start + i]) << (8 * i);
        return value;
    }
    // A text is a 16-bit length followed by that many bytes.
    void SkipText() { Skip(Read(2)); }
    bool IsCut() const { return m_isCut; }
    bool IsAtEnd() const { return !m_isCut && m_offset == m_data.size(); }

private:
    const std::vector<uint8_t>& m_data;
    size_t m_offset = 0;
    bool m_isCut = false;
};

// Follows the layout from start to end: three 16-bit header words, then the scripts, each with its
// properties. Most values are stepped over; just the types and objects are kept. A wrong width
// anywhere shifts what follows, which m_endsAtChunkEnd is meant to reveal.
DecodedScripts DecodeScripts(const std::vector<uint8_t>& aData)
{
    DecodedScripts scripts;
    ScriptCursor cursor(aData);
    // Consumes one value of the given type. It serves both single properties and the elements of
    // arrays.
    const auto value = [&](uint32_t aType) {
        switch (aType)
        {
        case 1: // object format 2: unused word, alias, form id
            cursor.Skip(4);
            // Eight bytes in all, of which the last four are the id.
            scripts.m_objects.push_back(cursor.Read(4));
            break;
        case 2:
            cursor.SkipText();
            break;
        case 3:
        case 4:
            cursor.Skip(4);
            break;
        case 5:
            cursor.Skip(1);
            break;
        default:
            // One more than the whole data is more than can be left, so the cursor is cut and the
            // loops end.
            cursor.Skip(aData.size() + 1); // unknown: give up
        }
    };
    scripts.m_version = int16_t(cursor.Read(2));
    scripts.m_objectFormat = int16_t(cursor.Read(2));
    scripts.m_scriptCount = uint16_t(cursor.Read(2));
    // Testing the cursor as well keeps a wrong count from running on after the data has ended.
    for (uint16_t script = 0; script < scripts.m_scriptCount && !cursor.IsCut(); ++script)
    {
        // Each script starts with a text and one more byte before its number of properties.
        cursor.SkipText();
        cursor.Skip(1);
        const uint32_t properties = cursor.Read(2);
        for (uint32_t property = 0; property < properties && !cursor.IsCut(); ++property)
        {
            cursor.SkipText();
            const uint32_t type = cursor.Read(1);
            cursor.Skip(1);
            scripts.m_propertyTypes.insert(uint8_t(type));
            // Types below 11 carry a single value. From 11 on there is a 32-bit count, and the
            // element type is the type minus 10: an array of type 13 holds values of type 3.
            if (type < 11)
            {
                value(type);
                continue;
            }
            const uint32_t count = cursor.Read(4);
            for (uint32_t element = 0; element < count && !cursor.IsCut(); ++element)
                value(type - 10);
        }
    }
    scripts.m_endsAtChunkEnd = cursor.IsAtEnd();
    return scripts;
}

// Walks the data set of the test run when ctest names one (written by the program
// itself), otherwise writes its own.
class SampleDataTest : public testing::Test
{
protected:
    // A set named by the environment must have been written at scale 1 too, because later tests
    // compare it byte for byte with a fresh scale 1 set.
    static void SetUpTestSuite()
    {
        // An empty variable counts as unset.
        const char* shared = std::getenv("KESTREL_SAMPLE_DATA");
        if (shared && *shared)
        {
            s_dataDirectory = shared;
        }
        else
        {
            s_ownDirectory.emplace("make_sample_data-scale1");
            s_dataDirectory = s_ownDirectory->Path() / "data";
            ASSERT_TRUE(SampleData::WriteSampleData(s_dataDirectory, 1).has_value());
        }
        s_data = LoadDirectory(s_dataDirectory);
    }
    // With a shared set the optional is empty, so the directory of the test run is left alone.
    static void TearDownTestSuite() { s_ownDirectory.reset(); }

    // The last definition of an id in load order. An unknown id gives an empty record, so checks
    // of its type or chunks fail instead of the lookup dereferencing end(). The record is static
    // to keep the returned reference valid.
    const LoadedRecord& Final(uint32_t aId)
    {
        static const LoadedRecord s_missing;
        const auto found = s_data.m_records.find(aId);
        return found == s_data.m_records.end() ? s_missing : found->second;
    }

    static inline std::optional<TempDirectory> s_ownDirectory;
    static inline fs::path s_dataDirectory;
    static inline LoadedData s_data;
};

TEST_F(SampleDataTest, LoadOrderHasACommentAnEmptyLineAndSevenFiles)
{
    ASSERT_FALSE(s_data.m_lines.empty());
    EXPECT_EQ(s_data.m_lines.front().front(), '#');
    EXPECT_NE(std::find(s_data.m_lines.begin(), s_data.m_lines.end(), ""), s_data.m_lines.end());
    // The last letters of the file names, joined in load order: five masters, the light file, then
    // the plugin.
    std::string kinds;
    for (const std::string& file : s_data.m_files)
        kinds += file.back();
    EXPECT_EQ(kinds, "mmmmmlp");
}

TEST_F(SampleDataTest, EveryFileWalksCleanlyWithHeaderMastersAndCounts)
{
    // Must stop the test on failure, since fixed positions are read below.
    ASSERT_EQ(s_data.m_walked.size(), 7u);
    for (size_t file = 0; file < s_data.m_walked.size(); ++file)
    {
        const WalkedFile& walked = s_data.m_walked[file];
        SCOPED_TRACE(s_data.m_files[file]);
        EXPECT_EQ(walked.m_faults, std::vector<std::string>());
        EXPECT_EQ(walked.m_declaredUnitCount, walked.m_unitCount);
        EXPECT_GT(walked.m_unitCount, 0u);
        EXPECT_EQ((walked.m_headerFlags & kLightFileFlag) != 0, s_data.m_files[file].back() == 'l');
    }
    // The master at index 2 has the first file as its one master; the one at index 4 the first two.
    EXPECT_EQ(s_data.m_walked[0].m_masters, std::vector<std::string>());
    // Lists hold names in index order; this is what makes a stored top byte of 1 mean different
    // files in different plugins.
    EXPECT_EQ(s_data.m_walked[2].m_masters, std::vector<std::string>({s_data.m_files[0]}));
    EXPECT_EQ(s_data.m_walked[4].m_masters, std::vector<std::string>({s_data.m_files[0], s_data.m_files[1]}));
}

TEST_F(SampleDataTest, MainWorldHasExactly13077NavMeshesAmongOthers)
{
    EXPECT_EQ(CountMeshesIn(s_data, kMainWorld), kMainWorldNavMeshes);
    // World 0 means that the mesh data names no world, as for interiors.
    EXPECT_GT(CountMeshesIn(s_data, 0), 100u);
    // Strictly greater, so some meshes must lie in worlds other than the main one.
    EXPECT_GT(s_data.m_navMeshWorlds.size(), kMainWorldNavMeshes + CountMeshesIn(s_data, 0));
    EXPECT_GT(s_data.m_extendedNavMeshes, 10u);
    EXPECT_EQ(s_data.m_uncompressedNavMeshes, 0u);

    // Some main-world meshes are defined again by later files, and that moves none of them.
    size_t overridden = 0;
    // The map holds the world named last, so an override that moved a mesh would also change the
    // exact count above.
    for (const auto& [id, world] : s_data.m_navMeshWorlds)
        overridden += world == kMainWorld && s_data.m_definingFiles.at(id).size() > 1 ? 1 : 0;
    EXPECT_GT(overridden, 500u);
}

// Walks the first file again because s_data keeps just the worlds of navigation meshes, not their
// groups.
TEST_F(SampleDataTest, MainWorldMeshesLieInWorldCellBlockSubBlockCellChildren)
{
    // The walker hands records over with their enclosing group types.
    const std::vector<uint8_t> file = ReadFileBytes(s_dataDirectory / s_data.m_files[0]);
    std::set<std::vector<int32_t>> navMeshPaths;
    std::set<std::vector<int32_t>> markerPaths;
    WalkPlugin(file, [&](const WalkedRecord& aRecord) {
        if (aRecord.m_type == MakeFourCC("NAVM"))
            navMeshPaths.insert(aRecord.m_groups);
        // The first file has no masters, so its stored ids equal the load-order ids and need no
        // translation.
        if (aRecord.m_type == MakeFourCC("REFR") && aRecord.m_formId == 0x105F3A)
            markerPaths.insert(aRecord.m_groups);
    });
    // The six-step path is the one for world cells, the five-step path the one for interiors.
    EXPECT_EQ(navMeshPaths, (std::set<std::vector<int32_t>>{{0, 1, 4, 5, 6, 9}, {0, 2, 3, 6, 9}}));
    EXPECT_EQ(markerPaths, (std::set<std::vector<int32_t>>{{0, 1, 6, 8}}));
}

TEST_F(SampleDataTest, CheckRecordsHoldTheExpectedBytes)
{
    const LoadedRecord& marker = Final(0x105F3A);
    EXPECT_EQ(marker.m_record.m_type, MakeFourCC("REFR"));
    // NAME is relative to the file that defined the marker last, hence marker.m_file and not the
    // first file.
    EXPECT_EQ(s_data.ToLoadOrder(marker.m_file, LoadU32(marker.m_record.Chunk(MakeFourCC("NAME")), 0)), 0x10u);
    EXPECT_EQ(marker.m_record.CountChunks(MakeFourCC("XMRK")), 1u);
    EXPECT_EQ(marker.m_record.Chunk(MakeFourCC("TNAM")), (std::vector<uint8_t>{0x0B, 0x00}));

    const LoadedRecord& faendal = Final(0x13480);
    EXPECT_EQ(faendal.m_record.Chunk(MakeFourCC("EDID")), ZString("Faendal"));
    const std::vector<uint8_t> stats = faendal.m_record.Chunk(MakeFourCC("ACBS"));
    // Guards the LoadU32 below, which does not check bounds.
    ASSERT_EQ(stats.size(), 24u);
    EXPECT_NE(LoadU32(stats, 0) & 0x20, 0u);
    EXPECT_EQ(s_data.ToLoadOrder(faendal.m_file, LoadU32(faendal.m_record.Chunk(MakeFourCC("DOFT")), 0)), 0xDAB76u);

    const LoadedRecord& serana = Final(0x02002B6C);
    EXPECT_EQ(serana.m_file, 2u);
    // The third file has one master, so index 1 in its ids means the file itself. 0x01002B6C takes
    // prefix 0x02000000 and becomes 0x02002B6C in load order.
    EXPECT_EQ(serana.m_record.m_formId, 0x01002B6Cu);
    EXPECT_EQ(serana.m_record.Chunk(MakeFourCC("EDID")), ZString("DLC1Serana"));
    // Little-endian for 0x01016903, the id translated in the next check.
    EXPECT_EQ(serana.m_record.Chunk(MakeFourCC("DOFT")), (std::vector<uint8_t>{0x03, 0x69, 0x01, 0x01}));
    EXPECT_EQ(s_data.ToLoadOrder(serana.m_file, 0x01016903), 0x02016903u);

    const LoadedRecord& chest = Final(0x9AF19);
    EXPECT_EQ(chest.m_record.Chunk(MakeFourCC("EDID")), ZString("PersonalChestSmall"));
    EXPECT_EQ(chest.m_record.CountChunks(MakeFourCC("CNTO")), 7u);
    // Chunk returns the first of the seven: the id 0x000AA02C, then the number 1.
    EXPECT_EQ(chest.m_record.Chunk(MakeFourCC("CNTO")),
              (std::vector<uint8_t>{0x2C, 0xA0, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00}));

    const LoadedRecord& climate = Final(0x0401C48E);
    EXPECT_EQ(climate.m_file, 4u);
    // The file at position 4 has two masters, so its own index is 2: stored 0x0201C48E becomes
    // 0x0401C48E.
    EXPECT_EQ(climate.m_record.m_formId, 0x0201C48Eu);
    EXPECT_EQ(climate.m_record.Chunk(MakeFourCC("EDID")), ZString("DLC2ApocryphaClimate"));
    const std::vector<uint8_t> weathers = climate.m_record.Chunk(MakeFourCC("WLST"));
    ASSERT_EQ(weathers.size(), 36u);
    // The id within the list follows the same rule, so its top byte 2 turns into 4.
    EXPECT_EQ(LoadU32(weathers, 0), 0x02034CFBu);
    EXPECT_EQ(s_data.ToLoadOrder(climate.m_file, LoadU32(weathers, 0)), 0x04034CFBu);
    EXPECT_EQ(LoadU32(weathers, 4), 100u);
    EXPECT_EQ(LoadU32(weathers, 8), 0u);
    EXPECT_EQ(climate.m_record.Chunk(MakeFourCC("FNAM")), ZString("Sky\\Sun.dds"));
    EXPECT_EQ(climate.m_record.Chunk(MakeFourCC("GNAM")), ZString("Sky\\SunGlare.dds"));
    EXPECT_EQ(climate.m_record.Chunk(MakeFourCC("TNAM")), (std::vector<uint8_t>{0x00, 0x09, 0x87, 0x8F, 0x00, 0x03}));

    const LoadedRecord& bribe = Final(0xE63);
    EXPECT_EQ(bribe.m_record.m_type, MakeFourCC("GMST"));
    EXPECT_EQ(bribe.m_record.Chunk(MakeFourCC("EDID")), ZString("fBribeScale"));
    EXPECT_EQ(bribe.m_record.Chunk(MakeFourCC("DATA")), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x3F}));

    // Seven files carry this world, so this is the copy of the last one; the name has to survive
    // the overrides.
    const LoadedRecord& world = Final(kMainWorld);
    EXPECT_EQ(world.m_record.m_type, MakeFourCC("WRLD"));
    EXPECT_EQ(world.m_record.Chunk(MakeFourCC("EDID")), ZString("Tamriel"));
}

// Reaching the exact end of the chunk shows that the widths assumed by DecodeScripts fit the
// written data.
TEST_F(SampleDataTest, FaendalScriptsDecodeToTheEndOfTheChunk)
{
    const LoadedRecord& faendal = Final(0x13480);
    const DecodedScripts scripts = DecodeScripts(faendal.m_record.Chunk(MakeFourCC("VMAD")));
    EXPECT_EQ(scripts.m_version, 5);
    EXPECT_EQ(scripts.m_objectFormat, 2);
    EXPECT_EQ(scripts.m_scriptCount, 2);
    EXPECT_TRUE(scripts.m_endsAtChunkEnd);
    // Types 1 to 5, each single and as an array, so every known branch of the decoder is used.
    EXPECT_EQ(scripts.m_propertyTypes, (std::set<uint8_t>{1, 2, 3, 4, 5, 11, 12, 13, 14, 15}));
    // The plugin's copy names the companion of the master at index 2 through its own master list.
    std::vector<uint32_t> objects;
    // Translated with the file that supplied the last copy, since the ids are indices into its
    // master list.
    for (uint32_t object : scripts.m_objects)
        objects.push_back(s_data.ToLoadOrder(faendal.m_file, object));
    EXPECT_NE(std::find(objects.begin(), objects.end(), 0x02002B6Cu), objects.end());
    EXPECT_NE(std::find(objects.begin(), objects.end(), 0x105F3Au), objects.end());
}

TEST_F(SampleDataTest, LaterFilesOverrideEarlierRecords)
{
    // Positions in load order: the first file defines the record and the plugin at the end
    // replaces it, which is why Final reports file 6.
    EXPECT_EQ(s_data.m_definingFiles.at(0x13480), (std::set<size_t>{0, 6}));
    EXPECT_EQ(Final(0x13480).m_file, 6u);
    EXPECT_EQ(s_data.m_definingFiles.at(0x9AF19), (std::set<size_t>{0, 3}));
    EXPECT_EQ(s_data.m_definingFiles.at(0xE63), (std::set<size_t>{0, 5}));
    EXPECT_EQ(s_data.m_definingFiles.at(0x105F3A), (std::set<size_t>{0, 1}));
    EXPECT_EQ(s_data.m_definingFiles.at(kMainWorld).size(), 7u);
    // The light file's own records carry its prefix.
    const size_t lightRecords =
        size_t(std::count_if(s_data.m_definingFiles.begin(), s_data.m_definingFiles.end(),
                             [](const auto& aEntry) { return (aEntry.first & 0xFFFFF000) == 0xFE000000; }));
    // The mask drops the low 12 bits, so 0xFE000801 counts and 0xFE001801 does not: light files
    // share the top byte and differ in the next 12 bits.
    EXPECT_GT(lightRecords, 20u);
}

// Nothing that changes between runs, such as a time or an unseeded random number, may enter the
// files.
TEST_F(SampleDataTest, SameScaleWritesTheSameBytes)
{
    const TempDirectory scratch("make_sample_data-again");
    const fs::path again = scratch.Path() / "data";
    const std::optional<SampleData::Summary> summary = SampleData::WriteSampleData(again, 1);
    ASSERT_TRUE(summary.has_value());
    size_t byteCount = 0;
    for (const std::string& file : s_data.m_files)
    {
        const std::vector<uint8_t> bytes = ReadFileBytes(again / file);
        byteCount += bytes.size();
        // EXPECT_TRUE on the comparison keeps a failure from printing whole files; the name is
        // enough to find the one that differs.
        EXPECT_TRUE(bytes == ReadFileBytes(s_dataDirectory / file)) << file;
    }
    EXPECT_EQ(ReadFileBytes(again / "loadorder.txt"), ReadFileBytes(s_dataDirectory / "loadorder.txt"));

    // The summary the program prints agrees with what a reader finds.
    EXPECT_EQ(summary->m_fileCount, s_data.m_files.size());
    // The sum covers the plugin files and leaves out loadorder.txt.
    EXPECT_EQ(summary->m_byteCount, byteCount);
    EXPECT_EQ(summary->m_navMeshCount, s_data.m_navMeshWorlds.size());
    EXPECT_EQ(summary->m_mainWorldNavMeshCount, kMainWorldNavMeshes);
}

TEST_F(SampleDataTest, LargerScaleKeepsTheMainWorldAndGrowsTheRest)
{
    const TempDirectory scratch("make_sample_data-scale2");
    const fs::path directory = scratch.Path() / "data";
    ASSERT_TRUE(SampleData::WriteSampleData(directory, 2).has_value());
    // Loaded into a local, so s_data stays at scale 1 as the base of the comparison.
    const LoadedData data = LoadDirectory(directory);

    for (const WalkedFile& walked : data.m_walked)
        EXPECT_EQ(walked.m_faults, std::vector<std::string>());
    EXPECT_EQ(CountMeshesIn(data, kMainWorld), kMainWorldNavMeshes);
    // Interiors double (but for the light file's few); so do the placed objects per main-world cell.
    EXPECT_GT(CountMeshesIn(data, 0), CountMeshesIn(s_data, 0) * 19 / 10);
    // Integer arithmetic: 1000 records at scale 1 ask for more than 1400 here. Navigation meshes
    // are not part of this map.
    EXPECT_GT(data.m_records.size(), s_data.m_records.size() * 14 / 10);
}

// Takes the nearest values outside the range, and expects one error message for each.
TEST(SampleData, RejectsAScaleOutOfRange)
{
    for (uint32_t scale : {0u, 101u})
    {
        Kestrel::Testing::LogCapture capture;
        const TempDirectory scratch("make_sample_data-never");
        EXPECT_FALSE(SampleData::WriteSampleData(scratch.Path() / "data", scale).has_value());
        EXPECT_EQ(capture.Texts(spdlog::level::err),
                  std::vector<std::string>{fmt::format("Scale {} is outside 1 to 100.", scale)});
    }
}

// A regular file stands where a parent directory is needed, so creating the directory fails
// without any need for special permissions.
TEST(SampleData, ReportsADirectoryThatCannotBeCreated)
{
    const TempDirectory scratch("make_sample_data-blocker");
    const fs::path blocker = scratch.Path() / "blocker";
    // The temporary stream is destroyed at the end of the statement, so the file exists and is
    // closed before the call below.
    std::ofstream(blocker) << "a file where the directory's parent should be";
    const fs::path directory = blocker / "data";

    Kestrel::Testing::LogCapture capture;
    EXPECT_FALSE(SampleData::WriteSampleData(directory, 1).has_value());
    const std::vector<std::string> errors = capture.Texts(spdlog::level::err);
    // Must hold before errors[0] is read.
    ASSERT_EQ(errors.size(), 1u);
    // Compares the beginning only and leaves the reason after the colon open.
    EXPECT_TRUE(errors[0].starts_with(fmt::format("Cannot create the directory {}: ", directory.string())))
        << errors[0];
}
} // namespace
