// A load sizes the collection's maps before it stores a file's records: a map holds
// the file's records without growing on the way, and a large file makes room for its
// share of what the files behind it declare, no more than their sizes can hold.
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/ESLoader.h>
#include <es_loader/TESFile.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Containers.h>
#include <Kestrel/Testing/CountingAllocator.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

using namespace PluginFiles;

namespace
{
constexpr uint32_t kReferences = 300;
constexpr uint32_t kStatics = 100;
// A first file large enough to look at the files behind it: placed objects padded
// with a chunk they ignore.
constexpr uint32_t kLargeReferences = 2100;
constexpr size_t kLargePadding = 2048;

// The header, with aUnits as the groups and records it declares.
void HeaderDeclaring(PluginWriter& aFile, uint32_t aUnits)
{
    aFile.Record("TES4", 0, [&] { aFile.Chunk("HEDR", Cat({F32(1.7f), U32(aUnits), U32(0x800)})); });
}

// aCount placed objects from aFirst on, each padded with aPadding bytes.
void References(PluginWriter& aFile, uint32_t aFirst, uint32_t aCount, size_t aPadding)
{
    aFile.Group(
        [&] {
            for (uint32_t i = 0; i < aCount; ++i)
                aFile.Record("REFR", aFirst + i, [&] {
                    aFile.Chunk("NAME", U32(0x100));
                    if (aPadding)
                        aFile.Chunk("DNAM", Fill(aPadding));
                });
        },
        "CELL");
}

// "Large.esm": kLargeReferences placed objects, padded to more than 4 MiB.
void WriteLargeFile(DataFolder& aFolder)
{
    PluginWriter file;
    Header(file);
    References(file, 0x800, kLargeReferences, kLargePadding);
    aFolder.Plugin("Large.esm", file.Finish());
}

// Whether aMap's table is the smallest that holds aCount records.
template <class Map> testing::AssertionResult IsSizedFor(const Map& aMap, size_t aCount)
{
    const double holds = double(aMap.bucket_count()) * double(aMap.max_load_factor());
    if (holds >= double(aCount) && holds / 2 < double(aCount))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << aMap.bucket_count() << " buckets for " << aCount << " records";
}
} // namespace

TEST(MapSizing, AFileSizesTheMapsForItselfAndItsShareOfTheFilesBehindIt)
{
    struct Case
    {
        uint64_t unitsAfter;
        size_t references;
        size_t records;
    };
    // The file holds 300 placed objects and 400 records in 401 units (one group).
    const Case cases[] = {
        {0, 300, 400},
        // As many again behind it.
        {401, 600, 800},
        // Ten times as many.
        {4010, 3300, 4400},
    };

    TempDirectory directory;
    const auto path = directory.Path() / "Sized.esm";
    {
        PluginWriter file;
        Header(file);
        References(file, 0x800, kReferences, 0);
        for (uint32_t i = 0; i < kStatics; ++i)
            Static(file, 0x10000 + i);
        WriteBytes(path, file.Finish());
    }

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.unitsAfter);
        RecordCollection collection;
        std::set<size_t> referenceTables;
        std::set<size_t> recordTables;
        const PluginData plugin{};
        const RecordObserver observer = [&](const ObservedRecord&) {
            referenceTables.insert(collection.m_objectReferences.bucket_count());
            recordTables.insert(collection.m_allRecords.bucket_count());
        };
        TESFile file;
        file.SetStandardId(0);
        file.SetRecordObserver(&observer, &plugin);
        file.SetUnitsAfter(test.unitsAfter);
        ASSERT_TRUE(file.LoadFile(path));
        ASSERT_TRUE(file.IndexRecords(collection));

        EXPECT_EQ(collection.m_objectReferences.size(), kReferences);
        EXPECT_EQ(referenceTables.size(), 1u) << "the map never grew while the file was read";
        EXPECT_EQ(recordTables.size(), 1u);
        EXPECT_TRUE(IsSizedFor(collection.m_objectReferences, test.references));
        EXPECT_TRUE(IsSizedFor(collection.m_allRecords, test.records));
        EXPECT_EQ(collection.m_npcs.bucket_count(), 0u) << "no room for a type the file does not hold";
    }
}

