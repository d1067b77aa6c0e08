/*
 * Checks how the collection hands out decoded records and ties navigation meshes to worlds. A
 * plugin is written to disk, loaded, then indexed into the collection, which keeps one map per
 * decoded type, keyed by form id. Linking comes last: worlds hold pointers to meshes inside the
 * mesh map, so the meshes have to be in place by then. Looking up an absent id through an accessor
 * adds an entry, so the tests use at() and count() on the maps where they must not change them.
 */
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/RecordCollection.h>
#include <es_loader/TESFile.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

using namespace PluginFiles;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace
{
// Readers get the navigation meshes only as const: inserting would move the meshes
// that the worlds point to.
static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<RecordCollection&>().m_navMeshes)>>);

TEST(RecordCollection, AccessorsInsertADefaultRecordForAnAbsentId)
{
    RecordCollection collection;
    constexpr uint32_t kAbsent = 0x0A000001;

    // The inserted record is a plain default: its own form id stays 0 and does not take the id
    // asked for.
    EXPECT_EQ(collection.GetObjectRefById(kAbsent).m_formId, 0u);
    EXPECT_EQ(collection.GetClimateById(kAbsent).m_editorId, "");
    EXPECT_EQ(collection.GetNpcById(kAbsent).m_editorId, "");
    EXPECT_EQ(collection.GetContainerById(kAbsent).m_objects.size(), 0u);
    EXPECT_EQ(collection.GetGameSettingById(kAbsent).m_value.m_type, Chunks::TypedValue::TYPE::NONE);
    EXPECT_EQ(collection.GetWorldById(kAbsent).m_editorId, "");

    // Each accessor grew its own map, and only that one.
    EXPECT_EQ(collection.m_objectReferences.count(kAbsent), 1u);
    EXPECT_EQ(collection.m_climates.count(kAbsent), 1u);
    EXPECT_EQ(collection.m_npcs.count(kAbsent), 1u);
    EXPECT_EQ(collection.m_containers.count(kAbsent), 1u);
    EXPECT_EQ(collection.m_gameSettings.count(kAbsent), 1u);
    EXPECT_EQ(collection.m_worlds.count(kAbsent), 1u);
    // An entry made by an accessor exists only in the map of its type. The map of all records does
    // not learn of it.
    EXPECT_TRUE(collection.m_allRecords.empty());
    EXPECT_TRUE(collection.m_navMeshes.empty());
}

TEST(RecordCollection, DecodedTypesAreListedOnceInDumpOrder)
{
    const std::vector<uint32_t> expected = {MakeFourCC("REFR"), MakeFourCC("CLMT"), MakeFourCC("NPC_"),
                                            MakeFourCC("CONT"), MakeFourCC("GMST"), MakeFourCC("WRLD"),
                                            MakeFourCC("NAVM")};
    std::vector<uint32_t> types;
    // The callback gets a std::type_identity, so it can name the type and read its kType without a
    // record being made.
    RecordCollection::ForEachDecodedType([&]<class T>(std::type_identity<T>) { types.push_back(T::kType); });
    EXPECT_EQ(types, expected);

    // Each map is the collection's own member for that type.
    RecordCollection collection;
    // One NPC and two worlds give sizes 1 and 2 at the third and sixth place, so two maps swapped
    // in the walk would show in the sizes as well as in the addresses.
    collection.GetNpcById(0x10);
    collection.GetWorldById(0x20);
    collection.GetWorldById(0x21);
    // The maps have different types, so their addresses are kept as plain pointers to fit in one
    // list.
    std::vector<const void*> maps;
    std::vector<size_t> sizes;
    collection.ForEachDecodedMap([&](const auto& aMap) {
        maps.push_back(&aMap);
        sizes.push_back(aMap.size());
    });
    const std::vector<const void*> members = {
        &collection.m_objectReferences, &collection.m_climates, &collection.m_npcs,     &collection.m_containers,
        &collection.m_gameSettings,     &collection.m_worlds,   &collection.m_navMeshes};
    EXPECT_EQ(maps, members);
    EXPECT_EQ(sizes, (std::vector<size_t>{0, 0, 1, 0, 0, 2, 0}));
}

