/*
 * Feeds short hand-built byte runs to the readers and chunk structures of Chunks, then checks the
 * decoded values and, where it matters, how far the reader moved. ChunkData copies the bytes and
 * starts its reader at 0, so cases cannot disturb one another, while successive reads within one
 * test carry on from the last position. Tests that remap form ids pass kPluginAtFour, under which
 * file index 2 becomes load index 4 and index 1 stays 1. Cut-off data is tested beside whole data,
 * since a short read must give a defined value.
 */
#include "PrefixMaps.h"

#include <es_loader/Chunks.h>

#include <es_loader/Testing/RecordBytes.h>

#include <Kestrel/Testing/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace PluginFiles;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Chunks, ReadZStringStopsAtTheZeroOrTheEndOfTheData)
{
    struct Case
    {
        const char* name;
        Bytes data;
        std::string text;
        // Where the reader must stand afterwards. It can lie past the data: the three bytes of
        // "abc" without a zero give 4, because the terminator is stepped over whether or not it is
        // there. With nothing left to read the reader stays at 0.
        size_t position;
    };
    const Case cases[] = {
        {"terminated, more behind", Cat({Z("Sky\\Sun.dds"), Z("next")}), "Sky\\Sun.dds", 12},
        {"empty", Z(""), "", 1},
        {"no zero before the end", Hex("61 62 63"), "abc", 4},
        {"nothing left", {}, "", 0},
    };
    for (const Case& c : cases)
    {
        ChunkData data(c.data);
        EXPECT_EQ(std::string(Chunks::ReadZString(data.Reader())), c.text) << c.name;
        EXPECT_EQ(data.Reader().GetBytePosition(), c.position) << c.name;
    }
}

TEST(Chunks, ReadSizedStringCutsTheTextAtTheEndOfTheData)
{
    struct Case
    {
        const char* name;
        Bytes data;
        std::string text;
        // Counts the two length bytes and the declared length, not the text returned. A length of
        // 0xFFFF over two bytes of text yields "ab" yet leaves the reader at 65537, far past the
        // end. A length field with one byte of its two consumes nothing.
        size_t position;
    };
    const Case cases[] = {
        {"length 3", Cat({Sized("abc"), Hex("FF")}), "abc", 5},
        {"length 0", Cat({Sized(""), Hex("FF")}), "", 2},
        {"length runs past the data", Cat({U16(0xFFFF), Hex("61 62")}), "ab", 2 + 0xFFFF},
        {"length cut short", Hex("03"), "", 0},
    };
    for (const Case& c : cases)
    {
        ChunkData data(c.data);
        EXPECT_EQ(std::string(Chunks::ReadSizedString(data.Reader())), c.text) << c.name;
        EXPECT_EQ(data.Reader().GetBytePosition(), c.position) << c.name;
    }
}

TEST(Chunks, ReadFormIdRemapsEvenAFailedRead)
{
    ChunkData data(Cat({U32(0x02034CFB), U32(0x00000000), Hex("01 02")}));
    EXPECT_EQ(Chunks::ReadFormId(data.Reader(), kPluginAtFour), 0x04034CFBu);
    EXPECT_EQ(Chunks::ReadFormId(data.Reader(), kPluginAtFour), 0u);

    // The two reads above used 8 of the 10 bytes. This map sends index 0 to 0x02000000, so the 0
    // from a failed read comes out as 0x02000000: a result of 0 cannot be relied on to detect
    // failure.
    const FormIdPrefixMap fileItself{{0, 0x02000000}};
    EXPECT_EQ(Chunks::ReadFormId(data.Reader(), fileItself), 0x02000000u); // 2 bytes left: read as 0
}

