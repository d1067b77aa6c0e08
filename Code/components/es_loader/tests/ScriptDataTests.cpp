/*
 * Checks how the bytes of a VMAD chunk become scripts, properties and values. Small helpers build
 * the bytes, a ChunkData holds a copy of them with a reader, and then either the ScriptData
 * constructor decodes a whole chunk or ReadProperty decodes one value. The reader's final position
 * is tested as well as the values, because a value read too long or too short shifts what follows
 * it. Later tests declare counts and lengths that the data cannot hold and check that the results
 * stay bounded. With kFileAtTwo, stored index 0 stays 0 and index 1 becomes 2.
 */
#include "PrefixMaps.h"

#include <es_loader/ScriptData.h>

#include <es_loader/Testing/RecordBytes.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Testing/CountingAllocator.h>
#include <Kestrel/Testing/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace PluginFiles;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using TYPE = Chunks::ScriptProperty::TYPE;

namespace
{
// The object format tells where the id sits in an object's 8 bytes: with 2 it is the last four,
// with 1 the first four. It is a field of the VMAD header, so one value holds for the whole chunk.
constexpr uint16_t kFormatIdLast = 2;
constexpr uint16_t kFormatIdFirst = 1;

// What a VMAD chunk starts with, before its scripts.
Bytes VmadHeader(int16_t aVersion, int16_t aObjectFormat, uint16_t aScriptCount)
{
    return Cat({I16(aVersion), I16(aObjectFormat), U16(aScriptCount)});
}

Bytes ScriptHeader(std::string_view aName, uint8_t aStatus, uint16_t aPropertyCount)
{
    // Takes 5 bytes plus the name: a 2-byte length, the name, the status byte and a 2-byte
    // property count. An unnamed script is therefore 5 bytes, the divisor behind the cut script
    // count further down.
    return Cat({Sized(aName), U8(aStatus), U16(aPropertyCount)});
}

Bytes PropertyHeader(std::string_view aName, TYPE aType, uint8_t aStatus = 1)
{
    // Takes 4 bytes plus the name and writes no value: the caller appends the bytes that fit
    // aType, or none.
    return Cat({Sized(aName), U8(uint8_t(aType)), U8(aStatus)});
}

// One property with its value bytes, read on its own; the reader's position tells what it consumed.
struct ReadProperty
{
    explicit ReadProperty(const Bytes& aValue, TYPE aType, uint16_t aObjectFormat = kFormatIdLast) : data(aValue)
    {
        // The type has to be set before ReadValue, which gets the format and the prefixes as
        // arguments but not the type.
        property.m_type = aType;
        property.ReadValue(data.Reader(), aObjectFormat, kFileAtTwo);
    }

    // Holds its own copy of the value bytes, so the temporaries the tests pass in may go away
    // after construction.
    ChunkData data;
    Chunks::ScriptProperty property;
};
} // namespace

