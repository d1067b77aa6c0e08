// The loader's record observer: every record but TES4, in the order read, file after
// file, with its load-order id, whether its stored id names a master, what its file's
// masters stand for, its header and its payload inflated on request; on the calling
// thread even when the stores are not.
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/ESLoader.h>

#include <Kestrel/Testing/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace PluginFiles;
using Kestrel::Testing::LogCapture;
using Kestrel::Testing::LogLine;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace
{
// Used both to write the record and to build the flags expected from the observer.
constexpr uint32_t kDeleted = 0x20;

// A copy of what the observer was shown. It owns its strings and bytes, so it can be compared
// after loading is over.
struct Seen
{
    std::string m_file;
    uint32_t m_formId;
    std::string m_type;
    uint32_t m_flags;
    bool m_isOverride;
    size_t m_masterCount;
    std::vector<uint8_t> m_payload;

    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by its name and signature and uses it in failure messages. Hex stays on
// through the flags and the master count. Of the payload only the size is printed, so entries that
// differ just in payload bytes look the same.
void PrintTo(const Seen& aSeen, std::ostream* aOut)
{
    *aOut << aSeen.m_file << ' ' << aSeen.m_type << ' ' << std::hex << aSeen.m_formId << " flags " << aSeen.m_flags
          << (aSeen.m_isOverride ? " override" : "") << " masters " << aSeen.m_masterCount << " payload " << std::dec
          << aSeen.m_payload.size();
}

// Builds the expected payload as stored in a file, chunk headers included, with each argument as
// the data of one EDID chunk.
std::vector<uint8_t> Payload(std::initializer_list<Bytes> aChunks)
{
    RecordData record;
    for (const Bytes& chunk : aChunks)
        record.AddChunk(MakeFourCC("EDID"), chunk);
    return {record.GetBytes().begin(), record.GetBytes().end()};
}
} // namespace

TEST(RecordObserver, SeesEveryRecordButTES4InTheOrderRead)
{
    DataFolder folder;
    folder.LoadOrder("Base.esm\nExtra.esl\nPatch.esp\n");
    {
        PluginWriter file;
        Header(file);
        // The group adds no entry of its own: only the two records inside it are expected.
        file.Group(
            [&] {
                file.Record("GMST", 0x800, [&] { file.Chunk("EDID", Z("fOne")); });
                file.Record("STAT", 0x801, [&] { file.Chunk("EDID", Z("Rock")); });
            },
            "GMST");
        folder.Plugin("Base.esm", file.Finish());
    }
    {
        PluginWriter file;
        Header(file, {"Base.esm"});
        // The top byte indexes the file's own master list. Extra.esl has one master, at 0, so 1
        // means the file itself, and the observer sees the id in the light range: 0xFE000900.
        file.Record("STAT", 0x01000900, [&] { file.Chunk("EDID", Z("Own")); });
        folder.Plugin("Extra.esl", file.Finish());
    }
    {
        PluginWriter file;
        Header(file, {"Base.esm", "Extra.esl"});
        // Inside a nested group, compressed, deleted: still one record each, in file order.
        file.Group([&] {
            // The top byte 0 names Base.esm, so this record redefines Base's 0x801 and is the only
            // one expected to be an override.
            file.Group([&] {
                file.CompressedRecord(
                    "STAT", 0x00000801, [&] { file.Chunk("EDID", Z("Stone")); }, kDeleted);
            });
        });
        // 0 and 1 are the two masters, so 2 is Patch.esp itself. The light file before it takes no
        // standard index, which makes Patch.esp number 1 and the id 0x01000A00.
        file.Record("GMST", 0x02000A00, [&] { file.Chunk("EDID", Z("fTwo")); });
        // Past its two masters and itself: warned, and stored at prefix 0.
        file.Record("STAT", 0x05000B00, [&] {});
        folder.Plugin("Patch.esp", file.Finish());
    }

    std::vector<Seen> seen;
    std::vector<std::thread::id> threads;
    ESLoader loader(folder.data);
    // Storing moves to another thread, but the observer must still run on this one. The callback
    // below relies on that when it fills its vectors without a lock.
    loader.SetStoreThread(true);
    loader.SetRecordObserver([&](const ObservedRecord& aRecord) {
        // The payload comes back inflated, while the flags still have the compressed bit set.
        const Kestrel::Buffer payload = aRecord.m_source.ReadPayload();
        // The type's four bytes are its four letters in memory order, with no terminating zero, so
        // the length is passed along.
        seen.push_back({std::string(aRecord.m_file.m_filename), aRecord.m_formId,
                        std::string(reinterpret_cast<const char*>(&aRecord.m_type), 4), aRecord.m_flags,
                        aRecord.m_isOverride, aRecord.m_masterCount,
                        std::vector<uint8_t>(payload.GetData(), payload.GetData() + payload.GetSize())});
        threads.push_back(std::this_thread::get_id());
    });
    // Starts once the files are written, so it holds just what the build logs: one warning, for
    // prefix 5.
    LogCapture capture;
    const auto collection = loader.BuildRecordCollection();
    ASSERT_TRUE(collection);

    // The compressed bit together with the deleted bit, 0x00040020.
    const uint32_t compressedDeleted = 0x00040000 | kDeleted;
    const Seen expected[] = {
        {"Base.esm", 0x00000800, "GMST", 0, false, 0, Payload({Z("fOne")})},
        {"Base.esm", 0x00000801, "STAT", 0, false, 0, Payload({Z("Rock")})},
        {"Extra.esl", 0xFE000900, "STAT", 0, false, 1, Payload({Z("Own")})},
        {"Patch.esp", 0x00000801, "STAT", compressedDeleted, true, 2, Payload({Z("Stone")})},
        {"Patch.esp", 0x01000A00, "GMST", 0, false, 2, Payload({Z("fTwo")})},
        // Past the master list: the file's own.
        {"Patch.esp", 0x01000B00, "STAT", 0, false, 2, {}},
    };
    EXPECT_THAT(seen, ElementsAreArray(expected));
    EXPECT_THAT(threads, testing::Each(std::this_thread::get_id()));
    EXPECT_THAT(capture.Lines(), ElementsAreArray({LogLine{spdlog::level::warn, "Form id prefix not found: 5"}}));
    // What is stored does not change: the last definition of 0x801 wins.
    EXPECT_EQ(collection->m_allRecords.at(0x801).m_flags, compressedDeleted);
}

TEST(RecordObserver, AnEmptyObserverSeesNothingAndChangesNothing)
{
    DataFolder folder;
    folder.LoadOrder("Base.esm\n");
    {
        PluginWriter file;
        Header(file);
        Static(file, 0x800);
        folder.Plugin("Base.esm", file.Finish());
    }
    ESLoader loader(folder.data);
    // A default observer holds nothing to call, so the loader has to treat it as if none were set.
    loader.SetRecordObserver(RecordObserver());
    const auto collection = loader.BuildRecordCollection();
    ASSERT_TRUE(collection);
    EXPECT_TRUE(HasRecord(*collection, 0x800));
}

TEST(RecordObserver, SeesWhatEachMasterStandsForInHeaderOrder)
{
    DataFolder folder;
    folder.LoadOrder("Base.esm\nExtra.esl\nPatch.esp\n");
    {
        PluginWriter file;
        Header(file);
        Static(file, 0x800);
        folder.Plugin("Base.esm", file.Finish());
    }
    {
        PluginWriter file;
        Header(file, {"Base.esm"});
        Static(file, 0x01000800);
        folder.Plugin("Extra.esl", file.Finish());
    }
    {
        PluginWriter file;
        // Not in load order, and with a master that is absent, so the result must follow the
        // header's positions. Three masters take 0 to 2, which makes 3 the file's own prefix in
        // the record below.
        Header(file, {"Extra.esl", "Missing.esm", "Base.esm"});
        Static(file, 0x03000800);
        folder.Plugin("Patch.esp", file.Finish());
    }

    using Result = MasterLookup::Result;
    std::vector<std::vector<std::pair<Result, uint32_t>>> seen;
    ESLoader loader(folder.data);
    // Adds one list per record. Each file has a single record besides its header, so the lists
    // match the load order one to one.
    loader.SetRecordObserver([&](const ObservedRecord& aRecord) {
        std::vector<std::pair<Result, uint32_t>> masters;
        for (const MasterLookup& master : aRecord.m_masters)
            masters.emplace_back(master.m_result, master.m_prefix);
        seen.push_back(std::move(masters));
    });
    ASSERT_TRUE(loader.BuildRecordCollection());

    // Missing.esm is in no entry: unlisted, read at prefix 0 like Base.esm, which is listed.
    const std::vector<std::vector<std::pair<Result, uint32_t>>> expected = {
        {},
        {{Result::kListed, 0x00000000}},
        {{Result::kListed, 0xFE000000}, {Result::kUnlisted, 0}, {Result::kListed, 0x00000000}},
    };
    // Missing.esm and Base.esm both have prefix 0, so the result value is the only thing that
    // tells them apart.
    EXPECT_EQ(seen, expected);
}
