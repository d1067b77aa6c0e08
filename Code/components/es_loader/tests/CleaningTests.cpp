// What a cleaning would find, on load orders whose counts are known by construction:
// each case of the ITM rule (a plain restatement, a compressed one, a compressed copy
// byte for byte, a change, a deletion, the winner that restores its master's version
// over a change, a version followed by a change, an override of the file's own master's
// own record, a light file's ITM and an override of a light file's record, an absent
// master, a master that does not define the id), the deleted placed objects and meshes
// of both kinds, and each file's CRC-32 against zlib's; the same with form ids written
// in each file's own numbering (renumbered restatements, compressed or not, restorations
// winning or not, a light master's, ids through an absent master); what the rule takes
// for the same without being so; and a file changed since the load, which gives an
// error naming it rather than counts.
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/Cleaning.h>
#include <es_loader/ESLoader.h>

#include <Kestrel/Testing/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace PluginFiles;

namespace
{
constexpr uint32_t kDeleted = 0x20;

struct Expected
{
    std::string m_file;
    uint64_t m_records;
    uint64_t m_overrides;
    std::vector<uint32_t> m_itmFormIds;
    uint64_t m_udr;
    uint64_t m_nav;
};

void Thing(PluginWriter& aFile, uint32_t aStoredId, const char* aName, uint32_t aFlags = 0)
{
    aFile.Record(
        "STAT", aStoredId, [&] { aFile.Chunk("EDID", Z(aName)); }, aFlags);
}

// A form list: its editor id and one LNAM chunk per form id, as stored.
void List(PluginWriter& aFile, uint32_t aStoredId, const char* aName, std::initializer_list<uint32_t> aIds,
          uint32_t aFlags = 0)
{
    aFile.Record(
        "FLST", aStoredId,
        [&] {
            aFile.Chunk("EDID", Z(aName));
            for (const uint32_t id : aIds)
                aFile.Chunk("LNAM", U32(id));
        },
        aFlags);
}

// Runs the scan over the load order of aFolder as plugin_dump does.
Kestrel::Vector<FileCleaning> Clean(const DataFolder& aFolder)
{
    CleaningScan scan;
    ESLoader loader(aFolder.data);
    loader.SetStoreThread(true);
    loader.SetManifest(true);
    loader.SetRecordObserver([&scan](const ObservedRecord& aRecord) { scan.Observe(aRecord); });
    const auto collection = loader.BuildRecordCollection();
    if (!collection)
    {
        ADD_FAILURE() << "no collection";
        return {};
    }
    RecordReader reader(*collection);
    CleaningResult result = scan.Finish(loader.GetLoadOrder(), loader.GetManifest(), reader);
    EXPECT_FALSE(result.m_failure.has_value());
    return std::move(result.m_files);
}

// Files written into a data folder with their CRC-32s, and the check of each entry's counts.
class CraftedLoadOrder : public testing::Test
{
protected:
    void Write(const std::string& aName, const PluginWriter& aFile)
    {
        const Kestrel::Buffer bytes = aFile.Finish();
        m_folder.Plugin(aName, bytes);
        m_crc32[aName] = uint32_t(crc32(0, bytes.GetData(), uInt(bytes.GetSize())));
    }

    void ExpectCounts(const std::vector<Expected>& aExpected) const
    {
        const Kestrel::Vector<FileCleaning> files = Clean(m_folder);
        ASSERT_EQ(files.size(), aExpected.size());
        for (size_t i = 0; i < files.size(); ++i)
        {
            const FileCleaning& file = files[i];
            const Expected& wanted = aExpected[i];
            SCOPED_TRACE(wanted.m_file);
            EXPECT_EQ(std::string(file.m_file.data(), file.m_file.size()), wanted.m_file);
            EXPECT_EQ(file.m_crc32, m_crc32.at(wanted.m_file));
            EXPECT_EQ(file.m_records, wanted.m_records);
            EXPECT_EQ(file.m_overrides, wanted.m_overrides);
            EXPECT_EQ(std::vector<uint32_t>(file.m_itmFormIds.begin(), file.m_itmFormIds.end()), wanted.m_itmFormIds);
            EXPECT_EQ(file.m_itm, wanted.m_itmFormIds.size());
            EXPECT_EQ(file.m_udr, wanted.m_udr);
            EXPECT_EQ(file.m_nav, wanted.m_nav);
        }
    }

