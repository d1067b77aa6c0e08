// Ids the records keep as stored get their load-order value beside them.
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/ESLoader.h>

#include <gtest/gtest.h>

#include <optional>

using namespace PluginFiles;

namespace
{
// Alpha.esm, Beta.esm and Gamma.esm, then Patch.esp at index 3, whose masters are Alpha
// and Gamma: its stored top byte 0 is Alpha, 1 Gamma, 2 itself (and anything past).
TEST(ResolvedIds, StandBesideTheIdsAsStored)
{
    DataFolder folder;
    for (const char* name : {"Alpha.esm", "Beta.esm", "Gamma.esm"})
    {
        PluginWriter file;
        Header(file);
        folder.Plugin(name, file.Finish());
    }
    PluginWriter patch;
    // Beta is not among the masters, so an index in this file differs from the index in the load
    // order: stored 1 means Gamma, which is load-order index 2. With all three files listed as
    // masters, the valid indexes would resolve to themselves and the test would show little.
    Header(patch, {"Alpha.esm", "Gamma.esm"});
    patch.Group(
        [&] {
            patch.Record("CONT", 0x02000800, [&] {
                // The five ids cover each kind of prefix: a master whose index moves (01 to 02),
                // the file itself (02 to 03), a master whose index stays (00), an index past the
                // masters (07 to 03) and id 0, which stays 0.
                patch.Chunk("CNTO", Cat({U32(0x01072E19), U32(2)}));
                patch.Chunk("CNTO", Cat({U32(0x02072E19), U32(1)}));
                patch.Chunk("CNTO", Cat({U32(0x00000F00), U32(3)}));
                patch.Chunk("CNTO", Cat({U32(0x07000ABC), U32(4)}));
                patch.Chunk("CNTO", Cat({U32(0), U32(5)}));
            });
        },
        "CONT");
    patch.Group(
        [&] {
            patch.Record("WRLD", 0x02000801, [&] {
                patch.Chunk("CNAM", U32(0x01000123));
                patch.Chunk("WNAM", U32(0x0000003C));
                patch.Chunk("ZNAM", U32(0x02000456));
            });
        },
        "WRLD");
    // The mesh names its parent world inside the chunk data. 0x02000801 is the stored id of the
    // WRLD above, so it must resolve to 0x03000801, the key that world is found under.
    patch.Group([&] { patch.Record("NAVM", 0x02000802, [&] { patch.Chunk("NVNM", NavMesh(0x02000801)); }); }, "NAVM");
    folder.Plugin("Patch.esp", patch.Finish());
    folder.LoadOrder("Alpha.esm\nBeta.esm\nGamma.esm\nPatch.esp\n");

    ESLoader loader(folder.data);
    const auto collection = loader.BuildRecordCollection();
    ASSERT_TRUE(collection);

    // The maps are keyed by the resolved id, so the record written as 0x02000800 is found under
    // 0x03000800.
    const CONT& container = collection->m_containers.at(0x03000800);
    ASSERT_EQ(container.m_objects.size(), 5u);
    const uint32_t stored[] = {0x01072E19, 0x02072E19, 0x00000F00, 0x07000ABC, 0};
    const uint32_t resolved[] = {0x02072E19, 0x03072E19, 0x00000F00, 0x03000ABC, 0};
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(container.m_objects[i].m_formId, stored[i]) << i;
        EXPECT_EQ(container.m_objects[i].m_resolvedFormId, resolved[i]) << i;
    }

    const WRLD& world = collection->m_worlds.at(0x03000801);
    EXPECT_EQ(world.m_climateId, std::optional<uint32_t>(0x01000123));
    EXPECT_EQ(world.m_resolvedClimateId, std::optional<uint32_t>(0x02000123));
    EXPECT_EQ(world.m_parentWorldId, std::optional<uint32_t>(0x3C));
    EXPECT_EQ(world.m_resolvedParentWorldId, std::optional<uint32_t>(0x3C));
    EXPECT_EQ(world.m_musicId, 0x02000456u);
    EXPECT_EQ(world.m_resolvedMusicId, 0x03000456u);

    const NAVM& mesh = collection->m_navMeshes.at(0x03000802);
    EXPECT_EQ(mesh.m_navMesh.m_parentWorld, 0x02000801u);
    EXPECT_EQ(mesh.m_navMesh.m_resolvedParentWorld, 0x03000801u);
}
} // namespace
