/*
 * Compares the writer's output with bytes spelled out by hand, which pins down layout, byte order
 * and sizes together. Content is either built in a RecordData and handed over as raw bytes or
 * written in place by callbacks that use the same writer. The compressed record is inflated again
 * with zlib and compared with its plain payload, so the test does not depend on the exact deflated
 * bytes. The last cases cover malformed input, which must pass through unchanged, and unbalanced
 * groups, which must show in IsGood.
 */
#include <plugin_writer/PluginWriter.h>

#include <Kestrel/Testing/LogCapture.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace
{
using namespace PluginWriting;
using namespace PluginWriting::Format;

std::vector<uint8_t> ToVector(std::span<const uint8_t> aBytes)
{
    return {aBytes.begin(), aBytes.end()};
}

TEST(PluginWriter, WritesChunksLittleEndianWithTheirSizes)
{
    RecordData data;
    data.AddZString(MakeFourCC("EDID"), "Abc");
    data.AddU32(MakeFourCC("DOFT"), 0x01016903);
    data.AddEmptyChunk(MakeFourCC("XMRK"));
    EXPECT_EQ(ToVector(data.GetBytes()),
              (std::vector<uint8_t>{
                  'E', 'D', 'I', 'D', 0x04, 0x00, 'A',  'b',  'c',  0x00, // EDID, 4 bytes, "Abc\0"
                  'D', 'O', 'F', 'T', 0x04, 0x00, 0x03, 0x69, 0x01, 0x01, // DOFT, 4 bytes, the id
                  'X', 'M', 'R', 'K', 0x00, 0x00,                         // XMRK, no data
              }));
}

TEST(PluginWriter, PutsTheSizeExtensionOnlyBeforeChunksOver65535Bytes)
{
    struct Case
    {
        size_t m_size;
        std::vector<uint8_t> m_expectedStart;
    };
    // 65535 is the largest size the 16-bit field can hold and 65536 the first to need the
    // extension. 70000 is 0x00011170, stored as 70 11 01 00.
    const std::vector<Case> cases = {
        {65535, {'N', 'V', 'N', 'M', 0xFF, 0xFF}},
        {65536, {'X', 'X', 'X', 'X', 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 'N', 'V', 'N', 'M', 0x00, 0x00}},
        {70000, {'X', 'X', 'X', 'X', 0x04, 0x00, 0x70, 0x11, 0x01, 0x00, 'N', 'V', 'N', 'M', 0x00, 0x00}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.m_size);
        RecordData data;
        data.AddChunk(MakeFourCC("NVNM"), std::vector<uint8_t>(test.m_size, 0xAB));
        // A small chunk behind the large one shows that the data ends where it should and that the
        // extension affects one chunk only.
        data.AddU32(MakeFourCC("DATA"), 7);
        const std::vector<uint8_t> bytes = ToVector(data.GetBytes());
        // The 10 bytes are the DATA chunk: a 6-byte header and a 4-byte value.
        ASSERT_EQ(bytes.size(), test.m_expectedStart.size() + test.m_size + 10);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(test.m_expectedStart.size())),
                  test.m_expectedStart);
        EXPECT_EQ(bytes[test.m_expectedStart.size() + test.m_size - 1], 0xAB);
        EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 10, bytes.end()),
                  (std::vector<uint8_t>{'D', 'A', 'T', 'A', 4, 0, 7, 0, 0, 0}));
    }
}

TEST(PluginWriter, GroupSizesCountTheirHeaderAndEverythingNested)
{
    // A form version other than the default 0 can be recognised in the expected record header.
    PluginWriter writer(44);
    writer.Group(
        [&] {
            writer.Record(
                "REFR", 0x01000800, [&] { writer.Chunk("NAME", U32(0x10)); }, 0x400);
            // Opened and closed inside the callback, so the inner size is patched first and the
            // outer group, closed later, counts these 24 bytes too.
            writer.BeginGroup(0x3C, GroupType::kWorldChildren);
            writer.EndGroup();
        },
        "REFR");
    EXPECT_TRUE(writer.IsGood());
    // Two groups and one record; chunks do not count as units.
    EXPECT_EQ(writer.GetUnitCount(), 3u);
    EXPECT_EQ(writer.TakeBytes(), (std::vector<uint8_t>{
                                      'G',  'R',  'U', 'P', 82,   0,    0,    0, // group, 24 + 34 + 24 bytes
                                      'R',  'E',  'F', 'R', 0,    0,    0,    0, // label, top-level
                                      0,    0,    0,   0,   0,    0,    0,    0, // stamps
                                      'R',  'E',  'F', 'R', 10,   0,    0,    0, // record, 10 payload bytes
                                      0x00, 0x04, 0,   0,   0x00, 0x08, 0,    1, // flags, form id
                                      0,    0,    0,   0,   44,   0,    0,    0, // version control, form version
                                      'N',  'A',  'M', 'E', 4,    0,    0x10, 0, 0,
                                      0,    'G',  'R', 'U', 'P',  24,   0,    0, 0, // empty nested group
                                      0x3C, 0,    0,   0,   1,    0,    0,    0,    // label: the world, world children
                                      0,    0,    0,   0,   0,    0,    0,    0,
                                  }));
}

