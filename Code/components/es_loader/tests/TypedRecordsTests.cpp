/*
 * Checks how typed plugin records turn their raw chunks into fields. Most tests describe a record
 * as a list of chunks, which Parse writes into a buffer and decodes into a fresh object, and then
 * compare the fields with values worked out by hand. The prefix map given to Parse decides which
 * top byte a remapped form id ends up with, so expected ids depend on it. The last test builds its
 * records itself and parses them through BytesServedParsing, which measures memory instead of
 * returning the record. Log captures live inside one test or loop pass, so cases do not see each
 * other's messages.
 */
#include "PrefixMaps.h"

#include <es_loader/HeaderRecords.h>
#include <es_loader/ObjectRecords.h>
#include <es_loader/WorldRecords.h>

#include <es_loader/Testing/RecordBytes.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Testing/CountingAllocator.h>
#include <Kestrel/Testing/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

using namespace PluginFiles;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
using ChunkList = std::function<void(PluginWriter&)>;

// Builds one record of aType from aChunks (compressed when asked) and parses it as
// the file reader does: a fresh object with the header copied, then ParseChunks.
template <class T> T Parse(const char (&aType)[5], const ChunkList& aChunks,
                           const FormIdPrefixMap& aPrefixes = kFileAtTwo, bool aCompressed = false)
{
    PluginWriter writer;
    writer.Raw(Fill(1)); // the source record need not be aligned
    const auto body = [&] { aChunks(writer); };
    // The offset of the record in the finished buffer, which is not 0 because of the filler byte.
    // 0x01000800 is the record's form id; the last test expects the same value in its error text.
    const size_t at =
        aCompressed ? writer.CompressedRecord(aType, 0x01000800, body) : writer.Record(aType, 0x01000800, body);
    const Kestrel::Buffer bytes = writer.Finish();

    const Record& source = RecordAt(bytes, at);
    T record;
    // Brings the header into the object; the NPC test later reads the compressed flag back from
    // m_flags.
    record.CopyRecordData(source);
    record.ParseChunks(SourceRecord::InPlace(source), aPrefixes);
    // The buffer dies on return, so the texts and lists in the record must be its own copies, not
    // views into the bytes.
    return record;
}

// Parse needs a default constructor and returns by value, and the copy test assigns records.
// Checking this at compile time makes a member that cannot be copied stop the build here, with the
// trait named.
template <class T> constexpr bool kStorable = std::is_base_of_v<Record, T>&& std::is_default_constructible_v<T>&&
    std::is_copy_constructible_v<T>&& std::is_copy_assignable_v<T>;
static_assert(kStorable<TES4> && kStorable<GMST> && kStorable<CONT> && kStorable<NPC> && kStorable<REFR> &&
              kStorable<WRLD> && kStorable<NAVM> && kStorable<CLMT>);
} // namespace

// Repeated MAST chunks append to the list, with the DATA chunks between them adding nothing to it.
// This differs from EDID, where a later chunk replaces the earlier one.
TEST(Records, TES4ListsItsMastersInChunkOrder)
{
    const TES4 header = Parse<TES4>("TES4", [](PluginWriter& w) {
        w.Chunk("HEDR", Cat({F32(1.7f), U32(3), U32(0x800)}));
        w.Chunk("MAST", Z("Alpha.esm"));
        w.Chunk("DATA", U64(0));
        w.Chunk("MAST", Z("Beta.esm"));
        w.Chunk("DATA", U64(0));
    });
    EXPECT_THAT(header.m_masters, ElementsAre("Alpha.esm", "Beta.esm"));
    EXPECT_EQ(header.m_type, RecordType::kTES4);

    EXPECT_THAT(Parse<TES4>("TES4", [](PluginWriter& w) { w.Chunk("HEDR", Fill(12)); }).m_masters, IsEmpty());
}

