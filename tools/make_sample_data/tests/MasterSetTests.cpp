/*
 * Writes the master set once at 1 percent, loads it back and compares what was read with fixed
 * expectations. The suite setup passes each loaded record through Gather, which files it under
 * facts per file and totals over the whole set. The fixture's tests then work from these shared
 * statics and can run in any order. One of them writes a second set to compare bytes, and a test
 * outside the fixture checks that sizes out of range are refused.
 */
#include "LoadedData.h"
#include "MasterSet.h"
#include "PluginWalker.h"

#include <Kestrel/Testing/LogCapture.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace
{
using namespace SampleDataTesting;
using Kestrel::Testing::TempDirectory;

// Lowest object index expected among a file's new records; the numbering has to run on from here
// without a gap.
constexpr uint32_t kFirstObject = 0x000800;
// Sets persistent cells apart, which may stay uncompressed without being counted.
constexpr uint32_t kPersistentFlag = 0x00000400;
// The largest size a chunk's 16-bit size field can hold. Longer data needs an XXXX chunk in front
// of it.
constexpr size_t kMaxChunkSize = 0xFFFF;
// The smallest set: every rule of the full-size one holds at 1 % too.
constexpr uint32_t kPercent = 1;

// Undoes MakeFourCC: the lowest byte is the first letter, so 0x4D56414E gives "NAVM".
std::string TypeName(uint32_t aType)
{
    return {char(aType), char(aType >> 8), char(aType >> 16), char(aType >> 24)};
}

// What the tests look at, gathered in one walk of the written set.
struct FileFacts
{
    // Without the top byte, so that indices of different files can be held against the same start
    // value.
    std::vector<uint32_t> m_ownObjects; // object indices of the file's new records
    std::set<std::string> m_overriddenTypes;
    // Full load-order ids, one entry per overriding record, used to look up which files define
    // them.
    std::vector<uint32_t> m_overriddenIds;
    size_t m_worlds = 0;
};

// Totals over the whole set. A record that several files define counts once for each of them,
// unlike in LoadedData, whose maps hold one entry per id.
struct RecordFacts
{
    std::map<std::string, size_t> m_counts;
    std::map<std::string, size_t> m_compressed;
    // The distinct chains of enclosing group types seen for each record type, outermost first.
    std::map<std::string, std::set<std::vector<int32_t>>> m_groupPaths;
    size_t m_uncompressedCells = 0; // persistent cells aside
    size_t m_extendedNavMeshes = 0;
    size_t m_npcsWithScripts = 0;
};

class MasterSetTest : public testing::Test
{
protected:
    // The set is written and walked once for the suite. The summary is copied before loading, so a
    // failed write stops here and LoadDirectory never runs on a missing set.
    static void SetUpTestSuite()
    {
        s_scratch.emplace("make_sample_data-master-set");
        s_directory = s_scratch->Path() / "data";
        const std::optional<SampleData::Summary> summary = SampleData::WriteMasterSet(s_directory, kPercent);
        ASSERT_TRUE(summary.has_value());
        s_summary = *summary;
        // Growing to the file's index keeps s_files aligned with the load order, even if a file in
        // between yields no record.
        s_data = LoadDirectory(s_directory, [](size_t aFile, uint32_t aId, const WalkedRecord& aRecord) {
            if (s_files.size() <= aFile)
                s_files.resize(aFile + 1);
            Gather(aFile, aId, aRecord);
        });
    }

    static void TearDownTestSuite() { s_scratch.reset(); }

    // Runs once per record, overrides included, in load order. It relies on s_files already having
    // an entry for aFile.
    static void Gather(size_t aFile, uint32_t aId, const WalkedRecord& aRecord)
    {
        // The top byte decides between new and overridden: in file 2, id 0x02000800 is the file's
        // own, while 0x00000800 belongs to file 0.
        FileFacts& file = s_files[aFile];
        const std::string type = TypeName(aRecord.m_type);
        // Five standard files: a file's own records carry its load-order index as top byte.
        if (aId >> 24 == aFile)
        {
            file.m_ownObjects.push_back(aId & 0x00FFFFFF);
        }
        else
        {
            file.m_overriddenTypes.insert(type);
            file.m_overriddenIds.push_back(aId);
        }
        // Counts overridden worlds too. The first file overrides nothing, so there the number is
        // that of its own worlds.
        file.m_worlds += type == "WRLD" ? 1 : 0;

        ++s_records.m_counts[type];
        s_records.m_compressed[type] += (aRecord.m_flags & kCompressedFlag) ? 1 : 0;
        s_records.m_groupPaths[type].insert(aRecord.m_groups);
        // Counts a cell only if both flags are clear; either one is enough to leave it out.
        if (type == "CELL" && !(aRecord.m_flags & (kCompressedFlag | kPersistentFlag)))
            ++s_records.m_uncompressedCells;
        // A chunk this long proves that the record has chunks, so front() is valid. The extension
        // is looked for on the first chunk, which means the mesh data has to lead the record.
        if (type == "NAVM" && aRecord.Chunk(MakeFourCC("NVNM")).size() > kMaxChunkSize &&
            aRecord.m_chunks.front().m_hadSizeExtension)
            ++s_records.m_extendedNavMeshes;
        if (type == "NPC_" && aRecord.CountChunks(MakeFourCC("VMAD")) == 1)
            ++s_records.m_npcsWithScripts;
    }

    static inline std::optional<TempDirectory> s_scratch;
    static inline fs::path s_directory;
    static inline SampleData::Summary s_summary;
    static inline LoadedData s_data;
    static inline std::vector<FileFacts> s_files;
    static inline RecordFacts s_records;
};

TEST_F(MasterSetTest, FiveMastersWalkCleanlyWithTheirHeaderCounts)
{
    ASSERT_EQ(s_data.m_files.size(), 5u);
    const std::string main = s_data.m_files[0];
    const std::string update = s_data.m_files[1];
    // Expected master lists by load position. Order matters, because the top byte of a stored id
    // is an index into this list.
    const std::vector<std::vector<std::string>> masters = {{}, {main}, {main, update}, {main, update}, {main, update}};
    for (size_t file = 0; file < s_data.m_files.size(); ++file)
    {
        SCOPED_TRACE(s_data.m_files[file]);
        EXPECT_EQ(s_data.m_files[file].back(), 'm');
        const WalkedFile& walked = s_data.m_walked[file];
        // Comparing with an empty list, instead of asking for emptiness, prints the fault messages
        // when the test fails.
        EXPECT_EQ(walked.m_faults, std::vector<std::string>());
        EXPECT_EQ(walked.m_declaredUnitCount, walked.m_unitCount);
        EXPECT_EQ(walked.m_masters, masters[file]);
    }
}

// Once sorted, the indices are dense if they start at 0x800, end at start plus count minus one and
// hold no duplicate. Three records must therefore be 0x800, 0x801 and 0x802.
TEST_F(MasterSetTest, EveryMasterNumbersItsNewRecordsDenselyFrom0x800)
{
    ASSERT_EQ(s_files.size(), 5u);
    for (size_t file = 0; file < s_files.size(); ++file)
    {
        SCOPED_TRACE(s_data.m_files[file]);
        std::vector<uint32_t> objects = s_files[file].m_ownObjects;
        std::sort(objects.begin(), objects.end());
        // front() and back() below need at least one element.
        ASSERT_FALSE(objects.empty());
        EXPECT_EQ(objects.front(), kFirstObject);
        EXPECT_EQ(objects.back(), kFirstObject + objects.size() - 1);
        EXPECT_EQ(std::adjacent_find(objects.begin(), objects.end()), objects.end()) << "an object index is used twice";
    }
}

TEST_F(MasterSetTest, LaterMastersOverrideRecordsOfEarlierOnes)
{
    // One set per file in load order. The comparison is exact, so a new overridden type fails the
    // test just as a lost one does.
    const std::vector<std::set<std::string>> overridden = {
        {},
        {"CELL", "CONT", "GMST", "NAVM", "NPC_", "REFR", "WRLD"},
        {"CELL", "GMST", "NPC_", "REFR", "WRLD"},
        {"CELL", "WRLD"},
        {"CELL", "NAVM", "NPC_", "REFR", "WRLD"},
    };
    ASSERT_EQ(s_files.size(), overridden.size());
    for (size_t file = 0; file < s_files.size(); ++file)
    {
        SCOPED_TRACE(s_data.m_files[file]);
        EXPECT_EQ(s_files[file].m_overriddenTypes, overridden[file]);
        // Each override names a record that an earlier file defined.
        for (uint32_t id : s_files[file].m_overriddenIds)
            ASSERT_LT(*s_data.m_definingFiles.at(id).begin(), file) << std::hex << id;
    }
    EXPECT_GT(s_files[1].m_overriddenIds.size(), 100u);
}

TEST_F(MasterSetTest, ShapedLikeARealMasterSet)
{
    // at() throws for a type that never occurred, which fails the test. The [] used on
    // m_compressed would give 0 instead.
    const std::map<std::string, size_t>& counts = s_records.m_counts;
    size_t records = 0;
    for (const auto& [type, count] : counts)
        records += count;
    // Mostly placed objects, stored uncompressed.
    EXPECT_GT(counts.at("REFR") * 2, records);
    EXPECT_EQ(s_records.m_compressed["REFR"], 0u);
    // Navigation meshes, land and cells compressed; some meshes need the size extension.
    for (const char* type : {"NAVM", "LAND"})
        EXPECT_EQ(s_records.m_compressed[type], counts.at(type)) << type;
    EXPECT_EQ(s_records.m_uncompressedCells, 0u);
    EXPECT_GT(s_records.m_compressed["CELL"], 0u);
    EXPECT_GT(s_records.m_extendedNavMeshes, 0u);
    // Actors: some compressed, some not, some with attached scripts.
    EXPECT_GT(s_records.m_compressed["NPC_"], 0u);
    // Together with the line above, this demands both kinds, compressed and uncompressed.
    EXPECT_LT(s_records.m_compressed["NPC_"], counts.at("NPC_"));
    EXPECT_GT(s_records.m_npcsWithScripts, 0u);
    for (const char* type : {"CONT", "GMST", "CLMT"})
        EXPECT_GT(counts.at(type), 0u) << type;
    // A few dozen worlds in the main master.
    EXPECT_EQ(s_files[0].m_worlds, 30u);
}

TEST_F(MasterSetTest, ExteriorsNestSixGroupsDeep)
{
    using Paths = std::set<std::vector<int32_t>>;
    // Group types from the outermost inwards, as the walker collects them.
    const std::vector<int32_t> exterior = {0, 1, 4, 5, 6, 9};
    const std::vector<int32_t> interior = {0, 2, 3, 6, 9};
    const std::vector<int32_t> persistent = {0, 1, 6, 8};
    EXPECT_EQ(s_records.m_groupPaths["LAND"], Paths({exterior}));
    // Set equality asks for both paths to occur and for no third one.
    EXPECT_EQ(s_records.m_groupPaths["NAVM"], Paths({exterior, interior}));
    EXPECT_EQ(s_records.m_groupPaths["REFR"], Paths({exterior, interior, persistent}));
    EXPECT_EQ(s_records.m_groupPaths["WRLD"], Paths({{0}}));
}

TEST_F(MasterSetTest, SamePercentWritesTheSameBytesAndTheSummaryAgrees)
{
    // The second set goes to a directory of its own, so the shared one stays as the other tests
    // expect it.
    const TempDirectory scratch("make_sample_data-master-set-again");
    const fs::path again = scratch.Path() / "data";
    ASSERT_TRUE(SampleData::WriteMasterSet(again, kPercent).has_value());
    size_t byteCount = 0;
    for (const std::string& file : s_data.m_files)
    {
        const std::vector<uint8_t> bytes = ReadFileBytes(again / file);
        byteCount += bytes.size();
        EXPECT_TRUE(bytes == ReadFileBytes(s_directory / file)) << file;
    }

    // The walker does not report a file's leading TES4 record, so one per file is added here
    // before comparing with the summary.
    size_t records = s_data.m_files.size(); // the header records
    for (const auto& [type, count] : s_records.m_counts)
        records += count;
    EXPECT_EQ(s_summary.m_fileCount, 5u);
    EXPECT_EQ(s_summary.m_byteCount, byteCount);
    EXPECT_EQ(s_summary.m_recordCount, records);
    // The map is keyed by load-order id, so a mesh that later files define again counts once,
    // although its records count separately above.
    EXPECT_EQ(s_summary.m_navMeshCount, s_data.m_navMeshWorlds.size());

    // Chunk returns the stored bytes, so the closing zero is part of the comparison.
    const std::vector<uint8_t> mainWorldName = {'H', 'a', 'r', 'r', 'o', 'w', 'm', 'a',
                                                'r', 'k', 'W', 'o', 'r', 'l', 'd', 0};
    // Finds the world by its name, because its id is not fixed here; the map key then gives the id
    // that the meshes name.
    const auto mainWorld = std::find_if(s_data.m_records.begin(), s_data.m_records.end(), [&](const auto& aEntry) {
        return aEntry.second.m_record.m_type == MakeFourCC("WRLD") &&
               aEntry.second.m_record.Chunk(MakeFourCC("EDID")) == mainWorldName;
    });
    ASSERT_NE(mainWorld, s_data.m_records.end());
    EXPECT_EQ(s_summary.m_mainWorldNavMeshCount, CountMeshesIn(s_data, mainWorld->first));
    EXPECT_GT(s_summary.m_mainWorldNavMeshCount, 100u);
}

// Tries the nearest values on both sides of the range. Each round has its own capture, so exactly
// one message is expected in it.
TEST(MasterSet, RejectsAPercentOutOfRange)
{
    for (uint32_t percent : {0u, 101u})
    {
        Kestrel::Testing::LogCapture capture;
        const TempDirectory scratch("make_sample_data-never");
        EXPECT_FALSE(SampleData::WriteMasterSet(scratch.Path() / "data", percent).has_value());
        EXPECT_EQ(capture.Texts(spdlog::level::err),
                  std::vector<std::string>{fmt::format("Master set size {} % is outside 1 to 100.", percent)});
    }
}
} // namespace
