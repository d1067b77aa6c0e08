/*
 * Checks how a plugin file on disk becomes entries of a RecordCollection. A test builds the bytes
 * with PluginWriter; FileRead writes them to a temporary directory, gives a TESFile its load-order
 * id, then loads and indexes it into a new collection. The test looks records up by their resolved
 * id and often compares the exact log lines, so a LogCapture has to exist before the read it
 * observes. Covered are id prefixes, repeated records, nested groups, sizes that do not fit, files
 * that cannot be read and the memory that reading takes.
 */
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/RepeatedLines.h>
#include <es_loader/TESFile.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Testing/CountingAllocator.h>
#include <Kestrel/Testing/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace PluginFiles;
using Kestrel::Testing::LogCapture;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
constexpr const char* kFileName = "Test.esp";
// A record written by Static: header, then an "EDID" chunk of "Static".
constexpr size_t kStaticSize = kRecordHeaderSize + kChunkHeaderSize + 7;

// One file read into a fresh collection, as the loader reads it.
struct FileRead
{
    TempDirectory directory;
    // Master name to standard index; any other name is no load-order entry.
    std::map<std::string, uint8_t, std::less<>> masterFiles;
    // Kept here and not in Read, because the TESFile is gone when Read returns and the checks come
    // after that.
    RecordCollection collection;
    // As the file counted them.
    uint64_t recordsRead = 0;

    // Does a whole load in the order it needs: write, construct, set the id, load, index. Fill
    // masterFiles before the call, as the names are looked up during it. A failed ASSERT in here
    // returns from Read only; the calling test goes on, with a collection that may be empty.
    void Read(const Kestrel::Buffer& aBytes, const std::function<void(TESFile&)>& aSetId)
    {
        const auto path = directory.Path() / kFileName;
        WriteBytes(path, aBytes);
        TESFile file([&](std::string_view aName) -> MasterLookup {
            const auto master = masterFiles.find(aName);
            if (master == masterFiles.end())
                return {};
            // Known masters count as standard files, so index 2 stands for top byte 02. A name
            // that is not in the map gets the default MasterLookup above, which stands for a
            // master outside the load order.
            return {MasterLookup::Result::kListed, LoadOrderPrefix(false, master->second)};
        });
        // The id must be known before IndexRecords, since the keys are built from it: stored
        // 0x01000ABC becomes 0x03000ABC only for a file at index 3 with one master.
        aSetId(file);
        ASSERT_TRUE(file.LoadFile(path));
        EXPECT_TRUE(file.IndexRecords(collection));
        recordsRead = file.GetRecordsRead();
    }

    // With index 0 and no masters, ids with top byte 00 come out unchanged, so tests that are not
    // about prefixes can use one number for both.
    void ReadStandard(const Kestrel::Buffer& aBytes, uint8_t aId = 0)
    {
        Read(aBytes, [&](TESFile& aFile) { aFile.SetStandardId(aId); });
    }
};

TEST(TESFile, OwnRecordsTakeTheFilesLoadOrderPrefix)
{
    struct Case
    {
        bool isLight;
        uint16_t id;
        uint32_t stored;
        uint32_t expected;
    };
    // The file has one master (stored top byte 0), so its own records carry top byte 1.
    const Case cases[] = {
        {false, 0, 0x01000ABC, 0x00000ABC},
        {false, 3, 0x01000ABC, 0x03000ABC},
        // The top of the standard range shares its top byte with the light range.
        {false, 254, 0x01000ABC, 0xFE000ABC},
        {true, 0, 0x01000ABC, 0xFE000ABC},
        {true, 2, 0x01000ABC, 0xFE002ABC},
        {true, 0xFFF, 0x01000ABC, 0xFEFFFABC},
        // A light file keeps 12 bits of object index, as the game does: nothing runs
        // into the next light file's range.
        {true, 1, 0x01001000, 0xFE001000},
        {true, 2, 0x01FFFABC, 0xFE002ABC},
    };

    // A standard id is the index shifted left by 24 plus the low 24 bits: index 3 gives
    // 0x03000ABC. A light id is 0xFE, 12 bits of index and 12 bits of object: index 2 gives
    // 0xFE002ABC, and of 0x01FFFABC only ABC is kept.
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << (test.isLight ? "light " : "standard ") << test.id);
        PluginWriter file;
        Header(file, {"Base.esm"});
        Static(file, test.stored);
        Static(file, 0x00000123);

        FileRead read;
        read.masterFiles["Base.esm"] = 0;
        read.Read(file.Finish(), [&](TESFile& aFile) {
            if (test.isLight)
                aFile.SetLightId(test.id);
            else
                aFile.SetStandardId(uint8_t(test.id));
        });

        EXPECT_TRUE(HasRecord(read.collection, test.expected));
        EXPECT_TRUE(HasRecord(read.collection, 0x00000123)) << "a record of the master keeps the master's prefix";
        EXPECT_EQ(read.collection.m_allRecords.size(), 2u);
    }
}