    DataFolder m_folder;
    std::map<std::string, uint32_t> m_crc32;
};

class CleaningLoadOrder : public CraftedLoadOrder
{
protected:
    void SetUp() override
    {
        m_folder.LoadOrder("Base.esm\nPatch.esm\nLight.esl\nFix.esp\nLate.esp\nAbsent.esp\nLightPatch.esp\n");
        {
            PluginWriter file;
            Header(file);
            Thing(file, 0x800, "Rock");
            Thing(file, 0x801, "Tree");
            Thing(file, 0x802, "Crate", Format::kCompressedFlag);
            Thing(file, 0x803, "Door");
            file.Record("REFR", 0x804, [&] { file.Chunk("NAME", U32(0x800)); });
            file.Record("NAVM", 0x805, [&] { file.Chunk("NVNM", NavMesh(0, 0x1234)); });
            Thing(file, 0x806, "Lamp");
            Write("Base.esm", file);
        }
        {
            PluginWriter file;
            Header(file, {"Base.esm"});
            Thing(file, 0x800, "Rock");                           // ITM
            Thing(file, 0x801, "Tree, changed");                  // a change
            Thing(file, 0x802, "Crate", Format::kCompressedFlag); // ITM: the same stored bytes
            Thing(file, 0x803, "Door", Format::kCompressedFlag);  // ITM: the same bytes, compressed
            file.Record(
                "REFR", 0x804, [&] { file.Chunk("NAME", U32(0x800)); }, kDeleted); // UDR, no ITM: other flags
            file.Record(
                "NAVM", 0x805, [&] { file.Chunk("NVNM", NavMesh(0, 0x1234)); }, kDeleted); // NAV
            Thing(file, 0x806, "Lamp, changed");
            file.Record(
                "ACHR", 0x01000900, [&] { file.Chunk("NAME", U32(0x10)); }, kDeleted); // UDR of its own
            file.Record(
                "NAVM", 0x01000901, [&] { file.Chunk("NVNM", NavMesh(0, 0x1235)); }, kDeleted); // NAV of its own
            Thing(file, 0x01000902, "Own");
            Write("Patch.esm", file);
        }
        {
            PluginWriter file;
            Header(file, {"Base.esm"});
            Thing(file, 0x800, "Rock"); // ITM of a light file, and the winner: nothing differs
            Thing(file, 0x01000800, "Glow");
            Write("Light.esl", file);
        }
        {
            PluginWriter file;
            Header(file, {"Base.esm", "Patch.esm"});
            Thing(file, 0x806, "Lamp");     // the winner, restoring Base's lamp over Patch's: no ITM
            Thing(file, 0x801, "Tree");     // Base's tree over Patch's, but Late changes it again: ITM
            Thing(file, 0x01000902, "Own"); // ITM of Patch's own record
            Write("Fix.esp", file);
        }
        {
            PluginWriter file;
            Header(file, {"Base.esm"});
            Thing(file, 0x801, "Tree, changed again");
            Thing(file, 0x900, "Rock"); // Base defines no 0x900
            Write("Late.esp", file);
        }
        {
            PluginWriter file;
            Header(file, {"Missing.esm", "Base.esm"});
            Thing(file, 0x803, "Door"); // read at index 0, Base's, but its master is absent
            Write("Absent.esp", file);
        }
        {
            PluginWriter file;
            Header(file, {"Light.esl"});
            Thing(file, 0x800, "Glow"); // ITM of the light file's own record
            Write("LightPatch.esp", file);
        }
    }
};

TEST_F(CleaningLoadOrder, CountsWhatACleaningWouldFind)
{
    ExpectCounts({
        {"Base.esm", 7, 0, {}, 0, 0},
        {"Patch.esm", 10, 7, {0x800, 0x802, 0x803}, 2, 2},
        {"Light.esl", 2, 1, {0x800}, 0, 0},
        {"Fix.esp", 3, 3, {0x801, 0x01000902}, 0, 0},
        {"Late.esp", 2, 2, {}, 0, 0},
        {"Absent.esp", 1, 1, {}, 0, 0},
        {"LightPatch.esp", 1, 1, {0xFE000800}, 0, 0},
    });
}

// Form ids as each file numbers them. Base.esm lists Lib.esm and numbers itself 1; the
// plugins list Base.esm elsewhere (Patch.esp at 2, Changer.esp and Restorer.esp at 0),
// Lib.esm too (Restorer.esp at 1), and Absent.esp names a master in no load order. Load
// order: Lib 0, Extra 1, Base 2, Patch 3, Changer 4, Restorer 5, Late 6, LightPatch 7,
// Absent 8; Light.esl is the light file 0.
class RenumberedLoadOrder : public CraftedLoadOrder
{
protected:
    void SetUp() override
    {
        m_folder.LoadOrder("Lib.esm\nExtra.esm\nBase.esm\nLight.esl\nPatch.esp\nChanger.esp\nRestorer.esp\nLate.esp\n"
                           "LightPatch.esp\nAbsent.esp\n");
        {
            PluginWriter file;
            Header(file);
            Thing(file, 0x900, "Lib");
            Write("Lib.esm", file);
        }
        {
            PluginWriter file;
            Header(file);
            Thing(file, 0x801, "Extra");
            Write("Extra.esm", file);
        }
        {
            PluginWriter file;
            Header(file, {"Lib.esm"});
            List(file, 0x01000800, "List", {0x01000801, 0x900});
            List(file, 0x01000802, "Packed", {0x01000801, 0x900});
            List(file, 0x01000803, "Moved", {0x01000801});
            List(file, 0x01000804, "Restored", {0x01000801});
            List(file, 0x01000805, "Pointer", {0x900});
            Thing(file, 0x01000801, "Thing");
            file.Record("REFR", 0x01000806, [&] { file.Chunk("NAME", U32(0x01000801)); });
            file.Record("NAVM", 0x01000807, [&] { file.Chunk("NVNM", NavMesh(0, 0x01000808)); });
            Write("Base.esm", file);
        }
        {
            PluginWriter file;
            Header(file, {"Lib.esm"});
            List(file, 0x01000A01, "Glow", {0x01000A02, 0x900});
            Thing(file, 0x01000A02, "Lamp");
            Write("Light.esl", file);
        }
        {
            PluginWriter file;
            Header(file, {"Lib.esm", "Extra.esm", "Base.esm"});
            // ITM, with other version-control fields and form version in its header.
            const Bytes list = Cat({ChunkHeader("EDID", 5), Z("List"), ChunkHeader("LNAM", 4), U32(0x02000801),
                                    ChunkHeader("LNAM", 4), U32(0x900)});
            file.RecordHeader("FLST", uint32_t(list.size()), 0, 0x02000800, 0x00ABCDEF, 44);
            file.Raw(list);
            List(file, 0x02000802, "Packed", {0x02000801, 0x900}, Format::kCompressedFlag); // ITM
            List(file, 0x02000803, "Moved", {0x801}); // a change: Lib's 0x801, not Base's
            file.Record(
                "REFR", 0x02000806, [&] { file.Chunk("NAME", U32(0x02000801)); }, kDeleted); // UDR
            file.Record(
                "NAVM", 0x02000807, [&] { file.Chunk("NVNM", NavMesh(0, 0x02000808)); }, kDeleted); // NAV
            file.Record(
                "REFR", 0x03000900, [&] { file.Chunk("NAME", U32(0x02000801)); }, kDeleted); // UDR of its own
            Write("Patch.esp", file);
        }
        {
            PluginWriter file;
            Header(file, {"Base.esm"});
            List(file, 0x804, "Restored", {0x801, 0x801}); // a change
            Write("Changer.esp", file);
        }
        {
            PluginWriter file;
            Header(file, {"Base.esm", "Lib.esm"});
            List(file, 0x804, "Restored", {0x801});         // the winner, restoring Base's over Changer's
            List(file, 0x803, "Moved", {0x801});            // restoring Base's over Patch's, changed later: ITM
            List(file, 0x800, "List", {0x801, 0x01000900}); // both ids renumbered, the winner: ITM
            Write("Restorer.esp", file);
        }
        {
            PluginWriter file;
            Header(file, {"Base.esm"});
            List(file, 0x803, "Moved again", {0x801});
            Write("Late.esp", file);
        }
        {
            PluginWriter file;
            Header(file, {"Light.esl", "Lib.esm"});
            List(file, 0xA01, "Glow", {0xA02, 0x01000900}); // ITM of the light file's record
            Write("LightPatch.esp", file);
        }
        {
            PluginWriter file;
            Header(file, {"Lib.esm", "Missing.esm", "Base.esm"});
            // Missing.esm's 0x900, which the loader reads at index 0 as Lib.esm's: another id.
            List(file, 0x02000805, "Pointer", {0x01000900});
            // An override of the absent master, at Lib.esm's id with Lib.esm's bytes.
            Thing(file, 0x01000900, "Lib");
            Write("Absent.esp", file);
        }
    }
};

TEST_F(RenumberedLoadOrder, CountsRestatementsInAnyNumberingAsTheSame)
{
    ExpectCounts({
        {"Lib.esm", 1, 0, {}, 0, 0},
        {"Extra.esm", 1, 0, {}, 0, 0},
        {"Base.esm", 8, 0, {}, 0, 0},
        {"Light.esl", 2, 0, {}, 0, 0},
        {"Patch.esp", 6, 5, {0x02000800, 0x02000802}, 2, 1},
        {"Changer.esp", 1, 1, {}, 0, 0},
        {"Restorer.esp", 3, 3, {0x02000800, 0x02000803}, 0, 0},
        {"Late.esp", 1, 1, {}, 0, 0},
        {"LightPatch.esp", 1, 1, {0xFE000A01}, 0, 0},
        {"Absent.esp", 2, 2, {}, 0, 0},
    });
}

// Nothing tells a form id from another 4-byte value: a number whose top byte names the
// master in each file's numbering, with the three bytes below equal, is taken for a
// renumbered id; and equal bytes are equal, whatever record each file's numbering makes
// of them.
TEST(Cleaning, WhatTheRuleTakesForTheSameWithoutBeingSo)
{
    DataFolder folder;
    folder.LoadOrder("Lib.esm\nExtra.esm\nBase.esm\nNumber.esp\nBytes.esp\n");
    for (const char* name : {"Lib.esm", "Extra.esm"})
    {
        PluginWriter file;
        Header(file);
        Thing(file, 0x801, name);
        folder.Plugin(name, file.Finish());
    }
    PluginWriter base;
    Header(base, {"Lib.esm"});
    // A count of 16,777,221 in base 10; and Lib.esm's 0x801.
    base.Record("MISC", 0x01000800, [&] { base.Chunk("DATA", U32(0x01000005)); });
    List(base, 0x01000801, "Pointer", {0x801});
    folder.Plugin("Base.esm", base.Finish());
    PluginWriter number;
    Header(number, {"Lib.esm", "Extra.esm", "Base.esm"});
    // 33,554,437: another count, but the top byte 2 names Base.esm here as 1 does there.
    number.Record("MISC", 0x02000800, [&] { number.Chunk("DATA", U32(0x02000005)); });
    folder.Plugin("Number.esp", number.Finish());
    PluginWriter bytes;
    Header(bytes, {"Extra.esm", "Lib.esm", "Base.esm"});
    // Extra.esm's 0x801 here.
    List(bytes, 0x02000801, "Pointer", {0x801});
    folder.Plugin("Bytes.esp", bytes.Finish());

    const Kestrel::Vector<FileCleaning> files = Clean(folder);
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(files[3].m_itmFormIds.begin(), files[3].m_itmFormIds.end()),
              std::vector<uint32_t>{0x02000800});
    EXPECT_EQ(std::vector<uint32_t>(files[4].m_itmFormIds.begin(), files[4].m_itmFormIds.end()),
              std::vector<uint32_t>{0x02000801});
}