TEST(ScriptData, DecodesScriptsAndPropertiesOfEveryKind)
{
    ChunkData data(Cat({
        VmadHeader(5, kFormatIdLast, 2), ScriptHeader("FaendalScript", 0, 4), PropertyHeader("Owner", TYPE::kObject),
        Hex("00 00 FF FF"), U32(0x01000D62), PropertyHeader("Greeting", TYPE::kString), Sized("Hail"),
        PropertyHeader("Gold", TYPE::kInt, 3), I32(-25), PropertyHeader("Scale", TYPE::kFloat), F32(0.75f),
        ScriptHeader("WIFunctionsScript", 1, 1), PropertyHeader("Enabled", TYPE::kBool), U8(1),
        Hex("EE EE"), // behind the last script: not read
    }));
    // Decoding happens in the constructor and moves data's own reader, which is why the bytes left
    // can be checked at the end.
    const Chunks::ScriptData scripts(data.Reader(), kFileAtTwo);

    EXPECT_EQ(scripts.m_version, 5);
    EXPECT_EQ(scripts.m_objectFormat, 2);
    EXPECT_EQ(scripts.m_scriptCount, 2);
    ASSERT_EQ(scripts.m_scripts.size(), 2u);

    const Chunks::Script& first = scripts.m_scripts[0];
    EXPECT_EQ(first.m_name, "FaendalScript");
    EXPECT_EQ(first.m_status, 0);
    EXPECT_EQ(first.m_propertyCount, 4);
    ASSERT_EQ(first.m_properties.size(), 4u);
    EXPECT_EQ(first.m_properties[0].m_name, "Owner");
    EXPECT_EQ(first.m_properties[0].m_type, TYPE::kObject);
    EXPECT_EQ(first.m_properties[0].m_status, 1u);
    EXPECT_EQ(first.m_properties[0].m_value.m_formId, 0x02000D62u);
    EXPECT_EQ(first.m_properties[1].m_value.m_string, "Hail");
    EXPECT_EQ(first.m_properties[2].m_status, 3u);
    EXPECT_EQ(first.m_properties[2].m_value.m_int, -25);
    EXPECT_EQ(first.m_properties[3].m_value.m_float, 0.75f);

    const Chunks::Script& second = scripts.m_scripts[1];
    EXPECT_EQ(second.m_name, "WIFunctionsScript");
    EXPECT_EQ(second.m_status, 1);
    ASSERT_EQ(second.m_properties.size(), 1u);
    EXPECT_EQ(second.m_properties[0].m_type, TYPE::kBool);
    EXPECT_TRUE(second.m_properties[0].m_value.m_bool);

    EXPECT_EQ(data.Reader().GetBytesLeft(), 2u);
}

TEST(ScriptData, ArrayTypesAreTheirElementTypePlusTen)
{
    struct Case
    {
        uint32_t type;
        bool isScalar;
        bool isArray;
    };
    // The cases sit on both sides of each boundary: 0 and 1, 5 and 6, 10 and 11, 15 and 16. The
    // values 6 and 10, in the gap between scalars and arrays, are neither.
    const Case cases[] = {{0, false, false},  {1, true, false},  {5, true, false},  {6, false, false},
                          {10, false, false}, {11, false, true}, {15, false, true}, {16, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Chunks::ScriptProperty::IsScalarType(TYPE(c.type)), c.isScalar);
        EXPECT_EQ(Chunks::ScriptProperty::IsArrayType(TYPE(c.type)), c.isArray);
    }
    EXPECT_EQ(Chunks::ScriptProperty::ElementType(TYPE::kObjectArray), TYPE::kObject);
    EXPECT_EQ(Chunks::ScriptProperty::ElementType(TYPE::kStringArray), TYPE::kString);
    EXPECT_EQ(Chunks::ScriptProperty::ElementType(TYPE::kBoolArray), TYPE::kBool);
}