TEST(TESFile, MastersResolveByNameAndAnIndexBeyondThemNamesTheFileItself)
{
    PluginWriter file;
    // Two masters make 02 the file's own index. The object numbers differ, so the records stored
    // with 02 and 05, which both move to 03, do not replace each other.
    Header(file, {"A.esm", "B.esm"});
    Static(file, 0x00000001);
    Static(file, 0x01000002);
    Static(file, 0x02000003);
    Static(file, 0x05000004);

    LogCapture capture;
    FileRead read;
    read.masterFiles["A.esm"] = 0;
    read.masterFiles["B.esm"] = 1;
    read.ReadStandard(file.Finish(), 3);

    // Index 5 lies past the two masters: the game counts it as the file's own.
    for (const uint32_t formId : {0x00000001u, 0x01000002u, 0x03000003u, 0x03000004u})
        EXPECT_TRUE(HasRecord(read.collection, formId)) << std::hex << formId;
    EXPECT_EQ(read.collection.m_allRecords.size(), 4u);
    EXPECT_THAT(capture.Texts(spdlog::level::warn), ElementsAre("Form id prefix not found: 5"));
}

TEST(TESFile, MastersInNoLoadOrderEntryResolveToIndexZeroWithOneWarning)
{
    PluginWriter file;
    // Only A.esm gets an entry below; the other two fall back to index 0. Their records then share
    // the prefix 00 and would replace each other if the object numbers 8 and 9 were equal.
    Header(file, {"A.esm", "Plugin.esp", "Other.esl"});
    Static(file, 0x00000007);
    Static(file, 0x01000008);
    Static(file, 0x02000009);
    Static(file, 0x0300000A);

    LogCapture capture;
    FileRead read;
    read.masterFiles["A.esm"] = 2;
    read.ReadStandard(file.Finish(), 5);

    for (const uint32_t formId : {0x02000007u, 0x00000008u, 0x00000009u, 0x0500000Au})
        EXPECT_TRUE(HasRecord(read.collection, formId)) << std::hex << formId;
    EXPECT_THAT(capture.Texts(spdlog::level::warn),
                ElementsAre("Plugin Test.esp: masters not in the load order, read at index 0: Plugin.esp, Other.esl"));
    EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST(TESFile, RecordsBeforeTheHeaderWarnAndKeepTheirLowBits)
{
    PluginWriter file;
    // No TES4 has been read at this point, so there is no master list to resolve 01 against: the
    // prefix is dropped and 0x123 remains.
    Static(file, 0x01000123);
    file.Record("GMST", 0x01000E63, [&] {
        file.Chunk("EDID", Z("fBribeScale"));
        file.Chunk("DATA", F32(0.5f));
    });
    Header(file);
    // Behind the header, ids resolve as usual: the file lists no masters, so 00 is its own index
    // and becomes 02.
    Static(file, 0x00000456);

    LogCapture capture;
    FileRead read;
    read.ReadStandard(file.Finish(), 2);

    EXPECT_TRUE(HasRecord(read.collection, 0x00000123));
    EXPECT_TRUE(HasRecord(read.collection, 0x00000E63));
    EXPECT_TRUE(HasRecord(read.collection, 0x02000456));
    EXPECT_EQ(read.collection.GetGameSettingById(0x00000E63).m_editorId, "fBribeScale");
    // Once for the record index, and once more for the decoded game setting.
    EXPECT_THAT(
        capture.Texts(spdlog::level::warn),
        ElementsAre("Form id prefix not found: 1", "Form id prefix not found: 1", "Form id prefix not found: 1"));
}

TEST(TESFile, TheLastRecordReadWinsWithinAFile)
{
    constexpr uint32_t kNpcId = 0x00000D62;
    constexpr uint32_t kLaterFlags = 0x00000800;
    PluginWriter file;
    Header(file);
    file.Record("NPC_", kNpcId, [&] {
        file.Chunk("EDID", Z("First"));
        // Only the first record has this chunk. If the second were merged into the first, 0xABC
        // would survive.
        file.Chunk("DOFT", U32(0x00000ABC));
    });
    file.Record(
        "NPC_", kNpcId, [&] { file.Chunk("EDID", Z("Second")); }, kLaterFlags);

    FileRead read;
    read.ReadStandard(file.Finish());

    ASSERT_EQ(read.collection.m_npcs.size(), 1u);
    const NPC& npc = read.collection.m_npcs.at(kNpcId);
    EXPECT_EQ(npc.m_editorId, "Second");
    EXPECT_EQ(npc.m_defaultOutfit.m_formId, 0u) << "the earlier record is replaced whole";
    EXPECT_EQ(read.collection.m_allRecords.at(kNpcId).m_flags, kLaterFlags);
    EXPECT_EQ(read.recordsRead, 2u) << "each record read counts, TES4 aside";
}

TEST(TESFile, EachDecodedTypeGoesToItsOwnMapAndEveryHeaderToTheIndex)
{
    PluginWriter file;
    Header(file);
    file.Group([&] {
        file.Record("GMST", 0x14, [&] {
            file.Chunk("EDID", Z("iCount"));
            file.Chunk("DATA", U32(42));
        });
    });
    // The editor id is found only if the payload is inflated first; the NAVM below repeats this
    // five groups deep.
    file.Group([&] { file.CompressedRecord("CONT", 0x13, [&] { file.Chunk("EDID", Z("Chest")); }); });
    file.Group([&] {
        file.Record("WRLD", 0x15, [&] { file.Chunk("EDID", Z("World")); });
        // World children: block, sub-block, cell, cell children.
        file.Group([&] {
            file.Group([&] {
                file.Group([&] {
                    file.Record("CELL", 0x18, [] {});
                    file.Group([&] {
                        // The base 0x17 is the STAT written last in this file, so the id has to
                        // come through although its record has not been read yet.
                        file.Record("REFR", 0x10, [&] { file.Chunk("NAME", U32(0x17)); });
                        file.CompressedRecord("NAVM", 0x16, [&] { file.Chunk("NVNM", NavMesh(0x15)); });
                    });
                });
            });
        });
    });
    // An empty group must not stop the walk: the three records behind it stand outside any group
    // and are read too.
    file.Group([] {});
    file.Record("CLMT", 0x11, [&] { file.Chunk("EDID", Z("Climate")); });
    file.Record("NPC_", 0x12, [&] { file.Chunk("EDID", Z("Npc")); });
    Static(file, 0x17);

    FileRead read;
    read.ReadStandard(file.Finish());
    const RecordCollection& collection = read.collection;

    EXPECT_EQ(collection.m_objectReferences.size(), 1u);
    EXPECT_EQ(collection.m_climates.size(), 1u);
    EXPECT_EQ(collection.m_npcs.size(), 1u);
    EXPECT_EQ(collection.m_containers.size(), 1u);
    EXPECT_EQ(collection.m_gameSettings.size(), 1u);
    EXPECT_EQ(collection.m_worlds.size(), 1u);
    EXPECT_EQ(collection.m_navMeshes.size(), 1u);
    EXPECT_EQ(collection.m_objectReferences.at(0x10).m_basicObject.m_baseId, 0x17u);
    EXPECT_EQ(collection.m_climates.at(0x11).m_editorId, "Climate");
    EXPECT_EQ(collection.m_npcs.at(0x12).m_editorId, "Npc");
    EXPECT_EQ(collection.m_containers.at(0x13).m_editorId, "Chest");
    EXPECT_EQ(collection.m_gameSettings.at(0x14).m_value.m_int, 42);
    EXPECT_EQ(collection.m_worlds.at(0x15).m_editorId, "World");
    EXPECT_EQ(collection.m_navMeshes.at(0x16).m_navMesh.m_parentWorld, 0x15u);
    EXPECT_TRUE(collection.m_worlds.at(0x15).m_navMeshRefs.empty()) << "linking is the collection's, after loading";

    // Nine records besides the header; the header is in no map.
    EXPECT_EQ(collection.m_allRecords.size(), 9u);
    EXPECT_FALSE(HasRecord(collection, 0));
    EXPECT_EQ(collection.m_allRecords.at(0x12).m_type, RecordType::kNPC);
    // The index keeps the flags as stored, compressed bit included, even though the payload was
    // inflated for decoding.
    EXPECT_EQ(collection.m_allRecords.at(0x13).m_flags, Record::kCompressed);
    EXPECT_EQ(collection.m_allRecords.at(0x18).m_type, MakeFourCC("CELL"));
}

TEST(TESFile, AMalformedUnitEndsTheWalkOfItsFile)
{
    struct Case
    {
        const char* name;
        std::function<void(PluginWriter&)> write;
        // Empty when the unit is well formed and the record after it is read.
        std::string error;
    };
    // Every file is: header (42 bytes), STAT 0x1 (37 bytes), then at 0x4F the unit
    // under test, which holds or is followed by STAT 0x2.
    const Case cases[] = {
        {"a header cut off by the end of the file", [](PluginWriter& aFile) { aFile.Raw(Fill(10)); },
         "Plugin Test.esp: only 10 bytes left for a header at offset 0x4F; the rest of the file is skipped."},
        {"a record whose data runs past the end of the file",
         [](PluginWriter& aFile) {
             // RecordHeader writes the size as given, where Record would fill in the real one.
             // Only 10 bytes follow this header.
             aFile.RecordHeader("STAT", 1000, 0, 0x2);
             aFile.Raw(Fill(10));
         },
         "Plugin Test.esp: record at offset 0x4F with size 1000 runs past the end of its file; the rest of the file "
         "is skipped."},
        {"a record whose size wraps 32 bits with the header's",
         [](PluginWriter& aFile) {
             // 0xFFFFFFF0 + 24 is 0x100000008, which is 8 in 32 bits. A check that added in 32
             // bits would find that the record fits and miss the error.
             aFile.RecordHeader("STAT", 0xFFFFFFF0, 0, 0x2);
             Static(aFile, 0x3);
         },
         "Plugin Test.esp: record at offset 0x4F with size 4294967280 runs past the end of its file; the rest of "
         "the file is skipped."},
        {"a group that runs past the end of the file",
         [](PluginWriter& aFile) {
             // A group's size counts its own header, so the size that matches the bytes here would
             // be 24 + 37 = 61. The 16 filler bytes complete the 24-byte header.
             aFile.Raw(Cat({U32(Format::kGroupCode), U32(5000), Fill(16)}));
             Static(aFile, 0x2);
         },
         "Plugin Test.esp: group at offset 0x4F with size 5000 runs past the end of its file; the rest of the file "
         "is skipped."},
        {"a group of size 0",
         [](PluginWriter& aFile) {
             // A walk that stepped by this size would stay at the same offset for ever, so it has
             // to end here instead.
             aFile.Raw(Cat({U32(Format::kGroupCode), U32(0), Fill(16)}));
             Static(aFile, 0x2);
         },
         "Plugin Test.esp: group at offset 0x4F has size 0, below its header's 24; the rest of the file is skipped."},
        {"a group of size 23",
         [](PluginWriter& aFile) {
             // One below the smallest valid size; the empty group further down has exactly 24 and
             // is accepted.
             aFile.Raw(Cat({U32(Format::kGroupCode), U32(23), Fill(16)}));
             Static(aFile, 0x2);
         },
         "Plugin Test.esp: group at offset 0x4F has size 23, below its header's 24; the rest of the file is "
         "skipped."},
        {"a header cut off by the end of the file inside a group",
         [](PluginWriter& aFile) { aFile.Group([&] { aFile.Raw(Fill(10)); }); },
         "Plugin Test.esp: only 10 bytes left for a header at offset 0x67; the rest of the file is skipped."},
        {"groups nested 65 deep",
         [](PluginWriter& aFile) {
             // The lambda calls itself, so it needs a named std::function captured by reference;
             // Group runs its body at once, so the reference is still valid. The void cast gives
             // both arms of the conditional the same type.
             std::function<void(int)> nest = [&](int aLevels) {
                 aFile.Group([&] { aLevels == 1 ? void(Static(aFile, 0x2)) : nest(aLevels - 1); });
             };
             nest(65);
         },
         // 0x4F + 64 group headers of 24 bytes.
         "Plugin Test.esp: group at offset 0x64F lies more than 64 groups deep; the rest of the file is skipped."},
        {"groups nested 64 deep",
         [](PluginWriter& aFile) {
             std::function<void(int)> nest = [&](int aLevels) {
                 aFile.Group([&] { aLevels == 1 ? void(Static(aFile, 0x2)) : nest(aLevels - 1); });
             };
             nest(64);
         },
         ""},
        {"an empty group",
         [](PluginWriter& aFile) {
             aFile.Group([] {});
             Static(aFile, 0x2);
         },
         ""},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        PluginWriter file;
        Header(file);
        Static(file, 0x1);
        // 42 + 37 = 79 = 0x4F. The expected messages contain offsets counted from here, so a
        // change in what Header or Static writes stops the test at this line and not at a puzzling
        // text mismatch.
        ASSERT_EQ(file.Position(), 0x4Fu);
        test.write(file);

        LogCapture capture;
        FileRead read;
        read.ReadStandard(file.Finish());

        EXPECT_TRUE(HasRecord(read.collection, 0x1));
        if (test.error.empty())
        {
            EXPECT_THAT(capture.Lines(), IsEmpty());
            EXPECT_TRUE(HasRecord(read.collection, 0x2));
            continue;
        }
        EXPECT_THAT(capture.Texts(spdlog::level::err), ElementsAre(test.error));
        EXPECT_EQ(capture.Lines().size(), 1u);
        EXPECT_EQ(read.collection.m_allRecords.size(), 1u) << "nothing after the malformed unit is read";
        EXPECT_EQ(read.recordsRead, 1u);
    }
}

TEST(TESFile, AUnitPastItsGroupsEndIsReadAndTheWalkGoesOnBehindIt)
{
    struct Case
    {
        const char* name;
        std::function<void(PluginWriter&)> write;
    };
    // Every file is: header, STAT 0x1, then the units under test holding STAT 0x2 and
    // STAT 0x3; only the end of the file bounds a unit.
    const Case cases[] = {
        {"a group one byte too short, then a valid group",
         [](PluginWriter& aFile) {
             // The group claims 24 + 37 - 1 = 60 bytes, but its record ends at 61. The walk must
             // go on at 61, where the next group starts; at 60 it would read a header one byte
             // off.
             aFile.Raw(Cat({U32(Format::kGroupCode), U32(kGroupHeaderSize + kStaticSize - 1), Fill(16)}));
             Static(aFile, 0x2);
             aFile.Group([&] { Static(aFile, 0x3); });
         }},
        {"a record that reaches past its group",
         [](PluginWriter& aFile) {
             // A size of 34 ends inside STAT 0x2, which covers bytes 24 to 61 of the group. The
             // record is read whole, and STAT 0x3 at 61 comes next, not the bytes at 34.
             aFile.Raw(Cat({U32(Format::kGroupCode), U32(kGroupHeaderSize + 10), Fill(16)}));
             Static(aFile, 0x2);
             Static(aFile, 0x3);
         }},
        {"a group that reaches past its parent group",
         [](PluginWriter& aFile) {
             // 48 bytes cover this header and the child's, but the child group is 61 bytes long
             // and ends at 85, where STAT 0x3 follows.
             aFile.Raw(Cat({U32(Format::kGroupCode), U32(2 * kGroupHeaderSize), Fill(16)}));
             aFile.Group([&] { Static(aFile, 0x2); });
             Static(aFile, 0x3);
         }},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        PluginWriter file;
        Header(file);
        const size_t first = file.Position();
        Static(file, 0x1);
        // The group sizes in the cases are computed from kStaticSize and would miss their
        // boundaries if Static wrote another length.
        ASSERT_EQ(file.Position() - first, kStaticSize);
        test.write(file);

        LogCapture capture;
        FileRead read;
        read.ReadStandard(file.Finish());

        EXPECT_THAT(capture.Lines(), IsEmpty());
        for (const uint32_t formId : {0x1u, 0x2u, 0x3u})
            EXPECT_TRUE(HasRecord(read.collection, formId)) << formId;
        EXPECT_EQ(read.collection.m_allRecords.size(), 3u);
    }
}

TEST(TESFile, WhatCannotBeReadIsReportedAndIndexesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* line;
    };
    // Tests run as root, which reads any file whatever its mode: a directory of the
    // plugin's name stands in for a file that cannot be read.
    const Case cases[] = {
        {"no such file", [](const std::filesystem::path&) {}, "Path to plugin file not found: Gamma.esp"},
        {"a directory", [](const std::filesystem::path& aPath) { std::filesystem::create_directory(aPath); },
         "Failed to open plugin Gamma.esp"},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        TempDirectory directory;
        const auto path = directory.Path() / "Gamma.esp";
        test.make(path);

        LogCapture capture;
        RecordCollection collection;
        TESFile file;
        EXPECT_FALSE(file.LoadFile(path));
        // Indexing after a failed load returns false as well and adds no second line to the log.
        EXPECT_FALSE(file.IndexRecords(collection));
        EXPECT_THAT(capture.Texts(spdlog::level::err), ElementsAre(test.line));
        EXPECT_EQ(capture.Lines().size(), 1u);
    }
}