// A version that must be read again from a file changed since the load gives no counts
// but the file's name and why; what the summaries decide needs no file.
TEST_F(RenumberedLoadOrder, AFileChangedSinceTheLoadIsAnErrorNamingIt)
{
    CleaningScan scan;
    ESLoader loader(m_folder.data);
    loader.SetManifest(true);
    loader.SetRecordObserver([&scan](const ObservedRecord& aRecord) { scan.Observe(aRecord); });
    const auto collection = loader.BuildRecordCollection();
    ASSERT_NE(collection, nullptr);
    std::ofstream(m_folder.data / "Patch.esp", std::ios::app | std::ios::binary) << "more";

    Kestrel::Testing::LogCapture capture;
    RecordReader reader(*collection);
    const CleaningResult result = scan.Finish(loader.GetLoadOrder(), loader.GetManifest(), reader);
    ASSERT_TRUE(result.m_failure.has_value());
    EXPECT_EQ(std::string(result.m_failure->m_file.data(), result.m_failure->m_file.size()), "Patch.esp");
    EXPECT_EQ(result.m_failure->m_path, m_folder.data / "Patch.esp");
    EXPECT_EQ(result.m_failure->m_result, ReadResult::kFileChanged);
    EXPECT_TRUE(result.m_files.empty());
    EXPECT_THAT(capture.Texts(spdlog::level::err),
                testing::ElementsAre("Plugin Patch.esp has changed since it was loaded (written, replaced or "
                                     "removed); its records are not read again."));
}