TEST(ScriptData, ValueBytesConsumedByType)
{
    struct Case
    {
        const char* name;
        TYPE type;
        uint16_t objectFormat;
        Bytes value;
        size_t consumed;
    };
    // An array is a 4-byte count and then its elements: two ints take 4 + 2 * 4 = 12 bytes, and
    // the strings "a" and "bc" take 4 + 3 + 4 = 11. Some cases carry extra bytes behind the value,
    // so that reading too far shows as a larger position.
    const Case cases[] = {
        {"object, format 2", TYPE::kObject, kFormatIdLast, Hex("00 00 FF FF 3C 00 00 00"), 8},
        {"object, format 1: id, alias, unused", TYPE::kObject, kFormatIdFirst, Hex("3C 00 00 00 FF FF 00 00"), 8},
        {"object, unknown format", TYPE::kObject, 3, Hex("3C 00 00 00 FF FF 00 00"), 0},
        {"string abc", TYPE::kString, kFormatIdLast, Cat({Sized("abc"), Hex("FF")}), 5},
        {"int", TYPE::kInt, kFormatIdLast, I32(7), 4},
        {"float", TYPE::kFloat, kFormatIdLast, F32(7.f), 4},
        {"bool", TYPE::kBool, kFormatIdLast, U8(1), 1},
        {"int array of 2", TYPE::kIntArray, kFormatIdLast, Cat({U32(2), I32(4), I32(5)}), 12},
        {"int array of 0", TYPE::kIntArray, kFormatIdLast, Cat({U32(0), I32(4)}), 4},
        {"string array", TYPE::kStringArray, kFormatIdLast, Cat({U32(2), Sized("a"), Sized("bc")}), 11},
        {"object array, format 2", TYPE::kObjectArray, kFormatIdLast, Cat({U32(1), Fill(8)}), 12},
        {"type 0 has no value", TYPE(0), kFormatIdLast, Fill(4), 0},
        {"type 7 has no value", TYPE(7), kFormatIdLast, Fill(4), 0},
        {"type 10 has no value", TYPE(10), kFormatIdLast, Fill(4), 0},
        {"type 16 has no value", TYPE(16), kFormatIdLast, Fill(4), 0},
    };
    for (const Case& c : cases)
    {
        ReadProperty read(c.value, c.type, c.objectFormat);
        EXPECT_EQ(read.data.Reader().GetBytePosition(), c.consumed) << c.name;
    }
}

TEST(ScriptData, ScalarValues)
{
    EXPECT_EQ(ReadProperty(Hex("00 00 FF FF 3C 00 00 00"), TYPE::kObject).property.m_value.m_formId, 0x3Cu);
    // Little-endian, the first four bytes are 0x01000D62, and index 1 becomes 2. Taking the last
    // four, as format 2 does, would give 0x0000FFFF.
    EXPECT_EQ(ReadProperty(Hex("62 0D 00 01 FF FF 00 00"), TYPE::kObject, kFormatIdFirst).property.m_value.m_formId,
              0x02000D62u);
    EXPECT_EQ(ReadProperty(Cat({Sized("abc"), Hex("FF")}), TYPE::kString).property.m_value.m_string, "abc");
    // A byte of 2 must read as true too, not only a 1.
    EXPECT_TRUE(ReadProperty(U8(2), TYPE::kBool).property.m_value.m_bool);
    EXPECT_FALSE(ReadProperty(U8(0), TYPE::kBool).property.m_value.m_bool);
}

TEST(ScriptData, ArrayElementsAreDecodedAsTheirElementType)
{
    {
        ReadProperty read(Cat({U32(2), I32(4), I32(-5)}), TYPE::kIntArray);
        ASSERT_EQ(read.property.m_array.size(), 2u);
        EXPECT_EQ(read.property.m_array[0].m_int, 4);
        EXPECT_EQ(read.property.m_array[1].m_int, -5);
    }
    {
        // Each element is a full 8-byte object, so in format 2 four other bytes stand before each
        // id. The prefix is resolved per element: 0x01000ABC moves to index 2 while 0x14 stays.
        ReadProperty read(Cat({U32(2), Fill(4), U32(0x01000ABC), Fill(4), U32(0x00000014)}), TYPE::kObjectArray);
        ASSERT_EQ(read.property.m_array.size(), 2u);
        EXPECT_EQ(read.property.m_array[0].m_formId, 0x02000ABCu);
        EXPECT_EQ(read.property.m_array[1].m_formId, 0x14u);
    }
    {
        ReadProperty read(Cat({U32(3), U8(1), U8(0), U8(1)}), TYPE::kBoolArray);
        ASSERT_EQ(read.property.m_array.size(), 3u);
        EXPECT_TRUE(read.property.m_array[0].m_bool);
        EXPECT_FALSE(read.property.m_array[1].m_bool);
    }
    {
        // The second string can only be found by reading the first one's length: it starts at byte
        // 4 + 3 = 7.
        ReadProperty read(Cat({U32(2), Sized("a"), Sized("bc")}), TYPE::kStringArray);
        ASSERT_EQ(read.property.m_array.size(), 2u);
        EXPECT_EQ(read.property.m_array[1].m_string, "bc");
    }
    {
        ReadProperty read(Cat({U32(1), F32(2.5f)}), TYPE::kFloatArray);
        ASSERT_EQ(read.property.m_array.size(), 1u);
        EXPECT_EQ(read.property.m_array[0].m_float, 2.5f);
    }
}

