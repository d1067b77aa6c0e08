// The record index puts the records a load appended in form-id order, keeping of each id
// the one read last, however the ids are spread, and reads as a map in that order; until
// a load's files are all read it shows what it showed before.
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/IndexOrder.h>
#include <es_loader/RecordIndex.h>
#include <es_loader/TESFile.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Testing/CountingAllocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace PluginFiles;

namespace
{
// aIds as a load appends them: the i-th read as definition i, its flags marking it.
std::vector<IndexedRecord> Appended(const std::vector<uint32_t>& aIds)
{
    std::vector<IndexedRecord> records(aIds.size());
    for (size_t i = 0; i < aIds.size(); ++i)
    {
        records[i].m_formId = aIds[i];
        records[i].m_flags = uint32_t(i);
        records[i].m_definition = uint32_t(i);
    }
    return records;
}

// (id, definition) of what the index must keep, found apart from it: of each id, the
// last read, in ascending id order.
std::vector<std::pair<uint32_t, uint32_t>> LastOfEach(const std::vector<uint32_t>& aIds)
{
    std::map<uint32_t, uint32_t> last;
    for (size_t i = 0; i < aIds.size(); ++i)
        last[aIds[i]] = uint32_t(i);
    return {last.begin(), last.end()};
}

std::vector<uint32_t> Shuffled(std::vector<uint32_t> aIds, uint32_t aSeed)
{
    std::shuffle(aIds.begin(), aIds.end(), std::mt19937(aSeed));
    return aIds;
}

// Five masters numbering from 0x800, the first overridden by each of the others, read
// file by file, each file's records in a shuffled order.
std::vector<uint32_t> FiveMasters()
{
    std::vector<uint32_t> ids;
    for (uint32_t master = 0; master < 5; ++master)
    {
        std::vector<uint32_t> file;
        for (uint32_t i = 0; i < 3000; ++i)
            file.push_back(master << 24 | (0x800 + i));
        for (uint32_t i = 0; master > 0 && i < 500; ++i)
            file.push_back(0x800 + i * 5 + master);
        const std::vector<uint32_t> read = Shuffled(file, master);
        ids.insert(ids.end(), read.begin(), read.end());
    }
    return ids;
}

// Ids over the whole range, a tenth of them read again later.
std::vector<uint32_t> RandomIds()
{
    std::mt19937 random(7);
    std::vector<uint32_t> ids(40000);
    for (uint32_t& id : ids)
        id = random();
    for (size_t i = 0; i < 4000; ++i)
        ids.push_back(ids[i * 10]);
    return ids;
}

// Ids under one top byte denser than a bucket can hold, some read twice.
std::vector<uint32_t> OneDensePrefix()
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 3 * kBucketRecords; ++i)
        ids.push_back(0x01230000 + (i & 0xFFFF));
    ids.push_back(0x01220000);
    ids.push_back(0x01240000);
    return Shuffled(ids, 3);
}

// One id read more often than the scratch holds, among a few others of its prefix's byte.
std::vector<uint32_t> OneIdReadOverAndOver()
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < kBucketRecords + 500; ++i)
    {
        ids.push_back(0x00000842);
        if (i % 100 == 0)
            ids.push_back(0x00000800 + i % 256);
    }
    return ids;
}

// Many versions of a few hundred ids under one top byte, and one id far from them under
// it: the prefix holding the few hundred holds more records than a bucket.
std::vector<uint32_t> ACrowdedPrefix()
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 2 * kBucketRecords; ++i)
        ids.push_back(0x03000800 + (i * 7) % 256);
    ids.push_back(0x03FFFFFF);
    return Shuffled(ids, 11);
}

// Light files' ids: 0xFE, a 12-bit file index, a 12-bit object index.
std::vector<uint32_t> LightFiles()
{
    std::vector<uint32_t> ids;
    for (uint32_t file = 0; file < 4096; file += 7)
        for (uint32_t object = 0x800; object < 0x806; ++object)
            ids.push_back(0xFE000000 | file << 12 | object);
    return Shuffled(ids, 5);
}
} // namespace