// Successions: two versions of an id in a row from different files, ordered by the
// files in load order.
TEST_F(CleaningLoadOrder, ListsEverySuccessionByFiles)
{
    CleaningScan scan;
    ESLoader loader(m_folder.data);
    loader.SetRecordObserver([&scan](const ObservedRecord& aRecord) { scan.Observe(aRecord); });
    ASSERT_NE(loader.BuildRecordCollection(), nullptr);

    std::vector<std::vector<uint32_t>> seen;
    for (const Succession& succession : scan.Successions())
        seen.push_back({succession.m_from >> 24, succession.m_to >> 24, succession.m_formId});
    // Files by their prefix's top byte: Base 0, Patch 1, Fix 2, Late 3, Absent 4,
    // LightPatch 5, Light.esl 0xFE.
    const std::vector<std::vector<uint32_t>> expected = {
        {0, 1, 0x800},      {0, 1, 0x801}, {0, 1, 0x802},         {0, 1, 0x803}, {0, 1, 0x804},
        {0, 1, 0x805},      {0, 1, 0x806}, {1, 0xFE, 0x800},      {1, 2, 0x801}, {1, 2, 0x806},
        {1, 2, 0x01000902}, {1, 4, 0x803}, {0xFE, 5, 0xFE000800}, {2, 3, 0x801},
    };
    EXPECT_EQ(seen, expected);
}

