// A plugin file that another program cuts short while the loader reads it, at a chosen
// record: the load goes on, the file's error line names the cut, the records read whole
// before it are kept and none from past it, and the files after it load. Where files are
// read rather than mapped (AddressSanitizer builds), the cut comes too late to matter.
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/Cleaning.h>
#include <es_loader/ESLoader.h>
#include <es_loader/RecordReader.h>

#include <Kestrel/Sanitizers.h>
#include <Kestrel/Testing/LogCapture.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <unistd.h>

using namespace PluginFiles;
using Kestrel::Testing::LogCapture;

namespace
{
constexpr uint32_t kFirstFormId = 0x800;
// Enough records of ~200 bytes that the file is mapped (over 256 KiB).
constexpr size_t kRecords = 2000;

struct RecordPlace
{
    size_t m_offset;
    size_t m_end;
};

// How many of the records at aPlaces lie whole within the first aCut bytes.
size_t RecordsBefore(const std::vector<RecordPlace>& aPlaces, size_t aCut)
{
    size_t kept = 0;
    while (kept < aPlaces.size() && aPlaces[kept].m_end <= aCut)
        ++kept;
    return kept;
}

// The one line of a load whose file aFile was cut short to aCut bytes, its first record
// left out at aOffset.
std::vector<Kestrel::Testing::LogLine> CutLines(std::string_view aFile, size_t aCut, size_t aOffset)
{
    return {{spdlog::level::err, fmt::format("Plugin {}: the file was cut short to {} bytes while it was read; its "
                                             "records from offset 0x{:X} on are skipped.",
                                             aFile, aCut, aOffset)}};
}

// Cut.esm: a header and kRecords game settings, whose places aPlaces receives.
Kestrel::Buffer CutFile(std::vector<RecordPlace>& aPlaces)
{
    PluginWriter file;
    Header(file);
    file.Group(
        [&] {
            for (size_t i = 0; i < kRecords; ++i)
            {
                const size_t offset = file.Record("GMST", uint32_t(kFirstFormId + i), [&] {
                    file.Chunk("EDID", Z(fmt::format("iSetting{:05}", i)));
                    file.Chunk("XNAM", Fill(150, 'x'));
                    file.Chunk("DATA", U32(uint32_t(i)));
                });
                aPlaces.push_back({offset, file.Position()});
            }
        },
        "GMST");
    return file.Finish();
}

// Big.esm: a header and kRecords compressed game settings of about 2.6 KiB each, over the
// size from which their payloads are inflated ahead on a thread of their own.
Kestrel::Buffer BigFile(std::vector<RecordPlace>& aPlaces)
{
    PluginWriter file;
    Header(file);
    uint32_t noise = 12345;
    file.Group(
        [&] {
            for (size_t i = 0; i < kRecords; ++i)
            {
                Bytes filler(2600);
                for (uint8_t& byte : filler)
                {
                    noise = noise * 1103515245u + 12345u;
                    byte = uint8_t(noise >> 24);
                }
                const size_t offset = file.CompressedRecord("GMST", uint32_t(kFirstFormId + i), [&] {
                    file.Chunk("EDID", Z(fmt::format("iSetting{:05}", i)));
                    file.Chunk("XNAM", filler);
                    file.Chunk("DATA", U32(uint32_t(i)));
                });
                aPlaces.push_back({offset, file.Position()});
            }
        },
        "GMST");
    return file.Finish();
}

// Later.esp: one record of a type the loader does not decode.
Kestrel::Buffer LaterFile()
{
    PluginWriter file;
    Header(file);
    Static(file, 0x00000900);
    return file.Finish();
}

TEST(CutShort, AFileCutWhileItIsReadKeepsTheRecordsBeforeTheCut)
{
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<RecordPlace> places;
    const Kestrel::Buffer bytes = CutFile(places);
    ASSERT_GT(bytes.GetSize(), size_t(256) << 10);
    const size_t size = bytes.GetSize();

    // Where the file is cut, while the walk reads record 100.
    struct Case
    {
        const char* m_name;
        size_t m_cut;
        bool m_storeThread;
    };
    const size_t boundary = size_t(page) * 40;
    const Case cases[] = {
        {"at a page boundary", boundary, false},
        {"inside a page", boundary + 100, false},
        {"inside a page, stores on a thread", boundary + 100, true},
        {"inside the last page", size - 10, false},
        {"to nothing", places[100].m_end + 1, true},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.m_name);
        DataFolder folder;
        folder.LoadOrder("Cut.esm\nLater.esp\n");
        folder.Plugin("Cut.esm", bytes);
        folder.Plugin("Later.esp", LaterFile());

        ESLoader loader(folder.data);
        loader.SetStoreThread(row.m_storeThread);
        loader.SetManifest(true);
        const std::string cutPath = (folder.data / "Cut.esm").string();
        loader.SetRecordObserver([&](const ObservedRecord& aRecord) {
            if (aRecord.m_formId == kFirstFormId + 100)
                ASSERT_EQ(truncate(cutPath.c_str(), off_t(row.m_cut)), 0);
        });
        LogCapture log;
        const auto collection = loader.BuildRecordCollection();
        ASSERT_TRUE(collection);

        if (KESTREL_ADDRESS_SANITIZER)
        {
            EXPECT_EQ(collection->m_gameSettings.size(), kRecords);
            continue;
        }
        const size_t kept = RecordsBefore(places, row.m_cut);
        EXPECT_EQ(log.Lines(), CutLines("Cut.esm", row.m_cut, places[kept].m_offset));
        EXPECT_EQ(collection->m_gameSettings.size(), kept);
        for (size_t i = 0; i < kRecords; ++i)
        {
            const auto found = collection->m_gameSettings.find(uint32_t(kFirstFormId + i));
            ASSERT_EQ(found != collection->m_gameSettings.end(), i < kept) << i;
            if (i < kept)
                EXPECT_EQ(found->second.m_value.m_int, int32_t(i));
        }
        // The later file loads; the cut file's bytes are not known whole.
        EXPECT_EQ(collection->m_allRecords.count(0x01000900), 1u);
        const Manifest& manifest = loader.GetManifest();
        ASSERT_EQ(manifest.m_files.size(), 2u);
        EXPECT_TRUE(manifest.m_files[0].m_loaded);
        EXPECT_EQ(manifest.m_files[0].m_records, kept);
        EXPECT_FALSE(manifest.m_files[0].m_content.has_value());
        EXPECT_TRUE(manifest.m_files[1].m_content.has_value());
    }
}
// A load of the index alone, which asks whether a stretch of records came from the file
// at once and takes back those past the cut, is cut while the walk is at record 100.
TEST(CutShort, AnIndexOnlyLoadCutWhileItIsReadKeepsTheRecordsBeforeTheCut)
{
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<RecordPlace> places;
    const Kestrel::Buffer bytes = CutFile(places);
    const size_t size = bytes.GetSize();
    struct Case
    {
        const char* m_name;
        size_t m_cut;
    };
    const size_t boundary = size_t(page) * 40;
    const Case cases[] = {
        {"at a page boundary", boundary},
        {"inside a page", boundary + 100},
        {"inside the last page", size - 10},
        {"inside the next record", places[101].m_offset + 30},
        {"to nothing", 0},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.m_name);
        DataFolder folder;
        folder.LoadOrder("Cut.esm\nLater.esp\n");
        folder.Plugin("Cut.esm", bytes);
        folder.Plugin("Later.esp", LaterFile());

        ESLoader loader(folder.data);
        loader.SetIndexOnly(true);
        loader.SetManifest(true);
        const std::string cutPath = (folder.data / "Cut.esm").string();
        bool cut = false;
        loader.SetProgressCallback(
            [&](const LoadProgress& aProgress) {
                if (!cut && aProgress.m_filesDone == 0 && aProgress.m_bytesRead >= places[100].m_offset)
                {
                    cut = true;
                    ASSERT_EQ(truncate(cutPath.c_str(), off_t(row.m_cut)), 0);
                }
            },
            64);
        LogCapture log;
        const auto collection = loader.BuildRecordCollection();
        ASSERT_TRUE(collection);
        ASSERT_TRUE(cut);
        if (KESTREL_ADDRESS_SANITIZER)
        {
            EXPECT_EQ(collection->m_allRecords.size(), kRecords + 1);
            continue;
        }
        const size_t kept = RecordsBefore(places, row.m_cut);
        EXPECT_EQ(log.Lines(), CutLines("Cut.esm", row.m_cut, places[kept].m_offset));
        // The index holds what was read whole, each at its place, and nothing of the zeros
        // read past the cut.
        EXPECT_EQ(collection->m_allRecords.size(), kept + 1);
        const RecordSources& sources = collection->GetSources();
        for (size_t i = 0; i < kRecords; ++i)
        {
            const IndexedRecord* record = collection->m_allRecords.Find(uint32_t(kFirstFormId + i));
            ASSERT_EQ(record != nullptr, i < kept) << i;
            if (record)
                EXPECT_EQ(sources.GetDefinition(record->m_definition).GetOffset(), places[i].m_offset);
        }
        EXPECT_EQ(sources.GetDefinitionCount(), kept + 1);
        EXPECT_EQ(collection->m_allRecords.count(0x01000900), 1u);
        const Manifest& manifest = loader.GetManifest();
        ASSERT_EQ(manifest.m_files.size(), 2u);
        EXPECT_EQ(manifest.m_files[0].m_records, kept);
        EXPECT_FALSE(manifest.m_files[0].m_content.has_value());
        EXPECT_TRUE(manifest.m_files[1].m_content.has_value());
    }
}