TEST(ScriptData, PropertyWithoutValueIsFollowedByTheNextName)
{
    // Type 7 takes no value bytes, so the length of "Count" starts right behind the header of
    // "Odd". If a byte were consumed for "Odd", the next name and its 9 would come out wrong.
    ChunkData data(Cat({VmadHeader(5, kFormatIdLast, 1), ScriptHeader("S", 0, 2), PropertyHeader("Odd", TYPE(7)),
                        PropertyHeader("Count", TYPE::kInt), I32(9)}));
    const Chunks::ScriptData scripts(data.Reader(), kFileAtTwo);

    ASSERT_EQ(scripts.m_scripts.size(), 1u);
    ASSERT_EQ(scripts.m_scripts[0].m_properties.size(), 2u);
    EXPECT_EQ(scripts.m_scripts[0].m_properties[1].m_name, "Count");
    EXPECT_EQ(scripts.m_scripts[0].m_properties[1].m_value.m_int, 9);
}

TEST(ScriptData, AnIndexPastTheMasterListWarnsAndNamesTheFileItself)
{
    // Has to be declared before read, whose constructor already decodes the value and causes the
    // warning.
    Kestrel::Testing::LogCapture capture;
    ReadProperty read(Cat({Fill(4), U32(0x09000D62)}), TYPE::kObject);
    EXPECT_EQ(read.property.m_value.m_formId, 0x02000D62u);
    EXPECT_THAT(capture.Texts(spdlog::level::warn), ElementsAre("Form id prefix not found: 9"));
}

TEST(ScriptData, CountsTheDataCannotHoldAreCut)
{
    struct Case
    {
        const char* name;
        Bytes data;
        size_t scripts;
        size_t properties;
        size_t arrayValues;
    };
    // A count is cut to the bytes left divided by the smallest size of one item: 10 / 5 = 2
    // scripts, 12 / 4 = 3 properties, 20 / 4 = 5 ints. Objects of an unknown format read no bytes,
    // so they are held to one per byte left, here 20.
    const Case cases[] = {
        {"65535 scripts in 10 bytes", Cat({VmadHeader(5, kFormatIdLast, 0xFFFF), Fill(10)}), 2, 0, 0},
        {"65535 properties in 12 bytes", Cat({VmadHeader(5, kFormatIdLast, 1), ScriptHeader("S", 0, 0xFFFF), Fill(12)}),
         1, 3, 0},
        {"an int array of 2^32-1 in 20 bytes",
         Cat({VmadHeader(5, kFormatIdLast, 1), ScriptHeader("S", 0, 1), PropertyHeader("A", TYPE::kIntArray),
              U32(0xFFFFFFFF), Fill(20)}),
         1, 1, 5},
        {"an object array of unknown format in 20 bytes",
         Cat({VmadHeader(5, 0, 1), ScriptHeader("S", 0, 1), PropertyHeader("A", TYPE::kObjectArray), U32(0xFFFFFFFF),
              Fill(20)}),
         1, 1, 20},
        {"a name longer than the data", Cat({VmadHeader(5, kFormatIdLast, 1), U16(0xFFFF), Hex("41 42 00 00 00")}), 1,
         0, 0},
    };
    for (const Case& c : cases)
    {
        ChunkData data(c.data);
        const Chunks::ScriptData scripts(data.Reader(), kFileAtTwo);
        // Each case expects at least one script, so this ASSERT also guards the index 0 used
        // below.
        ASSERT_EQ(scripts.m_scripts.size(), c.scripts) << c.name;
        EXPECT_EQ(scripts.m_scripts[0].m_properties.size(), c.properties) << c.name;
        if (c.properties)
        {
            EXPECT_EQ(scripts.m_scripts[0].m_properties[0].m_array.size(), c.arrayValues) << c.name;
        }
        // Nothing is read behind the data once a count was cut.
        EXPECT_TRUE(data.Reader().Eof()) << c.name;
    }
}