// "The master defines the id itself": a file at index 0 reads the records it holds for
// an absent master at its own index, but those are not its own; an override of one is
// no ITM, however alike the two are.
TEST(Cleaning, AMasterVersionOfAnAbsentMastersRecordIsNotItsOwn)
{
    const struct
    {
        const char* name;
        uint32_t baseStoredId;
        std::vector<uint32_t> itm;
    } cases[] = {
        {"the master's own record", 0x01000A00, {0xA00}},
        {"the master's override of an absent master", 0x00000A00, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DataFolder folder;
        folder.LoadOrder("Base.esm\nPlugin.esp\n");
        PluginWriter base;
        Header(base, {"Skyrim.esm"});
        Thing(base, c.baseStoredId, "Same");
        folder.Plugin("Base.esm", base.Finish());
        PluginWriter plugin;
        Header(plugin, {"Base.esm"});
        Thing(plugin, 0x00000A00, "Same");
        folder.Plugin("Plugin.esp", plugin.Finish());

        const Kestrel::Vector<FileCleaning> files = Clean(folder);
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(std::vector<uint32_t>(files[1].m_itmFormIds.begin(), files[1].m_itmFormIds.end()), c.itm);
    }
}

// A file that is listed but missing keeps its entry, with nothing read and no CRC-32;
// a load without a manifest gives none either.
TEST(Cleaning, AFileNotReadHasNoCountsAndNoCrc)
{
    DataFolder folder;
    folder.LoadOrder("Base.esm\nGone.esp\n");
    PluginWriter base;
    Header(base);
    Thing(base, 0x800, "Rock");
    folder.Plugin("Base.esm", base.Finish());

    const Kestrel::Vector<FileCleaning> files = Clean(folder);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].m_crc32.has_value());
    EXPECT_EQ(files[0].m_records, 1u);
    EXPECT_EQ(std::string(files[1].m_file.data(), files[1].m_file.size()), "Gone.esp");
    EXPECT_FALSE(files[1].m_crc32.has_value());
    EXPECT_EQ(files[1].m_records, 0u);

    CleaningScan scan;
    ESLoader loader(folder.data);
    loader.SetRecordObserver([&scan](const ObservedRecord& aRecord) { scan.Observe(aRecord); });
    const auto collection = loader.BuildRecordCollection();
    ASSERT_NE(collection, nullptr);
    RecordReader reader(*collection);
    EXPECT_FALSE(scan.Finish(loader.GetLoadOrder(), loader.GetManifest(), reader).m_files[0].m_crc32.has_value());
}
} // namespace