// The first letter of the editor id picks the type, and case matters: f, i and b are typed, while
// s and F leave the type NONE and the value 0 even though DATA holds bytes. In fCutShort the type
// is still set, but two bytes are too few for a float, so the value stays 0.
TEST(Records, GMSTTakesTheValueTypeFromTheEditorId)
{
    using TYPE = Chunks::TypedValue::TYPE;
    struct Case
    {
        const char* editorId;
        Bytes data;
        TYPE type;
        // The value as seen through m_int, whatever its type. The bytes 00 00 00 3F are
        // little-endian 0x3F000000, the bit pattern of 0.5f, which the check after the loop reads
        // through m_float.
        int32_t bits;
    };
    const Case cases[] = {
        {"fBribeScale", Hex("00 00 00 3F"), TYPE::FLOAT, 0x3F000000},
        {"iTrainingSkills", Hex("2A 00 00 00"), TYPE::INT, 42},
        {"bDisableGore", Hex("01 00 00 00"), TYPE::BOOL, 1},
        {"sGreeting", Hex("41 42 43 00"), TYPE::NONE, 0},
        {"FUpperCase", Hex("00 00 00 3F"), TYPE::NONE, 0},
        {"fCutShort", Hex("00 00"), TYPE::FLOAT, 0},
    };
    for (const Case& c : cases)
    {
        Kestrel::Testing::LogCapture capture;
        const GMST setting = Parse<GMST>("GMST", [&](PluginWriter& w) {
            w.Chunk("EDID", Z(c.editorId));
            w.Chunk("DATA", c.data);
        });
        EXPECT_EQ(setting.m_editorId, c.editorId);
        EXPECT_EQ(setting.m_value.m_type, c.type) << c.editorId;
        EXPECT_EQ(setting.m_value.m_int, c.bits) << c.editorId;
        EXPECT_THAT(capture.Lines(), IsEmpty()) << c.editorId;
    }

    const GMST bribe = Parse<GMST>("GMST", [](PluginWriter& w) {
        w.Chunk("EDID", Z("fBribeScale"));
        w.Chunk("DATA", Hex("00 00 00 3F"));
    });
    EXPECT_EQ(bribe.m_value.m_float, 0.5f);
}

// The type must be known when DATA is reached. An EDID that arrives afterwards does not go back
// and decode the value, so the setting stays untyped.
TEST(Records, GMSTDataBeforeEditorIdIsAnError)
{
    Kestrel::Testing::LogCapture capture;
    const GMST setting = Parse<GMST>("GMST", [](PluginWriter& w) {
        w.Chunk("DATA", Hex("00 00 00 3F"));
        w.Chunk("EDID", Z("fBribeScale"));
    });
    EXPECT_EQ(setting.m_value.m_type, Chunks::TypedValue::TYPE::NONE);
    EXPECT_EQ(setting.m_value.m_int, 0);
    EXPECT_THAT(capture.Texts(spdlog::level::err),
                ElementsAre("Editor id was not parsed before trying to fetch typed value of game setting."));
    // Counts messages of every captured level, so the error must come without a warning or other
    // line beside it.
    EXPECT_EQ(capture.Lines().size(), 1u);
}

// The second id starts with s and has no type, so its DATA is not decoded: the 9 is dropped, and
// INT with 7 remains under the new editor id.
TEST(Records, GMSTLaterDataOfAnUntypedIdKeepsTheEarlierValue)
{
    const GMST setting = Parse<GMST>("GMST", [](PluginWriter& w) {
        w.Chunk("EDID", Z("iFirst"));
        w.Chunk("DATA", I32(7));
        w.Chunk("EDID", Z("sSecond"));
        w.Chunk("DATA", I32(9));
    });
    EXPECT_EQ(setting.m_editorId, "sSecond");
    EXPECT_EQ(setting.m_value.m_type, Chunks::TypedValue::TYPE::INT);
    EXPECT_EQ(setting.m_value.m_int, 7);
}

TEST(Records, CONTKeepsEveryItemAsStored)
{
    const CONT chest = Parse<CONT>("CONT", [](PluginWriter& w) {
        w.Chunk("EDID", Z("PersonalChestSmall"));
        w.Chunk("COCT", U32(7));
        // Item i holds i + 1 pieces, so order and count can be checked together: item 0 is 0xAA02C
        // with 1, item 6 is 0x02000106 with 7.
        for (uint32_t i = 0; i < 7; ++i)
            w.Chunk("CNTO", Cat({U32(i == 0 ? 0xAA02C : 0x02000100 + i), U32(i + 1)}));
    });
    EXPECT_EQ(chest.m_editorId, "PersonalChestSmall");
    ASSERT_EQ(chest.m_objects.size(), 7u);
    EXPECT_EQ(chest.m_objects[0].m_formId, 0xAA02Cu);
    EXPECT_EQ(chest.m_objects[0].m_count, 1u);
    // Top byte 2 names a master; the id stays file-local.
    EXPECT_EQ(chest.m_objects[6].m_formId, 0x02000106u);
    EXPECT_EQ(chest.m_objects[6].m_count, 7u);
}