TEST(RecordCollection, AccessorsReturnTheStoredRecord)
{
    PluginWriter file;
    Header(file);
    file.Record("NPC_", 0x00013480, [&] { file.Chunk("EDID", Z("Faendal")); });

    RecordCollection collection;
    TempDirectory directory;
    WriteBytes(directory.Path() / "Npc.esm", file.Finish());
    TESFile plugin;
    ASSERT_TRUE(plugin.LoadFile(directory.Path() / "Npc.esm"));
    plugin.IndexRecords(collection);

    NPC& npc = collection.GetNpcById(0x00013480);
    EXPECT_EQ(npc.m_editorId, "Faendal");
    EXPECT_EQ(npc.m_formId, 0x00013480u);
    EXPECT_EQ(&npc, &collection.m_npcs.at(0x00013480)) << "a reference to the stored value, not a copy";
    // Still one entry: the lookup found the record that was read and added none.
    EXPECT_EQ(collection.m_npcs.size(), 1u);
}

// Worlds 0x3C (two meshes) and 0x77 (none); one mesh names the absent world 0x99 and
// one lies in an interior cell.
class LinkNavMeshesTest : public testing::Test
{
protected:
    // The TESFile ends with this method, so whatever the tests read from the collection has to
    // outlive it.
    void SetUp() override
    {
        PluginWriter file;
        Header(file);
        file.Record("WRLD", 0x3C, [&] { file.Chunk("EDID", Z("Tamriel")); });
        file.Record("WRLD", 0x77, [&] { file.Chunk("EDID", Z("Empty")); });
        file.CompressedRecord("NAVM", 0x101, [&] { file.Chunk("NVNM", NavMesh(0x3C)); });
        file.CompressedRecord("NAVM", 0x102, [&] { file.Chunk("NVNM", NavMesh(0x3C)); });
        file.CompressedRecord("NAVM", 0x103, [&] { file.Chunk("NVNM", NavMesh(0x99)); });
        file.CompressedRecord("NAVM", 0x104, [&] { file.Chunk("NVNM", NavMesh(0)); });
        // No chunk at all, so this mesh names no world. It is still stored, but linking has to
        // pass over it.
        file.Record("NAVM", 0x105, [] {});

        const auto path = m_directory.Path() / "Meshes.esm";
        WriteBytes(path, file.Finish());
        TESFile plugin;
        ASSERT_TRUE(plugin.LoadFile(path));
        plugin.IndexRecords(m_collection);
        // Runs after all records are indexed. Each world then receives pointers to the meshes that
        // name it.
        m_collection.LinkNavMeshes();
    }

    // Gives the address of the stored mesh, to compare with the worlds' pointers. at() throws for
    // a mesh that was not stored instead of adding one.
    const NAVM* Mesh(uint32_t aFormId) const { return &m_collection.m_navMeshes.at(aFormId); }

    TempDirectory m_directory;
    RecordCollection m_collection;
};

TEST_F(LinkNavMeshesTest, EveryMeshJoinsTheWorldItNames)
{
    // The matcher accepts the two meshes in either order, as only membership counts here.
    EXPECT_THAT(m_collection.m_worlds.at(0x3C).m_navMeshRefs, UnorderedElementsAre(Mesh(0x101), Mesh(0x102)));
    EXPECT_EQ(m_collection.m_worlds.at(0x3C).m_editorId, "Tamriel");
}

TEST_F(LinkNavMeshesTest, AWorldNoMeshNamesHasNoMeshes)
{
    EXPECT_THAT(m_collection.m_worlds.at(0x77).m_navMeshRefs, IsEmpty());
}

TEST_F(LinkNavMeshesTest, AMeshNamingAnAbsentWorldCreatesADefaultWorld)
{
    ASSERT_EQ(m_collection.m_worlds.count(0x99), 1u);
    const WRLD& world = m_collection.m_worlds.at(0x99);
    // Only the map's key says 0x99. The created world has a form id of 0, so code that walks the
    // worlds should take the id from the key.
    EXPECT_EQ(world.m_formId, 0u);
    EXPECT_EQ(world.m_editorId, "");
    EXPECT_THAT(world.m_navMeshRefs, UnorderedElementsAre(Mesh(0x103)));
}

TEST_F(LinkNavMeshesTest, MeshesOfInteriorCellsJoinNoWorld)
{
    // Two worlds read, one created; world id 0 is never looked up.
    EXPECT_EQ(m_collection.m_worlds.size(), 3u);
    EXPECT_EQ(m_collection.m_worlds.count(0), 0u);
    // Of the five meshes, 0x3C has two, 0x77 none and the created 0x99 one: 2 + 0 + 1 = 3.
    size_t linked = 0;
    for (const auto& [formId, world] : m_collection.m_worlds)
        linked += world.m_navMeshRefs.size();
    EXPECT_EQ(linked, 3u) << "0x104 (interior) and 0x105 (no NVNM) are in no world";
}
} // namespace
