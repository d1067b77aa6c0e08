// What a cleaning would find, on a load order whose counts are known by construction:
// each case of the ITM rule (a plain restatement, a compressed one, a compressed copy
// byte for byte, a change, a deletion, the winner that restores its master's version
// over a change, a version followed by a change, an override of the file's own master's
// own record, a light file's ITM and an override of a light file's record, an absent
// master, a master that does not define the id), the deleted placed objects and meshes
// of both kinds, and each file's CRC-32 against zlib's.
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/Cleaning.h>
#include <es_loader/ESLoader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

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

// Runs the scan over the load order of aFolder as plugin_dump does.
Kestrel::Vector<FileCleaning> Clean(const DataFolder& aFolder)
{
    CleaningScan scan;
    ESLoader loader(aFolder.data);
    loader.SetStoreThread(true);
    loader.SetManifest(true);
    loader.SetRecordObserver([&scan](const ObservedRecord& aRecord) { scan.Observe(aRecord); });
    const auto collection = loader.BuildRecordCollection();
    EXPECT_NE(collection, nullptr);
    return scan.Finish(loader.GetLoadOrder(), loader.GetManifest());
}

class CleaningLoadOrder : public testing::Test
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

    void Write(const std::string& aName, const PluginWriter& aFile)
    {
        const Kestrel::Buffer bytes = aFile.Finish();
        m_folder.Plugin(aName, bytes);
        m_crc32[aName] = uint32_t(crc32(0, bytes.GetData(), uInt(bytes.GetSize())));
    }

    DataFolder m_folder;
    std::map<std::string, uint32_t> m_crc32;
};

TEST_F(CleaningLoadOrder, CountsWhatACleaningWouldFind)
{
    const Expected expected[] = {
        {"Base.esm", 7, 0, {}, 0, 0},
        {"Patch.esm", 10, 7, {0x800, 0x802, 0x803}, 2, 2},
        {"Light.esl", 2, 1, {0x800}, 0, 0},
        {"Fix.esp", 3, 3, {0x801, 0x01000902}, 0, 0},
        {"Late.esp", 2, 2, {}, 0, 0},
        {"Absent.esp", 1, 1, {}, 0, 0},
        {"LightPatch.esp", 1, 1, {0xFE000800}, 0, 0},
    };
    const Kestrel::Vector<FileCleaning> files = Clean(m_folder);
    ASSERT_EQ(files.size(), std::size(expected));
    for (size_t i = 0; i < files.size(); ++i)
    {
        const FileCleaning& file = files[i];
        const Expected& wanted = expected[i];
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
    ASSERT_NE(loader.BuildRecordCollection(), nullptr);
    EXPECT_FALSE(scan.Finish(loader.GetLoadOrder(), loader.GetManifest())[0].m_crc32.has_value());
}
} // namespace