TEST(Records, NPCDecodesStatsOutfitAndScripts)
{
    const auto chunks = [](PluginWriter& w) {
        w.Chunk("EDID", Z("Faendal"));
        w.Chunk("VMAD", Cat({I16(5), I16(2), U16(2), Sized("A"), U8(0), U16(0), Sized("B"), U8(0), U16(0)}));
        // The flag 0x20 is what IsUnique tests. The level sits at offset 8, after the flags and
        // four filler bytes, so a shifted layout would not give 9.
        w.Chunk("ACBS", Cat({U32(0x20), Fill(4), U16(9), Fill(14)}));
        w.Chunk("DOFT", U32(0x01016903));
    };
    // The same chunks are parsed plain and compressed; only the flag in the header may differ.
    for (const bool compressed : {false, true})
    {
        const NPC npc = Parse<NPC>("NPC_", chunks, kFileAtTwo, compressed);
        EXPECT_EQ(npc.m_editorId, "Faendal");
        EXPECT_TRUE(npc.m_baseStats.IsUnique());
        EXPECT_EQ(npc.m_baseStats.m_calcMinLevel, 0);
        EXPECT_EQ(npc.m_baseStats.m_level, 9);
        // The outfit id is remapped: this file's own prefix 1 becomes 2, so 0x01016903 turns into
        // 0x02016903.
        EXPECT_EQ(npc.m_defaultOutfit.m_formId, 0x02016903u);
        EXPECT_EQ(npc.m_scriptData.m_version, 5);
        EXPECT_EQ(npc.m_scriptData.m_objectFormat, 2);
        EXPECT_EQ(npc.m_scriptData.m_scriptCount, 2);
        EXPECT_EQ(npc.m_scriptData.m_scripts.size(), 2u);
        EXPECT_EQ(bool(npc.m_flags & Record::kCompressed), compressed);
    }
}

TEST(Records, NPCWithoutChunksKeepsDefaultsAndLaterChunksReplace)
{
    const NPC bare = Parse<NPC>("NPC_", [](PluginWriter& w) { w.Chunk("FULL", Z("Nobody")); });
    EXPECT_EQ(bare.m_editorId, "");
    EXPECT_EQ(bare.m_scriptData.m_version, 0);
    EXPECT_EQ(bare.m_scriptData.m_objectFormat, 0);
    EXPECT_THAT(bare.m_scriptData.m_scripts, IsEmpty());
    EXPECT_EQ(bare.m_defaultOutfit.m_formId, 0u);

    const NPC twice = Parse<NPC>("NPC_", [](PluginWriter& w) {
        w.Chunk("EDID", Z("First"));
        w.Chunk("VMAD", Cat({I16(5), I16(2), U16(1), Sized("A"), U8(0), U16(0)}));
        w.Chunk("EDID", Z("Second"));
        // A VMAD with no scripts must also clear the script from the first VMAD, not merely
        // overwrite the version.
        w.Chunk("VMAD", Cat({I16(4), I16(1), U16(0)}));
    });
    EXPECT_EQ(twice.m_editorId, "Second");
    EXPECT_EQ(twice.m_scriptData.m_version, 4);
    EXPECT_THAT(twice.m_scriptData.m_scripts, IsEmpty());
}