TEST(MapSizing, ALargeFirstFileMakesRoomForWhatTheFilesBehindItDeclare)
{
    DataFolder folder;
    folder.LoadOrder("Large.esm\nSecond.esm\n");
    WriteLargeFile(folder);
    {
        // As many placed objects, declared truly (and one group), and padded to be
        // mapped rather than read into a block.
        PluginWriter file;
        HeaderDeclaring(file, kLargeReferences + 1);
        References(file, 0x800, kLargeReferences, 300);
        folder.Plugin("Second.esm", file.Finish());
    }

    Kestrel::Testing::CountingAllocator allocator;
    {
        const Kestrel::ScopedAllocator scope(allocator);
        ESLoader loader(folder.data);
        const auto collection = loader.BuildRecordCollection();
        ASSERT_TRUE(collection);
        EXPECT_EQ(collection->m_objectReferences.size(), 2 * kLargeReferences);
        EXPECT_TRUE(IsSizedFor(collection->m_objectReferences, 2 * kLargeReferences));
        EXPECT_TRUE(IsSizedFor(collection->m_allRecords, 2 * kLargeReferences));
    }
    // Tables of 4,096 buckets and more, below the files' sizes (read whole where a
    // sanitizer watches the memory): one for each of the two large maps, made once for
    // both files. Growing with the first file's records would have made smaller ones.
    const auto isTable = [](size_t aSize) {
        const auto holdsBuckets = [&](size_t aBucket) { return aSize % aBucket == 0 && aSize / aBucket >= 4096; };
        return aSize < (size_t(512) << 10) &&
               (holdsBuckets(Kestrel::MapTable<DecodedMap<REFR>>::kBucketSize) ||
                holdsBuckets(Kestrel::MapTable<Kestrel::Map<uint32_t, Record>>::kBucketSize));
    };
    EXPECT_EQ(std::count_if(allocator.m_sizes.begin(), allocator.m_sizes.end(), isTable), 2);
}

TEST(MapSizing, WhatAFileBehindDeclaresIsBoundByItsSize)
{
    DataFolder folder;
    folder.LoadOrder("Large.esm\nBoastful.esp\n");
    WriteLargeFile(folder);
    {
        // A few hundred bytes that claim a million records.
        PluginWriter file;
        HeaderDeclaring(file, 1'000'000);
        References(file, 0x800, 8, 0);
        folder.Plugin("Boastful.esp", file.Finish());
    }

    ESLoader loader(folder.data);
    const auto collection = loader.BuildRecordCollection();
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->m_objectReferences.size(), kLargeReferences + 8);
    EXPECT_TRUE(IsSizedFor(collection->m_objectReferences, kLargeReferences + 8));
}

TEST(MapSizing, EntriesThatAreNotReadMakeNoRoom)
{
    // A large first file claiming every record a header can count, the standard
    // indices filled up behind it, and the large file listed again past the limit: only
    // the files that are read count, so the maps hold the first file's records and no
    // more. Summed over the lines past the limit, the claims would reserve gigabytes.
    DataFolder folder;
    {
        PluginWriter file;
        HeaderDeclaring(file, 0xFFFFFFFF);
        References(file, 0x800, kLargeReferences, kLargePadding);
        folder.Plugin("Large.esm", file.Finish());
    }
    std::string loadOrder = "Large.esm\n";
    for (unsigned i = 1; i < kMaxStandardFiles; ++i)
    {
        const std::string name = "Empty" + std::to_string(i) + ".esp";
        folder.Plugin(name, HeaderOnly());
        loadOrder += name + "\n";
    }
    for (int i = 0; i < 40; ++i)
        loadOrder += "Large.esm\n";
    folder.LoadOrder(loadOrder);

    ESLoader loader(folder.data);
    const auto collection = loader.BuildRecordCollection();
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->m_objectReferences.size(), kLargeReferences);
    EXPECT_TRUE(IsSizedFor(collection->m_objectReferences, kLargeReferences));
    EXPECT_TRUE(IsSizedFor(collection->m_allRecords, kLargeReferences));
}

TEST(MapSizing, RoomThatCannotBeHadLeavesTheMapAsItWas)
{
    Kestrel::Testing::CountingAllocator allocator;
    const Kestrel::ScopedAllocator scope(allocator);
    Kestrel::Map<uint32_t, Record> map;
    for (uint32_t id = 1; id <= 100; ++id)
        PutRecord(map, Record{.m_formId = id});
    const size_t buckets = map.bucket_count();

    allocator.m_refuse = true;
    ReserveRecords(map, 1'000'000);
    EXPECT_EQ(map.bucket_count(), buckets);
    ASSERT_EQ(map.size(), 100u);
    for (uint32_t id = 1; id <= 100; ++id)
        EXPECT_EQ(map.at(id).m_formId, id);

    allocator.m_refuse = false;
    ReserveRecords(map, 1'000);
    EXPECT_TRUE(IsSizedFor(map, 1'100)) << "room is made for records beyond those held";
}