// Cut far behind the walk: the records it knew to have been read whole before the cut
// stay, though the file now ends before them; those it had not asked about yet go.
TEST(CutShort, AnIndexOnlyLoadCutBehindItsWalkKeepsWhatItKnewReadWhole)
{
    std::vector<RecordPlace> places;
    const Kestrel::Buffer bytes = CutFile(places);
    DataFolder folder;
    folder.LoadOrder("Cut.esm\n");
    folder.Plugin("Cut.esm", bytes);
    ESLoader loader(folder.data);
    loader.SetIndexOnly(true);
    const std::string cutPath = (folder.data / "Cut.esm").string();
    const size_t cut = places[0].m_offset;
    const size_t at = places[kRecords * 3 / 4].m_offset;
    bool done = false;
    loader.SetProgressCallback(
        [&](const LoadProgress& aProgress) {
            if (!done && aProgress.m_filesDone == 0 && aProgress.m_bytesRead >= at)
            {
                done = true;
                ASSERT_EQ(truncate(cutPath.c_str(), off_t(cut)), 0);
            }
        },
        64);
    LogCapture log;
    const auto collection = loader.BuildRecordCollection();
    ASSERT_TRUE(collection);
    ASSERT_TRUE(done);
    if (KESTREL_ADDRESS_SANITIZER)
        return;

    // A run of the first records, all read before the cut, and not all of them.
    const size_t kept = collection->m_allRecords.size();
    EXPECT_GT(kept, 0u);
    ASSERT_LT(kept, kRecords * 3 / 4);
    for (size_t i = 0; i < kRecords; ++i)
        ASSERT_EQ(collection->m_allRecords.contains(uint32_t(kFirstFormId + i)), i < kept) << i;
    EXPECT_EQ(log.Lines(), CutLines("Cut.esm", cut, places[kept].m_offset));
}