// XMRK alone makes a reference a marker, while TNAM stores its type independently: without XMRK
// the type is still 11 but m_isMarker stays false. The type is a little-endian 16-bit value, so 0B
// 01 gives 0x010B. The last case declares two bytes but supplies one, and the type stays 0.
TEST(Records, REFRMapMarker)
{
    struct Case
    {
        const char* name;
        ChunkList chunks;
        bool isMarker;
        uint16_t marker;
        uint8_t flags;
    };
    const Case cases[] = {
        {"landmark",
         [](PluginWriter& w) {
             w.Chunk("EDID", Z("IgnoredMarker"));
             w.Chunk("NAME", U32(0x10));
             w.Chunk("XMRK", {});
             w.Chunk("FNAM", U8(3));
             w.Chunk("FULL", U32(0x1234));
             w.Chunk("TNAM", Hex("0B 00"));
         },
         true, 11, 3},
        {"second type byte lands in the high byte",
         [](PluginWriter& w) {
             w.Chunk("XMRK", {});
             w.Chunk("TNAM", Hex("0B 01"));
         },
         true, 0x010B, 0},
        {"TNAM without XMRK is no marker", [](PluginWriter& w) { w.Chunk("TNAM", Hex("0B 00")); }, false, 11, 0},
        {"TNAM cut short at the end", [](PluginWriter& w) { w.Chunk("TNAM", 2, Hex("0B")); }, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        const REFR reference = Parse<REFR>("REFR", c.chunks, FormIdPrefixMap{{0, 0}});
        EXPECT_EQ(reference.m_markerData.m_isMarker, c.isMarker) << c.name;
        EXPECT_EQ(uint16_t(reference.m_markerData.m_marker), c.marker) << c.name;
        EXPECT_EQ(reference.m_markerData.m_flags, c.flags) << c.name;
    }

    const REFR landmark = Parse<REFR>("REFR", cases[0].chunks, FormIdPrefixMap{{0, 0}});
    EXPECT_EQ(landmark.m_basicObject.m_baseId, 0x10u);
    EXPECT_EQ(landmark.m_markerData.m_marker, Chunks::MapMarkerData::MARKER_TYPE::kLandmark);
}

TEST(Records, REFRBaseObjectIsRemapped)
{
    const REFR reference = Parse<REFR>("REFR", [](PluginWriter& w) { w.Chunk("NAME", U32(0x01000ABC)); });
    EXPECT_EQ(reference.m_basicObject.m_baseId, 0x02000ABCu);
}

// World ids are kept file-local, unlike the REFR base object, so code that looks them up has to
// map them first. Comparing an optional with a plain value also fails when it is empty, so those
// checks cover presence too.
TEST(Records, WRLDOptionalsAndIdsAsStored)
{
    const WRLD tamriel = Parse<WRLD>("WRLD", [](PluginWriter& w) {
        w.Chunk("EDID", Z("Tamriel"));
        w.Chunk("WCTR", Cat({I16(-3), I16(7)}));
        w.Chunk("CNAM", U32(0x0000015F));
        w.Chunk("NAMA", F32(1.5f));
        w.Chunk("DNAM", Cat({F32(-2048.f), F32(-14000.f)}));
        w.Chunk("ZNAM", U32(0x01000BAD));
        w.Chunk("WNAM", U32(0x0000003C));
    });
    EXPECT_EQ(tamriel.m_editorId, "Tamriel");
    ASSERT_TRUE(tamriel.m_centerCell.has_value());
    EXPECT_EQ(tamriel.m_centerCell->m_x, -3);
    EXPECT_EQ(tamriel.m_centerCell->m_y, 7);
    EXPECT_EQ(tamriel.m_climateId, 0x15Fu);
    ASSERT_TRUE(tamriel.m_landData.has_value());
    // DNAM holds two floats, and the water height is the second.
    EXPECT_EQ(tamriel.m_landData->m_defaultWaterHeight, -14000.f);
    EXPECT_EQ(tamriel.m_parentWorldId, 0x3Cu);
    EXPECT_EQ(tamriel.m_musicId, 0x01000BADu); // not remapped
    EXPECT_EQ(tamriel.m_distantLodMultiplier, 1.5f);
    EXPECT_THAT(tamriel.m_navMeshRefs, IsEmpty());

    const WRLD bare = Parse<WRLD>("WRLD", [](PluginWriter& w) { w.Chunk("EDID", Z("Bare")); });
    EXPECT_FALSE(bare.m_centerCell.has_value());
    EXPECT_FALSE(bare.m_climateId.has_value());
    EXPECT_FALSE(bare.m_landData.has_value());
    EXPECT_FALSE(bare.m_parentWorldId.has_value());
    EXPECT_EQ(bare.m_musicId, 0u);
    EXPECT_EQ(bare.m_distantLodMultiplier, 0.f);

    // A WNAM cut short is still present, holding 0.
    const WRLD cut = Parse<WRLD>("WRLD", [](PluginWriter& w) { w.Chunk("WNAM", 4, Hex("3C 00")); });
    EXPECT_EQ(cut.m_parentWorldId, 0u);
}

TEST(Records, NAVMTakesItsMeshFromNVNM)
{
    const NAVM mesh = Parse<NAVM>("NAVM", [](PluginWriter& w) {
        w.Chunk("NVNM", Cat({U32(12), U32(0), U32(0x3C), Hex("FE FF 03 00"), Fill(20), Fill(48)}));
    });
    EXPECT_EQ(mesh.m_navMesh.m_parentWorld, 0x3Cu);
    // The grid pair is stored with Y first: FE FF is -2, and 03 00 is the X of 3.
    EXPECT_EQ(mesh.m_navMesh.m_gridX, 3);

    const NAVM bare = Parse<NAVM>("NAVM", [](PluginWriter& w) { w.Chunk("ONAM", Fill(8)); });
    EXPECT_EQ(bare.m_navMesh.m_parentWorld, 0u);
    EXPECT_FALSE(bare.m_navMesh.m_parentCell.has_value());
}

TEST(Records, CLMTOfAMasterWithTwoMasters)
{
    const CLMT climate = Parse<CLMT>(
        "CLMT",
        [](PluginWriter& w) {
            w.Chunk("EDID", Z("DLC2ApocryphaClimate"));
            // Two entries of 12 bytes each; the values checked below come from the first. Its
            // weather id goes from prefix 2 to 4 under this map, while a global id of 0 stays 0.
            w.Chunk("WLST", Cat({U32(0x02034CFB), U32(100), U32(0), U32(0x0200ABCD), U32(5), U32(0)}));
            w.Chunk("FNAM", Z("Sky\\Sun.dds"));
            w.Chunk("GNAM", Z("Sky\\SunGlare.dds"));
            w.Chunk("MODL", Z("Sky\\Moons.nif"));
            // One byte per field: 0x87 is 135, 0x8F is 143, and the last byte holds the moons.
            w.Chunk("TNAM", Hex("00 09 87 8F 00 03"));
        },
        kPluginAtFour);
    EXPECT_EQ(climate.m_editorId, "DLC2ApocryphaClimate");
    EXPECT_EQ(climate.m_weatherList.m_weatherId, 0x04034CFBu);
    EXPECT_EQ(climate.m_weatherList.m_chance, 100u);
    EXPECT_EQ(climate.m_weatherList.m_globalId, 0u);
    EXPECT_EQ(climate.m_sunTexture, "Sky\\Sun.dds");
    EXPECT_EQ(climate.m_glareTexture, "Sky\\SunGlare.dds");
    EXPECT_EQ(climate.m_timing.m_sunsetBegin, 135);
    EXPECT_EQ(climate.m_timing.m_sunsetEnd, 143);
    EXPECT_EQ(climate.m_timing.m_moons, 3);
}

TEST(Records, CopiesAreDeepAndAssignmentReplacesWhole)
{
    NPC first = Parse<NPC>("NPC_", [](PluginWriter& w) {
        w.Chunk("EDID", Z("First"));
        w.Chunk("VMAD", Cat({I16(5), I16(2), U16(1), Sized("A"), U8(0), U16(0)}));
    });
    const NPC second = Parse<NPC>("NPC_", [](PluginWriter& w) { w.Chunk("EDID", Z("Second")); });

    NPC copy = first;
    first.m_editorId = "Changed";
    EXPECT_EQ(copy.m_editorId, "First");
    copy = second;
    EXPECT_EQ(copy.m_editorId, "Second");
    EXPECT_THAT(copy.m_scriptData.m_scripts, IsEmpty());
}

namespace
{
// Parses the record at aOffset of aBytes as T and returns the bytes requested meanwhile.
template <class T> size_t BytesServedParsing(const Kestrel::Buffer& aBytes, size_t aOffset)
{
    Kestrel::Testing::CountingAllocator counting;
    {
        // Declared before the record, so the record is also destroyed while the counting allocator
        // is in force. The input buffer was made by the caller and is not counted.
        Kestrel::ScopedAllocator scope(counting);
        const Record& source = RecordAt(aBytes, aOffset);
        T record;
        record.CopyRecordData(source);
        record.ParseChunks(SourceRecord::InPlace(source), kFileAtTwo);
    }
    return counting.BytesServed();
}
} // namespace

TEST(Records, ChunksThatReadOverEachOtherEndTheWalk)
{
    // A chunk's reader runs to the end of the payload. Texts without a zero byte, or
    // a mesh whose counts are the next chunk's header, make every chunk decode all
    // the chunks behind it: work and memory would grow with the square of the payload.
    const auto repeat = [](const Bytes& aUnit, int aTimes) {
        Bytes bytes;
        for (int i = 0; i < aTimes; ++i)
            bytes.insert(bytes.end(), aUnit.begin(), aUnit.end());
        return bytes;
    };
    // Each unit is 263 bytes: id, size 0x0101 and 257 letters with no terminator. 400 of them make
    // 105,200 bytes, and if each text ran to the end, the walk would read about 21 million.
    const Bytes texts = repeat(Cat({Fill(4), Hex("01 01"), Fill(257, 'A')}), 400); // the id is patched below
    // Six bytes each: a header that declares size 0. A mesh reader therefore finds only the
    // following headers to decode.
    const Bytes meshes = repeat(Cat({U32(Format::MakeFourCC("NVNM")), U16(0)}), 20000);
    const auto withId = [](Bytes aChunks, const char(&aId)[5]) {
        // The step must match the unit size above, or the ids would land inside the letters.
        for (size_t at = 0; at < aChunks.size(); at += 4 + 2 + 257)
            std::memcpy(aChunks.data() + at, aId, 4);
        return aChunks;
    };

    struct Case
    {
        const char* name;
        const char* type;
        Bytes payload;
        bool compressed;
        std::function<size_t(const Kestrel::Buffer&, size_t)> parse;
    };
    const Case cases[] = {
        {"editor ids", "NPC_", withId(texts, "EDID"), false, BytesServedParsing<NPC>},
        {"editor ids, compressed", "NPC_", withId(texts, "EDID"), true, BytesServedParsing<NPC>},
        {"master names, which are all kept", "TES4", withId(texts, "MAST"), false, BytesServedParsing<TES4>},
        {"navigation meshes", "NAVM", meshes, false, BytesServedParsing<NAVM>},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginWriter writer;
        const auto body = [&] { writer.Raw(c.payload); };
        const size_t at =
            c.compressed ? writer.CompressedRecord("NPC_", 0x01000800, body) : writer.Record("NPC_", 0x01000800, body);
        Kestrel::Buffer bytes = writer.Finish();
        // The writer is given NPC_ in every case, so the case's own type is written over the
        // record's first four bytes. Exactly four are copied, without the terminator.
        std::memcpy(bytes.GetWriteData() + at, c.type, 4);

        Kestrel::Testing::LogCapture capture;
        const size_t served = c.parse(bytes, at);

        const std::vector<std::string> errors = capture.Texts(spdlog::level::err);
        // One error for the whole record shows that the walk ends there instead of reporting every
        // later chunk.
        ASSERT_EQ(errors.size(), 1u);
        const std::string stop = std::string("Record ") + c.type + " 01000800: its chunks read ";
        EXPECT_TRUE(errors[0].starts_with(stop)) << errors[0];
        // The size in the message is that of the payload before compression, so a compressed
        // record is held to its inflated size. For the 105,200 bytes of text, eight times is
        // 841,600.
        EXPECT_TRUE(errors[0].ends_with(" bytes, more than 8 times its " + std::to_string(c.payload.size()) +
                                        " bytes; the rest of its chunks are skipped."))
            << errors[0];
        // The allowance, the last chunk's reach, and the payload's copy and inflated copy.
        EXPECT_LE(served, (kMaxDecodeRatio + 3) * c.payload.size() + kDecodeMargin);
    }
}