TEST(ScriptData, AnObjectArrayOfUnknownFormatEndsTheData)
{
    // Two values that take no bytes, then a property that is not read: nothing says
    // where it would start. Its place is kept, empty, as behind any cut count.
    ChunkData data(Cat({VmadHeader(5, 0, 1), ScriptHeader("S", 0, 2), PropertyHeader("A", TYPE::kObjectArray), U32(2),
                        PropertyHeader("Count", TYPE::kInt), I32(9)}));
    // The count of 2 fits in the 13 bytes behind it and is not cut; it is the unknown format that
    // ends the data here.
    const Chunks::ScriptData scripts(data.Reader(), kFileAtTwo);

    ASSERT_EQ(scripts.m_scripts.size(), 1u);
    const auto& properties = scripts.m_scripts[0].m_properties;
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0].m_array.size(), 2u);
    EXPECT_EQ(properties[0].m_array[1].m_formId, 0u);
    EXPECT_EQ(properties[1].m_name, "");
    EXPECT_EQ(properties[1].m_value.m_int, 0);
    EXPECT_TRUE(data.Reader().Eof());
}

TEST(ScriptData, MemoryStaysInProportionToTheData)
{
    // 1000 properties of 8 bytes that each declare 1000 objects of an unknown format:
    // a count the bytes left can hold, values that read nothing, and the same bytes
    // left for the next property to claim again.
    Bytes vmad = Cat({VmadHeader(5, 0, 1), ScriptHeader("S", 0, 0xFFFF)});
    // If reading went on behind the first array, 875 of these properties would still have 1000
    // bytes or more after them, and 875,000 values would be made from a chunk of 8012 bytes.
    const Bytes property = Cat({PropertyHeader("", TYPE::kObjectArray), U32(1000)});
    for (int i = 0; i < 1000; ++i)
        vmad.insert(vmad.end(), property.begin(), property.end());

    // Declared outside the block, so it outlives the buffer and the scripts made in it. vmad was
    // built earlier and does not count.
    Kestrel::Testing::CountingAllocator counting;
    {
        Kestrel::ScopedAllocator scope(counting);
        ChunkData data(vmad);
        const Chunks::ScriptData scripts(data.Reader(), kFileAtTwo);
        ASSERT_EQ(scripts.m_scripts.size(), 1u);
    }
    // Room for a property per 4 bytes and a value per byte, at most.
    const size_t perByte = sizeof(Chunks::ScriptProperty) / 4 + sizeof(Chunks::ScriptValue) + 1;
    EXPECT_LE(counting.BytesServed(), vmad.size() * perByte);
}

TEST(ScriptData, TruncatedDataLeavesDefaults)
{
    // The script's property count is cut after its first byte.
    ChunkData data(Cat({VmadHeader(5, kFormatIdLast, 1), Sized("Name"), U8(2), Hex("01")}));
    // The lone byte 01 must not become a count of 1: a 2-byte field that is cut short stays 0,
    // while the name and status read before it keep their values.
    const Chunks::ScriptData scripts(data.Reader(), kFileAtTwo);
    ASSERT_EQ(scripts.m_scripts.size(), 1u);
    EXPECT_EQ(scripts.m_scripts[0].m_name, "Name");
    EXPECT_EQ(scripts.m_scripts[0].m_status, 2);
    EXPECT_EQ(scripts.m_scripts[0].m_propertyCount, 0);
    EXPECT_THAT(scripts.m_scripts[0].m_properties, IsEmpty());
}