// With the payloads inflated ahead on another thread, which reads past the cut first.
TEST(CutShort, AFileCutWhilePayloadsAreInflatedAheadKeepsTheRecordsBeforeTheCut)
{
    std::vector<RecordPlace> places;
    const Kestrel::Buffer bytes = BigFile(places);
    ASSERT_GT(bytes.GetSize(), size_t(4) << 20);
    const size_t cut = places[kRecords / 2].m_offset + 100;

    DataFolder folder;
    folder.LoadOrder("Big.esm\nLater.esp\n");
    folder.Plugin("Big.esm", bytes);
    folder.Plugin("Later.esp", LaterFile());
    ESLoader loader(folder.data);
    loader.SetStoreThread(true);
    const std::string path = (folder.data / "Big.esm").string();
    loader.SetRecordObserver([&](const ObservedRecord& aRecord) {
        if (aRecord.m_formId == kFirstFormId + 10)
            ASSERT_EQ(truncate(path.c_str(), off_t(cut)), 0);
    });
    LogCapture log;
    const auto collection = loader.BuildRecordCollection();
    ASSERT_TRUE(collection);
    if (KESTREL_ADDRESS_SANITIZER)
        return;

    const size_t kept = kRecords / 2;
    EXPECT_EQ(log.Lines(), CutLines("Big.esm", cut, places[kept].m_offset));
    EXPECT_EQ(collection->m_gameSettings.size(), kept);
    for (size_t i = 0; i < kept; ++i)
    {
        const auto found = collection->m_gameSettings.find(uint32_t(kFirstFormId + i));
        ASSERT_NE(found, collection->m_gameSettings.end()) << i;
        EXPECT_EQ(found->second.m_value.m_int, int32_t(i));
    }
    EXPECT_EQ(collection->m_allRecords.count(0x01000900), 1u);
}

// The record at which the walk finds the cut is shown to the observer but not stored:
// the cleaning counts leave it out, whether a file follows (whose first record takes
// its definition) or not.
TEST(CutShort, TheCleaningCountsLeaveOutTheRecordAtTheCut)
{
    std::vector<RecordPlace> places;
    const Kestrel::Buffer bytes = CutFile(places);
    for (const bool later : {true, false})
    {
        SCOPED_TRACE(later ? "a file after it" : "the last file");
        DataFolder folder;
        folder.LoadOrder(later ? "Cut.esm\nLater.esp\n" : "Cut.esm\n");
        folder.Plugin("Cut.esm", bytes);
        folder.Plugin("Later.esp", LaterFile());
        ESLoader loader(folder.data);
        const std::string cutPath = (folder.data / "Cut.esm").string();
        CleaningScan scan;
        loader.SetRecordObserver([&](const ObservedRecord& aRecord) {
            if (aRecord.m_formId == kFirstFormId + 100)
                ASSERT_EQ(truncate(cutPath.c_str(), off_t(places[100].m_offset + 50)), 0);
            scan.Observe(aRecord);
        });
        LogCapture log;
        const auto collection = loader.BuildRecordCollection();
        ASSERT_TRUE(collection);
        if (KESTREL_ADDRESS_SANITIZER)
            continue;
        // Cut inside record 100, while it is shown.
        const size_t kept = collection->m_gameSettings.size();
        ASSERT_EQ(kept, 100u);

        RecordReader reader(*collection);
        const CleaningResult result = scan.Finish(loader.GetLoadOrder(), loader.GetManifest(), reader);
        ASSERT_FALSE(result.m_failure.has_value());
        ASSERT_EQ(result.m_files.size(), later ? 2u : 1u);
        EXPECT_EQ(result.m_files[0].m_records, kept);
        if (later)
            EXPECT_EQ(result.m_files[1].m_records, 1u);
    }
}
} // namespace
#endif