TEST(Chunks, RemappedStructures)
{
    {
        ChunkData data(U32(0x01000010));
        EXPECT_EQ(Chunks::BasicObject(data.Reader(), kPluginAtFour).m_baseId, 0x01000010u);
    }
    {
        ChunkData data(U32(0x02016903));
        EXPECT_EQ(Chunks::DefaultOutfit(data.Reader(), kPluginAtFour).m_formId, 0x04016903u);
    }
    {
        // A DOFT of only 2 bytes at the end of the data.
        ChunkData data(Hex("03 69"));
        EXPECT_EQ(Chunks::DefaultOutfit(data.Reader(), kPluginAtFour).m_formId, 0u);
    }
    {
        // Three weather entries; only the first counts, and a zero global stays zero.
        ChunkData data(Cat({U32(0x02034CFB), U32(100), U32(0), U32(0x0000ABCD), U32(50), U32(0x01000001),
                            U32(0x0000DCBA), U32(25), U32(0)}));
        const Chunks::WeatherList weather(data.Reader(), kPluginAtFour);
        EXPECT_EQ(weather.m_weatherId, 0x04034CFBu);
        EXPECT_EQ(weather.m_chance, 100u);
        EXPECT_EQ(weather.m_globalId, 0u);
        // One entry is 12 bytes (weather, chance, global), so the other 24 of the 36 bytes stay
        // unread.
        EXPECT_EQ(data.Reader().GetBytePosition(), 12u);
    }
}

TEST(Chunks, AnIndexPastTheMasterListWarnsAndNamesTheFileItself)
{
    // Must exist before the read, or the warning would be logged uncaptured. Index 7 has no entry
    // in the map, so the top byte becomes the file's own 4 and the low 24 bits, 0x000D62, are
    // kept.
    Kestrel::Testing::LogCapture capture;
    ChunkData data(U32(0x07000D62));
    EXPECT_EQ(Chunks::BasicObject(data.Reader(), kPluginAtFour).m_baseId, 0x04000D62u);
    EXPECT_THAT(capture.Texts(spdlog::level::warn), ElementsAre("Form id prefix not found: 7"));
}

TEST(Chunks, ContainerObjectKeepsTheStoredId)
{
    ChunkData data(Cat({U32(0x020AA02C), U32(3)}));
    const Chunks::ContainerObject item(data.Reader());
    // The constructor takes no prefix map, so index 2 survives; remapped through kPluginAtFour the
    // id would be 0x040AA02C.
    EXPECT_EQ(item.m_formId, 0x020AA02Cu);
    EXPECT_EQ(item.m_count, 3u);
}

TEST(Chunks, ClimateTimingIsSixRawBytes)
{
    ChunkData data(Hex("00 09 87 8F 00 03"));
    const Chunks::ClimateTiming timing(data.Reader());
    EXPECT_EQ(timing.m_sunriseBegin, 0);
    EXPECT_EQ(timing.m_sunriseEnd, 9);
    // 0x87 and 0x8F are above 127, so these would turn negative if the fields were signed bytes.
    EXPECT_EQ(timing.m_sunsetBegin, 135);
    EXPECT_EQ(timing.m_sunsetEnd, 143);
    EXPECT_EQ(timing.m_volatility, 0);
    EXPECT_EQ(timing.m_moons, 3);
}

TEST(Chunks, WorldStructures)
{
    {
        ChunkData data(Cat({I16(-2), I16(3)}));
        const Chunks::CenterCell cell(data.Reader());
        EXPECT_EQ(cell.m_x, -2);
        EXPECT_EQ(cell.m_y, 3);
    }
    {
        ChunkData data(Cat({F32(-2048.f), F32(-14000.5f)}));
        const Chunks::LandData land(data.Reader());
        EXPECT_EQ(land.m_defaultLandHeight, -2048.f);
        EXPECT_EQ(land.m_defaultWaterHeight, -14000.5f);
    }
    {
        // Cut after the land height: the water height keeps its default.
        ChunkData data(Cat({F32(1.5f), Hex("00 00")}));
        const Chunks::LandData land(data.Reader());
        EXPECT_EQ(land.m_defaultLandHeight, 1.5f);
        EXPECT_EQ(land.m_defaultWaterHeight, 0.f);
    }
}