TEST(PluginWriter, CompressedRecordsHoldTheirSizeAndAZlibStream)
{
    RecordData data;
    // A thousand equal bytes deflate to very little, which the limit of 100 stored bytes below
    // relies on. With its 6-byte header the chunk makes a payload of 1006 bytes.
    data.AddChunk(MakeFourCC("NVNM"), std::vector<uint8_t>(1000, 0x5A));
    PluginWriter writer;
    writer.Record(
        MakeFourCC("NAVM"), 0x00123456, [&] { writer.Raw(data.GetBytes()); }, kCompressedFlag);
    const std::vector<uint8_t> bytes = writer.TakeBytes();

    // Guards the fixed offsets used below: the inflated size lies in bytes 24 to 27 and the stream
    // starts at 28.
    ASSERT_GT(bytes.size(), kRecordHeaderSize + 4);
    const uint32_t storedSize = uint32_t(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24);
    EXPECT_EQ(storedSize, bytes.size() - kRecordHeaderSize);
    EXPECT_LT(storedSize, 100u);
    // The flags start at offset 8, lowest byte first, so 0x00040000 sets a bit in their third
    // byte, at offset 10.
    EXPECT_EQ(bytes[10], 0x04); // the flag's byte
    const uint32_t inflatedSize = uint32_t(bytes[24] | bytes[25] << 8 | bytes[26] << 16 | bytes[27] << 24);
    EXPECT_EQ(inflatedSize, 1006u);

    std::vector<uint8_t> inflated(inflatedSize);
    // uncompress takes the room in the buffer from this variable and fails if the stream needs
    // more.
    uLongf length = inflatedSize;
    ASSERT_EQ(uncompress(inflated.data(), &length, bytes.data() + 28, uLong(bytes.size() - 28)), Z_OK);
    EXPECT_EQ(inflated, ToVector(data.GetBytes()));
}

TEST(PluginWriter, MalformedInputIsWrittenExactlyAsGiven)
{
    PluginWriter writer;
    // In a raw header the compressed flag compresses nothing, and the size stays 1000 although
    // only 10 bytes follow.
    const size_t header = writer.RecordHeader("STAT", 1000, kCompressedFlag, 0x02);
    writer.Chunk("DOFT", 4, U16(0x0201));
    writer.Raw(Fill(2, 0xEE));
    EXPECT_EQ(header, 0u);
    EXPECT_EQ(writer.GetUnitCount(), 0u);

    const Kestrel::Buffer bytes = writer.Finish();
    const std::vector<uint8_t> expected = {
        'S',  'T',  'A',  'T', 0xE8, 0x03, 0,    0,    // type, a payload of 1000 bytes that is not there
        0,    0,    0x04, 0,   0x02, 0,    0,    0,    // flags: compressed; form id
        0,    0,    0,    0,   0,    0,    0,    0,    // version control, form version, unknown
        'D',  'O',  'F',  'T', 4,    0,    0x01, 0x02, // a chunk that declares 4 bytes and holds 2
        0xEE, 0xEE,                                    // raw bytes
    };
    EXPECT_EQ(std::vector<uint8_t>(bytes.GetData(), bytes.GetData() + bytes.GetSize()), expected);
}

TEST(PluginWriter, UnbalancedGroupsMakeTheWriterBad)
{
    // The capture has to be in place before the second EndGroup logs its error.
    Kestrel::Testing::LogCapture capture;
    PluginWriter closedTwice;
    closedTwice.BeginGroup(0, GroupType::kTopLevel);
    closedTwice.EndGroup();
    // The stack of open groups is empty by now, so this call logs, marks the writer bad and writes
    // nothing.
    closedTwice.EndGroup();
    EXPECT_FALSE(closedTwice.IsGood());
    EXPECT_EQ(capture.Texts(spdlog::level::err), std::vector<std::string>{"A group was closed that was never opened."});

    PluginWriter leftOpen;
    leftOpen.BeginGroup(0, GroupType::kTopLevel);
    // No call has failed here: IsGood is false only because the group is still open, and closing
    // it would make it true.
    EXPECT_FALSE(leftOpen.IsGood());
}
} // namespace
