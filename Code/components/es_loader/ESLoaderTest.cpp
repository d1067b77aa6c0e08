// plugin_probe: builds one record collection from the "data" directory under the
// working directory and checks chosen records against the values of the game's own
// masters in their usual load order.

#include <es_loader/ESLoader.h>

#include <Kestrel/Testing/Printers.h>

#include <gtest/gtest.h>

namespace
{
// One static collection serves the whole suite, so the files are loaded once. The getters hand out
// non-const references into it, so a case that changed a record would change what later cases see.
class ESLoaderTest : public testing::Test
{
public:
    // GoogleTest calls this once, before the suite's first case. The loader ends with this
    // function, which is allowed because the collection does not refer back to it. A failed load
    // leaves the pointer null and is reported by the cases, not here.
    static void SetUpTestSuite()
    {
        ESLoader loader;
        pCollection = loader.BuildRecordCollection();
    }

protected:
    // Each lookup case stops here, without touching a collection, when none was built.
    static bool HasCollection()
    {
        // ADD_FAILURE marks the case failed but does not leave it, so the caller must return on
        // false before it dereferences the pointer.
        if (!pCollection)
            ADD_FAILURE() << "No record collection was built.";
        return pCollection != nullptr;
    }

    static inline Kestrel::UniquePtr<RecordCollection> pCollection;
};

TEST_F(ESLoaderTest, BuildRecordCollection)
{
    ASSERT_TRUE(pCollection);
}

TEST_F(ESLoaderTest, GetMapMarkerLandmark)
{
    if (!HasCollection())
        return;
    // The lookup takes a load-order form id: top byte 0x00 is the first standard file, and
    // 0x105F3A is the object index.
    REFR& mapMarker = pCollection->GetObjectRefById(0x105F3A);

    EXPECT_EQ(mapMarker.m_basicObject.m_baseId, 0x10);
    EXPECT_TRUE(mapMarker.m_markerData.m_isMarker);
    EXPECT_EQ(mapMarker.m_markerData.m_marker, Chunks::MapMarkerData::MARKER_TYPE::kLandmark);
}

TEST_F(ESLoaderTest, GetNpcFaendal)
{
    if (!HasCollection())
        return;
    NPC& faendal = pCollection->GetNpcById(0x13480);

    EXPECT_EQ(faendal.m_editorId, "Faendal");
    EXPECT_TRUE(faendal.m_baseStats.IsUnique());
    EXPECT_EQ(faendal.m_defaultOutfit.m_formId, 0xDAB76);
    EXPECT_EQ(faendal.m_scriptData.m_objectFormat, 2);
    EXPECT_EQ(faendal.m_scriptData.m_version, 5);
    EXPECT_EQ(faendal.m_scriptData.m_scriptCount, 2);
}

TEST_F(ESLoaderTest, GetNpcDlcSerana)
{
    if (!HasCollection())
        return;
    // Top byte 0x02 is the third standard file, so this id holds only while that master keeps
    // index 2 in "loadorder.txt".
    NPC& serana = pCollection->GetNpcById(0x02002B6C);

    EXPECT_EQ(serana.m_editorId, "DLC1Serana");
    // Form ids inside a record are expected in load-order form too, here with prefix 0x02000000
    // and object index 0x016903.
    EXPECT_EQ(serana.m_defaultOutfit.m_formId, 0x2016903);
}

TEST_F(ESLoaderTest, GetContainerPersonalChest)
{
    if (!HasCollection())
        return;
    CONT& chest = pCollection->GetContainerById(0x9AF19);

    EXPECT_EQ(chest.m_editorId, "PersonalChestSmall");
    EXPECT_EQ(chest.m_objects.size(), 7);
    // EXPECT_EQ lets the case run on after a wrong size, so an empty list must be ruled out before
    // element 0 is read.
    if (!chest.m_objects.empty())
    {
        EXPECT_EQ(chest.m_objects[0].m_count, 1);
        EXPECT_EQ(chest.m_objects[0].m_formId, 0xAA02C);
    }
}

TEST_F(ESLoaderTest, GetClimateDlcApocrypha)
{
    if (!HasCollection())
        return;
    // Prefix 0x04000000, the fifth standard file, plus object index 0x01C48E.
    CLMT& climate = pCollection->GetClimateById(0x401C48E);

    EXPECT_EQ(climate.m_editorId, "DLC2ApocryphaClimate");
    EXPECT_EQ(climate.m_weatherList.m_weatherId, 0x4034CFB);
    EXPECT_EQ(climate.m_weatherList.m_chance, 100);
    EXPECT_EQ(climate.m_weatherList.m_globalId, 0);
    EXPECT_EQ(climate.m_sunTexture, "Sky\\Sun.dds");
    EXPECT_EQ(climate.m_glareTexture, "Sky\\SunGlare.dds");
    EXPECT_EQ(climate.m_timing.m_sunriseBegin, 0);
    EXPECT_EQ(climate.m_timing.m_sunriseEnd, 0x9);
    EXPECT_EQ(climate.m_timing.m_sunsetBegin, 0x87);
    EXPECT_EQ(climate.m_timing.m_sunsetEnd, 0x8F);
    EXPECT_EQ(climate.m_timing.m_volatility, 0);
    EXPECT_EQ(climate.m_timing.m_moons, 0x3);
}

TEST_F(ESLoaderTest, GetGameSettingFloatBribeScale)
{
    if (!HasCollection())
        return;
    GMST& bribeSetting = pCollection->GetGameSettingById(0xE63);

    EXPECT_EQ(bribeSetting.m_editorId, "fBribeScale");
    EXPECT_EQ(bribeSetting.m_value.m_type, Chunks::TypedValue::TYPE::FLOAT);
    // 0.5 has an exact binary representation, so comparing for equality needs no tolerance.
    EXPECT_EQ(bribeSetting.m_value.m_float, 0.5f);
}

TEST_F(ESLoaderTest, GetWorldTamriel)
{
    if (!HasCollection())
        return;
    WRLD& tamrielWorld = pCollection->GetWorldById(0x3C);

    EXPECT_EQ(tamrielWorld.m_editorId, "Tamriel");
    // 0x3315 is 13,077 references. The links are made after the files are read, so this also
    // checks that step, and the count depends on which files are listed.
    EXPECT_EQ(tamrielWorld.m_navMeshRefs.size(), 0x3315);
}
} // namespace

int main(int argc, char** argv)
{
    // Takes GoogleTest's own flags, such as a test filter, out of argv, and must run before
    // RUN_ALL_TESTS.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