TEST(Chunks, BaseStatsReadsTwentyFourBytesInFieldOrder)
{
    // Four bytes of flags and ten 16-bit fields make 24. The values all differ, so two swapped
    // fields would show, and the negative ones prove that those offsets are signed.
    ChunkData data(Cat({U32(0x00000025), I16(-5), I16(10), U16(12), U16(1), U16(81), U16(100), I16(35), U16(0x0801),
                        I16(-20), U16(7)}));
    const Chunks::BaseStats stats(data.Reader());
    EXPECT_EQ(stats.m_flags, 0x25u);
    EXPECT_EQ(stats.m_magickaOffset, -5);
    EXPECT_EQ(stats.m_staminaOffset, 10);
    EXPECT_EQ(stats.m_level, 12);
    EXPECT_EQ(stats.m_calcMinLevel, 1);
    EXPECT_EQ(stats.m_calcMaxLevel, 81);
    EXPECT_EQ(stats.m_speedMultiplier, 100);
    EXPECT_EQ(stats.m_dispositionBase, 35);
    EXPECT_EQ(stats.m_templateDataFlags, 0x0801);
    EXPECT_EQ(stats.m_healthOffset, -20);
    EXPECT_EQ(stats.m_bleedoutOverride, 7);
    EXPECT_EQ(data.Reader().GetBytePosition(), 24u);
}

TEST(Chunks, BaseStatsCutShortKeepsTheRestAtZero)
{
    // Seven bytes: flags and magicka are whole, but stamina has one byte of its two. It must stay
    // 0 rather than become 7 from half a value.
    ChunkData data(Cat({U32(0x20), I16(-5), Hex("07")}));
    const Chunks::BaseStats stats(data.Reader());
    EXPECT_EQ(stats.m_flags, 0x20u);
    EXPECT_EQ(stats.m_magickaOffset, -5);
    EXPECT_EQ(stats.m_staminaOffset, 0);
    EXPECT_EQ(stats.m_bleedoutOverride, 0);
}

TEST(Chunks, IsUniqueLooksAtBit0x20Only)
{
    // 0xFFFFFFDF is every bit but 0x20, so a test for any non-zero flags would fail here.
    const std::pair<uint32_t, bool> cases[] = {{0x20, true}, {0xFFFFFFFF, true}, {0xFFFFFFDF, false}, {0, false}};
    for (const auto& [flags, unique] : cases)
    {
        Chunks::BaseStats stats;
        stats.m_flags = flags;
        EXPECT_EQ(stats.IsUnique(), unique) << std::hex << flags;
    }
}

TEST(Chunks, DefaultsBeforeReading)
{
    // Default-initialised, as a reader leaves it: each member from its own initialiser.
    Chunks::TypedValue value;
    EXPECT_EQ(value.m_type, Chunks::TypedValue::TYPE::NONE);
    EXPECT_EQ(value.m_int, 0);
    EXPECT_EQ(uint32_t(Chunks::TypedValue::TYPE::BOOL), 0u);
    EXPECT_EQ(uint32_t(Chunks::TypedValue::TYPE::INT), 3u);
    EXPECT_EQ(uint32_t(Chunks::TypedValue::TYPE::FLOAT), 5u);
    // NONE is not the zero value: a zeroed m_type would read as BOOL, which is why the member
    // needs its own initialiser.
    EXPECT_EQ(uint32_t(Chunks::TypedValue::TYPE::NONE), 9u);

    const Chunks::MapMarkerData marker;
    EXPECT_FALSE(marker.m_isMarker);
    EXPECT_EQ(uint16_t(marker.m_marker), 0);
    EXPECT_EQ(marker.m_flags, 0);
    EXPECT_EQ(uint16_t(Chunks::MapMarkerData::MARKER_TYPE::kLandmark), 11);
}

TEST(Chunks, CountThatFitsBoundsCountsByTheDataLeft)
{
    ChunkData data(Fill(25));
    // Leaves 24 of the 25 bytes, so the counts below show that the bound comes from what is left
    // and not from the whole size. 24 / 12 allows two elements, and a request for three is cut to
    // two.
    data.Reader().Advance(1);
    EXPECT_EQ(Chunks::CountThatFits(data.Reader(), 2, 12), 2u);
    EXPECT_EQ(Chunks::CountThatFits(data.Reader(), 3, 12), 2u);
    EXPECT_EQ(Chunks::CountThatFits(data.Reader(), 0xFFFFFFFF, 1), 24u);
    // An element size of 0 is treated as 1, which avoids a division by zero and still bounds the
    // count by the bytes left.
    EXPECT_EQ(Chunks::CountThatFits(data.Reader(), 0xFFFFFFFF, 0), 24u);

    Chunks::SkipToEnd(data.Reader());
    EXPECT_TRUE(data.Reader().Eof());
    EXPECT_EQ(Chunks::CountThatFits(data.Reader(), 5, 1), 0u);
}