TEST(TESFile, AnEmptyFileLoadsAndIndexesNothing)
{
    LogCapture capture;
    FileRead read;
    // Read expects LoadFile and IndexRecords to succeed, so a file of 0 bytes, without even a
    // TES4, counts as read and not as an error.
    read.ReadStandard(Kestrel::Buffer());

    EXPECT_TRUE(read.collection.m_allRecords.empty());
    EXPECT_THAT(capture.Lines(), IsEmpty());
}

TEST(TESFile, IndexRecordsWithoutALoadedFileReadsNothing)
{
    RecordCollection collection;
    TESFile file;
    // Unlike the empty file above, a TESFile that never loaded anything returns false.
    EXPECT_FALSE(file.IndexRecords(collection));
}
} // namespace

namespace
{
TEST(TESFile, RecordsDeclaringMoreThanTheyHoldCostNoMoreThanTheFile)
{
    // 2,000 compressed records of 6 payload bytes, each declaring 16 MiB: the size,
    // then the two bytes of a zlib header. Each was once a 16 MiB block allocated,
    // zero-filled and freed.
    constexpr int kRecords = 2000;
    PluginWriter writer;
    Header(writer);
    for (int i = 0; i < kRecords; ++i)
    {
        // The header is written by hand, since CompressedRecord would store the true size and a
        // whole stream. The 6 payload bytes are the 4-byte declared size and 2 bytes of stream.
        writer.RecordHeader("NPC_", 6, Format::kCompressedFlag, 0x800 + i);
        writer.Raw(Cat({U32(kMaxDecompressedSize), Hex("78 9C")})); // a zlib header, no data
    }
    const Kestrel::Buffer bytes = writer.Finish();
    // 42 bytes of file header and 24 + 6 = 30 per record make 60,042. The memory limit below is a
    // multiple of this size.
    ASSERT_EQ(bytes.GetSize(), 42u + kRecords * 30u);

    // The collection's maps keep the allocator they were made with, so what is
    // counted is the cost of reading the file (its buffer, the payload copies, the
    // records' own storage), not the size of the result.
    FileRead read;
    Kestrel::Testing::CountingAllocator counting;
    LogCapture capture;
    {
        Kestrel::ScopedAllocator scope(counting);
        read.ReadStandard(bytes);
    }

    // The limit is 120,084 bytes; allocating what the records declare would take 2000 * 16 MiB,
    // about 31 GiB.
    EXPECT_LE(counting.BytesServed(), 2 * bytes.GetSize());
    // A payload that cannot be inflated does not drop its record: all 2000 are still in the map.
    EXPECT_EQ(read.collection.m_npcs.size(), size_t(kRecords));
    // The first few lines of the kind, then their count.
    const std::vector<std::string> errors = capture.Texts(spdlog::level::err);
    // The first kShown lines appear in full and one more counts the rest. The 1995 in the text
    // below is 2000 - 5, so it has to change together with kShown or kRecords.
    ASSERT_EQ(errors.size(), RepeatedLines::kShown + 1);
    EXPECT_EQ(errors.front(), "Compressed record NPC_ 00000800 declares 16777216 bytes, more than its 2 compressed "
                              "bytes can hold.");
    EXPECT_EQ(errors.back(), std::string("Plugin ") + kFileName +
                                 ": and 1995 more \"Compressed record declares more than its "
                                 "compressed bytes can hold\" lines.");
}
} // namespace