TEST(IndexOrder, KeepsTheLastDefinitionOfEachIdInIdOrder)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"one record", {0x15}},
        {"one id twice", {0x15, 0x15}},
        {"the lowest and highest ids", {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 1}},
        {"five masters, the first overridden", FiveMasters()},
        {"random ids", RandomIds()},
        {"dense ids under one top byte", OneDensePrefix()},
        {"an id read more often than the scratch holds", OneIdReadOverAndOver()},
        {"a prefix crowded with versions of a few ids", ACrowdedPrefix()},
        {"light files", LightFiles()},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        std::vector<IndexedRecord> records = Appended(test.ids);
        const size_t kept = OrderByFormId(records.data(), records.size(), Kestrel::Allocator::GetDefault());

        const auto expected = LastOfEach(test.ids);
        ASSERT_EQ(kept, expected.size());
        for (size_t i = 0; i < kept; ++i)
        {
            ASSERT_EQ(records[i].m_formId, expected[i].first) << i;
            ASSERT_EQ(records[i].m_definition, expected[i].second) << std::hex << expected[i].first;
            ASSERT_EQ(records[i].m_flags, expected[i].second) << "the record moved whole";
        }
    }
}

TEST(IndexOrder, ScratchThatCannotBeHadLeavesTheRecordsAsTheyWere)
{
    const std::vector<uint32_t> ids = RandomIds();
    std::vector<IndexedRecord> records = Appended(ids);
    Kestrel::Testing::CountingAllocator allocator;
    allocator.m_budget = 2;
    EXPECT_THROW(OrderByFormId(records.data(), records.size(), &allocator), std::bad_alloc);
    for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(records[i].m_formId, ids[i]) << i;
}

TEST(RecordIndex, ReadsAsAMapInFormIdOrderOnceTheFilesAreRead)
{
    // Records without chunks, each marked by its flags.
    const PluginWriter::Body empty = [] {};
    TempDirectory directory;
    const auto write = [&](const char* aName, const std::function<void(PluginWriter&)>& aRecords) {
        PluginWriter file;
        Header(file);
        aRecords(file);
        WriteBytes(directory.Path() / aName, file.Finish());
        return directory.Path() / aName;
    };
    const auto first = write("First.esm", [&](PluginWriter& aFile) {
        aFile.Record("STAT", 0x30, empty, 1);
        aFile.Record("STAT", 0x10, empty, 2);
        aFile.Record("MISC", 0x20, empty, 3);
        aFile.Record("STAT", 0x10, empty, 4);
    });
    const auto second = write("Second.esm", [&](PluginWriter& aFile) {
        aFile.Record("STAT", 0x20, empty, 5);
        aFile.Record("STAT", 0x05, empty, 6);
    });

    RecordCollection collection;
    const auto read = [&](const std::filesystem::path& aPath) {
        TESFile file;
        ASSERT_TRUE(file.LoadFile(aPath));
        ASSERT_TRUE(file.IndexRecords(collection));
    };
    read(first);
    EXPECT_TRUE(collection.m_allRecords.empty()) << "nothing shown before the files are all read";
    TESFile::FinishCollection(collection);

    const RecordIndex& index = collection.m_allRecords;
    ASSERT_EQ(index.size(), 3u);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const auto& [formId, record] : index)
    {
        EXPECT_EQ(formId, record.m_formId);
        seen.emplace_back(formId, record.m_flags);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0x10, 4}, {0x20, 3}, {0x30, 1}}));
    EXPECT_EQ(index.at(0x10).m_definition, 3u) << "the fourth record read";
    EXPECT_EQ(index.find(0x20)->second.m_type, MakeFourCC("MISC"));
    EXPECT_EQ(index.find(0x15), index.end());
    EXPECT_EQ(index.Find(0x15), nullptr);
    EXPECT_EQ(index.count(0x30), 1u);
    EXPECT_EQ(index.count(0x31), 0u);
    EXPECT_TRUE(index.contains(0x10));
    EXPECT_FALSE(index.contains(0x05));
    EXPECT_THROW(static_cast<void>(index.at(0x15)), std::out_of_range);

    read(second);
    EXPECT_EQ(index.size(), 3u) << "the second file's records wait for the next ordering";
    EXPECT_EQ(index.at(0x20).m_flags, 3u);
    TESFile::FinishCollection(collection);
    ASSERT_EQ(index.size(), 4u);
    EXPECT_EQ(index.begin()->first, 0x05u);
    EXPECT_EQ(index.at(0x20).m_flags, 5u) << "the later file's record replaced the earlier";
    EXPECT_EQ(collection.GetOrigin(0x20), &collection.GetSources().GetFiles()[1].m_entry);
    EXPECT_EQ(collection.GetOrigin(0x30), &collection.GetSources().GetFiles()[0].m_entry);
}
