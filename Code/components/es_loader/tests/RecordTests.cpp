/*
 * Exercises the chunk walk over a record's payload, stored plainly or as a size field followed by
 * a zlib stream, along with the header fields and form id prefixes. A typical test builds record
 * bytes in memory, views them through RecordAt and lets Walk turn the callbacks into Visit values
 * to compare with positions worked out by hand. Broken input must end the walk inside the data,
 * and captured log lines show which failures are reported. Where memory matters, a scoped
 * allocator is installed only after the input is built, so it serves the read being tested and not
 * the setup.
 */
#include <es_loader/Record.h>

#include <es_loader/Testing/RecordBytes.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Testing/CountingAllocator.h>
#include <Kestrel/Testing/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <string>

using namespace PluginFiles;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
constexpr uint32_t kFill = 0xA5;

// What a chunk callback saw: the id, where its reader stood, how much it could
// still read, and the first bytes there.
struct Visit
{
    // Kept as a plain number so it can be compared with MakeFourCC values, and with ids that are
    // no letters at all, such as the 0 read from a payload of zero bytes.
    uint32_t id;
    // Counted from the start of the payload, after inflation if it was compressed, and not from
    // the start of the file. Position plus bytesLeft is therefore the payload's length at every
    // visit of one walk.
    size_t position;
    size_t bytesLeft;
    Bytes head;

    // Lets ElementsAre and EXPECT_EQ compare whole visits, so one expectation covers id, position,
    // remaining bytes and content.
    bool operator==(const Visit&) const = default;
};

// Records one Visit per callback, in walk order. It peeks at the first bytes and steps back before
// asking for the position, so the recorded numbers are those the callback was handed.
std::vector<Visit> Walk(const Record& aRecord)
{
    std::vector<Visit> visits;
    aRecord.IterateChunks([&](ChunkId aId, Kestrel::Buffer::Reader& aReader) {
        // Fewer than 4 bytes may remain, as in a chunk at the very end of a payload; asking for no
        // more than that keeps the read from failing and lets Reverse undo exactly what was read.
        Bytes head(std::min<size_t>(aReader.GetBytesLeft(), 4));
        aReader.ReadBytes(head.data(), head.size());
        aReader.Reverse(head.size());
        visits.push_back({uint32_t(aId), aReader.GetBytePosition(), aReader.GetBytesLeft(), head});
    });
    return visits;
}

// Reduces visits to their ids, keeping order and repeats, for tests where only the sequence of
// chunks matters.
std::vector<uint32_t> Ids(const std::vector<Visit>& aVisits)
{
    std::vector<uint32_t> ids;
    for (const Visit& visit : aVisits)
        ids.push_back(visit.id);
    return ids;
}

// Fills every block with a pattern, so bytes nobody wrote cannot pass for zeros.
class PoisonAllocator final : public Kestrel::Allocator
{
public:
    void* Allocate(size_t aSize) override
    {
        // malloc(0) may return null, which a caller could take for a failed allocation, so at
        // least one byte is requested. Only the aSize bytes asked for are filled.
        void* block = std::malloc(aSize ? aSize : 1);
        if (block)
            std::memset(block, 0xCD, aSize);
        return block;
    }
    void Free(void* aBlock) override { std::free(aBlock); }
    size_t Size(void*) override { return 0; }
};

// Payload of the format's own example: EDID, then XXXX announcing 70000 bytes of
// NVNM whose own size is 0, then DATA.
void WriteExtendedChunks(PluginWriter& aWriter)
{
    aWriter.Chunk("EDID", Z("Test"));
    // A chunk's own size is a uint16 and ends at 65535, so 70000 has to travel in the XXXX chunk
    // ahead of it.
    aWriter.Chunk("XXXX", U32(70000));
    // The explicit size 0 is what sends the walk to the XXXX value. The first 4 bytes differ from
    // the fill, so a reader standing at the wrong place shows up in Visit::head.
    aWriter.Chunk("NVNM", 0, Cat({U32(0xDEADBEEF), Fill(70000 - 4, kFill)}));
    aWriter.Chunk("DATA", U32(0x12345678));
}

// The two header bytes of a zlib stream (deflate, 32 KiB window) and nothing after them.
const Bytes kZlibHeader = {0x78, 0x9C};
} // namespace

TEST(Record, ReadsTheHeaderInPlaceAtAnyOffset)
{
    PluginWriter writer;
    writer.Raw(Fill(3)); // odd offset: the header is packed, so this is well defined
    // The header starts at offset 3, after the raw bytes. Each field gets a different value, so
    // two fields read in swapped order cannot pass.
    const size_t at = writer.RecordHeader("NPC_", 0, 0x00040001, 0x01000D62, 0xAABBCCDD, 44, 0x1234);
    const Kestrel::Buffer bytes = writer.Finish();

    // Members are read by value: EXPECT_EQ would bind a reference to a misaligned field.
    const Record& record = RecordAt(bytes, at);
    EXPECT_EQ(uint32_t{record.m_type}, 0x5F43504Eu);
    EXPECT_EQ(uint32_t{record.m_dataSize}, 0u);
    EXPECT_EQ(uint32_t{record.m_flags}, 0x00040001u);
    EXPECT_EQ(uint32_t{record.m_formId}, 0x01000D62u);
    EXPECT_EQ(uint32_t{record.m_versionControl}, 0xAABBCCDDu);
    EXPECT_EQ(uint16_t{record.m_formVersion}, 44u);
    EXPECT_EQ(uint16_t{record.m_unknown}, 0x1234u);
}

TEST(Record, CopyRecordDataCopiesAllSevenFields)
{
    PluginWriter writer;
    writer.RecordHeader("CONT", 0, 0x80, 0x02000123, 7, 43, 9);
    const Kestrel::Buffer bytes = writer.Finish();

    Record copy;
    copy.CopyRecordData(RecordAt(bytes));
    // Comparing raw memory works because Record is packed and has the file's layout: there is no
    // padding whose content could differ.
    EXPECT_EQ(std::memcmp(&copy, bytes.GetData(), kRecordHeaderSize), 0);
}

// Each id is written as its four letters; the file stores them in that order, so the
// value a reader compares is the letters read as a little-endian uint32.
TEST(Record, ChunkIdsAreTheirLettersAsALittleEndianValue)
{
    struct Case
    {
        ChunkId id;
        uint32_t value;
    };
    // The values are written out, not computed from the letters, so they check the enum
    // independently. CNAM is stored as 43 4E 41 4D; with the lowest byte first that reads
    // 0x4D414E43.
    const Case cases[] = {
        {ChunkId::ACBS, 0x53424341}, {ChunkId::CNAM, 0x4D414E43}, {ChunkId::CNTO, 0x4F544E43},
        {ChunkId::DATA, 0x41544144}, {ChunkId::DNAM, 0x4D414E44}, {ChunkId::DOFT, 0x54464F44},
        {ChunkId::EDID, 0x44494445}, {ChunkId::FNAM, 0x4D414E46}, {ChunkId::GNAM, 0x4D414E47},
        {ChunkId::MAST, 0x5453414D}, {ChunkId::NAMA, 0x414D414E}, {ChunkId::NAME, 0x454D414E},
        {ChunkId::NVNM, 0x4D4E564E}, {ChunkId::TNAM, 0x4D414E54}, {ChunkId::VMAD, 0x44414D56},
        {ChunkId::WCTR, 0x52544357}, {ChunkId::WLST, 0x54534C57}, {ChunkId::WNAM, 0x4D414E57},
        {ChunkId::XMRK, 0x4B524D58}, {ChunkId::XXXX, 0x58585858}, {ChunkId::ZNAM, 0x4D414E5A},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uint32_t(c.id), c.value) << std::hex << c.value;
    EXPECT_EQ(uint32_t(RecordType::kGRUP), 0x50555247u);
    EXPECT_EQ(uint32_t(RecordType::kNPC), 0x5F43504Eu);
}

TEST(Record, SetFormIdPrefixReplacesTheTopByteAndWraps)
{
    struct Case
    {
        uint32_t formId;
        uint32_t prefix;
        uint32_t expected;
    };
    // Normally the low 24 bits stay and the prefix is added: 0x01000ABC with 0x04000000 gives
    // 0x04000ABC. Under a prefix with top byte 0xFE only the low 12 bits stay: 0x01FFFABC becomes
    // 0xABC, and adding 0xFE001000 gives 0xFE001ABC. The last case wraps: 0x00FFFFFF + 0xFF000001
    // is 0x100000000, which leaves 0 in 32 bits.
    const Case cases[] = {
        {0x01000ABC, 0x04000000, 0x04000ABC},
        {0x00000ABC, 0x00000000, 0x00000ABC},
        {0x01000ABC, 0xFE000000 + (2 << 12), 0xFE002ABC},
        // Under a light file's prefix the object index keeps its 12 bits.
        {0x01001000, 0xFE000000 + (1 << 12), 0xFE001000},
        {0x01FFFABC, 0xFE000000 + (1 << 12), 0xFE001ABC},
        {0x12FFFFFF, 0xFF000001, 0x00000000},
    };
    for (const Case& c : cases)
    {
        Record record;
        record.m_formId = c.formId;
        record.SetFormIdPrefix(c.prefix);
        EXPECT_EQ(record.m_formId, c.expected) << std::hex << c.formId << " + " << c.prefix;
    }
}

TEST(Record, EmptyPayloadCallsNothing)
{
    PluginWriter writer;
    writer.Record("GMST", 1, [] {});
    const Kestrel::Buffer bytes = writer.Finish();

    EXPECT_THAT(Walk(RecordAt(bytes)), IsEmpty());
}

TEST(Record, ExtendedSizeCarriesAChunkPast64K)
{
    PluginWriter writer;
    writer.Record("NAVM", 1, [&] { WriteExtendedChunks(writer); });
    const Kestrel::Buffer bytes = writer.Finish();

    // Bytes left run to the payload's end at 70037, whatever the chunk's size: 70037 - 6 = 70031
    // for EDID and 70037 - 27 = 70010 for NVNM.
    const std::vector<Visit> visits = Walk(RecordAt(bytes));
    // EDID data at 6; XXXX header at 11, data at 17; NVNM header at 21, data at 27;
    // DATA header at 70027, data at 70033, end at 70037.
    EXPECT_THAT(visits, ElementsAre(Visit{MakeFourCC("EDID"), 6, 70031, Bytes{'T', 'e', 's', 't'}},
                                    Visit{MakeFourCC("XXXX"), 17, 70020, U32(70000)},
                                    Visit{MakeFourCC("NVNM"), 27, 70010, U32(0xDEADBEEF)},
                                    Visit{MakeFourCC("DATA"), 70033, 4, U32(0x12345678)}));
}

TEST(Record, ZeroSizeChunksUseTheLatestExtendedSize)
{
    struct Case
    {
        const char* name;
        std::function<void(PluginWriter&)> chunks;
        std::vector<uint32_t> ids;
        std::vector<size_t> positions;
    };
    const Case cases[] = {
        {"no XXXX before: size 0, reader at the next header",
         [](PluginWriter& w) {
             // With no XXXX seen yet, size 0 means no data: the reader stands at 6, which is also
             // where DATA's header begins, and DATA's own data follows at 12.
             w.Chunk("EDID", 0, {});
             w.Chunk("DATA", U32(1));
         },
         {MakeFourCC("EDID"), MakeFourCC("DATA")},
         {6, 12}},
        {"a second zero-size chunk reuses the XXXX value",
         [](PluginWriter& w) {
             // The announced size is not used up by the first chunk that needs it. ONAM's data is
             // at 16 and takes 3 bytes, DATA's header is at 19 and its data at 25, INTV's header
             // is at 29 and its data at 35. INTV takes its 3 from the same XXXX, although DATA
             // with a size of its own came between.
             w.Chunk("XXXX", U32(3));
             w.Chunk("ONAM", 0, Fill(3));
             w.Chunk("DATA", U32(1));
             w.Chunk("INTV", 0, Fill(3));
         },
         {MakeFourCC("XXXX"), MakeFourCC("ONAM"), MakeFourCC("DATA"), MakeFourCC("INTV")},
         {6, 16, 25, 35}},
        {"an XXXX of size 8 still gives its first 4 bytes and is stepped over whole",
         [](PluginWriter& w) {
             // Only the first 4 bytes, the value 2, count as the extended size, but the step uses
             // the chunk's own size of 8: from data at 6 to ONAM's header at 14 and its data at
             // 20.
             w.Chunk("XXXX", Cat({U32(2), U32(0xFFFFFFFF)}));
             w.Chunk("ONAM", 0, Fill(2));
             w.Chunk("DATA", U32(1));
         },
         {MakeFourCC("XXXX"), MakeFourCC("ONAM"), MakeFourCC("DATA")},
         {6, 20, 28}},
    };
    for (const Case& c : cases)
    {
        PluginWriter writer;
        writer.Record("WRLD", 1, [&] { c.chunks(writer); });
        const Kestrel::Buffer bytes = writer.Finish();

        const std::vector<Visit> visits = Walk(RecordAt(bytes));
        EXPECT_EQ(Ids(visits), c.ids) << c.name;
        // The positions prove which size was used, since a wrong one would move every later
        // header.
        std::vector<size_t> positions;
        for (const Visit& visit : visits)
            positions.push_back(visit.position);
        EXPECT_EQ(positions, c.positions) << c.name;
    }
}

TEST(Record, CallbackReaderRunsToTheEndOfThePayloadNotOfTheChunk)
{
    PluginWriter writer;
    writer.Record("GMST", 1, [&] {
        writer.Chunk("EDID", Z("ab"));
        writer.Chunk("DATA", U32(7));
    });
    const Kestrel::Buffer bytes = writer.Finish();

    std::vector<uint32_t> ids;
    RecordAt(bytes).IterateChunks([&](ChunkId aId, Kestrel::Buffer::Reader& aReader) {
        ids.push_back(uint32_t(aId));
        if (aId != ChunkId::EDID)
            return;
        // Past the 3 EDID bytes into DATA's header, then to the payload's end.
        uint8_t all[13] = {};
        // The 13 bytes are EDID's 3 of data, DATA's 6-byte header and its 4 of data. A callback
        // must therefore keep to its chunk's length itself; the reader only stops it at the end of
        // the payload.
        EXPECT_TRUE(aReader.ReadBytes(all, sizeof(all)));
        EXPECT_EQ(all[3], 'D');
        uint8_t beyond = 0;
        EXPECT_FALSE(aReader.ReadBytes(&beyond, 1));
    });
    // Reading in the callback did not move the walk.
    EXPECT_THAT(ids, ElementsAre(MakeFourCC("EDID"), MakeFourCC("DATA")));
}

TEST(Record, CompressedRecordWalksLikeItsUncompressedTwin)
{
    PluginWriter writer;
    const size_t plain = writer.Record("NAVM", 1, [&] { WriteExtendedChunks(writer); });
    const size_t packed = writer.CompressedRecord("NAVM", 1, [&] { WriteExtendedChunks(writer); });
    const Kestrel::Buffer bytes = writer.Finish();
    ASSERT_TRUE(RecordAt(bytes, packed).m_flags & Record::kCompressed);
    // Shows that the packed record really went through compression; otherwise the two walks would
    // agree without testing anything.
    ASSERT_LT(uint32_t{RecordAt(bytes, packed).m_dataSize}, uint32_t{RecordAt(bytes, plain).m_dataSize});

    Kestrel::Testing::LogCapture capture;
    const std::vector<Visit> expected = Walk(RecordAt(bytes, plain));
    EXPECT_EQ(Walk(RecordAt(bytes, packed)), expected);
    // Two empty walks would also be equal, so the number of chunks is pinned down as well.
    EXPECT_EQ(expected.size(), 4u);
    EXPECT_THAT(capture.Lines(), IsEmpty());
}

TEST(Record, ABrokenStreamIsLoggedAndOnlyWhatZlibWroteIsWalked)
{
    // EDID "a", then DATA 9: 18 bytes, declared as 30.
    const Bytes raw = Cat({ChunkHeader("EDID", 2), Z("a"), ChunkHeader("DATA", 4), U32(9)});
    // Byte 2 is the first one after the two-byte zlib header, where the first deflate block
    // begins. The last byte of the stream belongs to its Adler-32 checksum, which zlib verifies
    // only once the data has been produced.
    Bytes reservedBlock = Deflate(raw);
    reservedBlock[2] = 0x07; // final block of the reserved type 3: fails before writing anything
    Bytes wrongChecksum = Deflate(raw);
    wrongChecksum.back() ^= 0xFF; // fails after writing every byte

    struct Case
    {
        const char* name;
        Bytes stream;
        std::vector<Visit> visits;
    };
    const Case cases[] = {
        {"nothing written", reservedBlock, {}},
        {"all written, then the checksum fails",
         wrongChecksum,
         {Visit{MakeFourCC("EDID"), 6, 12, Bytes{'a', 0, 'D', 'A'}}, Visit{MakeFourCC("DATA"), 14, 4, U32(9)}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginWriter writer;
        writer.RecordHeader("NPC_", uint32_t(4 + c.stream.size()), Format::kCompressedFlag, 1);
        // The size field claims 12 bytes more than the 18 the stream yields, so a walk that
        // trusted it would have room for another chunk header.
        writer.Raw(Cat({U32(uint32_t(raw.size() + 12)), c.stream}));
        const Kestrel::Buffer bytes = writer.Finish();

        // Bytes nobody wrote would show up as 0xCD.
        PoisonAllocator poison;
        // Installed after the input is built, so the buffers of the walk are the ones that get
        // poisoned. A walk running on to the declared 30 bytes would show 24 bytes left at EDID
        // instead of 12, and then a chunk with id 0xCDCDCDCD.
        Kestrel::ScopedAllocator scope(poison);
        Kestrel::Testing::LogCapture capture;
        EXPECT_EQ(Walk(RecordAt(bytes)), c.visits);
        // -3 is zlib's Z_DATA_ERROR, returned for a bad block type and for a bad checksum alike.
        // Exactly one line is expected in either case.
        EXPECT_THAT(capture.Lines(), ElementsAre(Kestrel::Testing::LogLine{
                                         spdlog::level::err, "Failed to decompress chunk of data (inflate): -3."}));
    }
}

TEST(Record, TheChunkWalkTakesItsSizeFromTheCheckedHeaderNotFromTheFile)
{
    PluginWriter writer;
    writer.Record("GMST", 1, [&] {
        writer.Chunk("EDID", Z("ab"));
        writer.Chunk("DATA", U32(7));
    });
    const Kestrel::Buffer bytes = writer.Finish();
    // The header as the file walk checked it against the buffer.
    const Record checked = RecordAt(bytes);

    // Then the file changes: its header now claims far more than the buffer holds.
    Kestrel::Buffer changed(bytes.GetData(), bytes.GetSize());
    const uint32_t claimed = 0x7FFFFFF0;
    // The data size follows the 4-byte type in the header, hence the offset. Only the copy in the
    // buffer changes; the header in checked is a separate object and keeps the old size.
    std::memcpy(changed.GetWriteData() + sizeof(uint32_t), &claimed, sizeof(claimed));

    std::vector<uint32_t> ids;
    size_t bytesLeftAtData = 0;
    // The header and the payload pointer are passed separately, so the size can come from the
    // checked copy while the bytes come from the changed buffer. The payload is 19 bytes and
    // DATA's data starts at 15, which leaves 4; the claimed size would leave far more.
    SourceRecord(checked, changed.GetData() + kRecordHeaderSize)
        .IterateChunks([&](ChunkId aId, Kestrel::Buffer::Reader& aReader) {
            ids.push_back(uint32_t(aId));
            if (aId == ChunkId::DATA)
                bytesLeftAtData = aReader.GetBytesLeft();
        });
    EXPECT_THAT(ids, ElementsAre(MakeFourCC("EDID"), MakeFourCC("DATA")));
    EXPECT_EQ(bytesLeftAtData, sizeof(uint32_t)) << "the payload ends where the checked size says";
}

TEST(Record, APayloadHandedOverInflatedIsWalkedAndNotInflatedAgain)
{
    // A compressed record whose stored stream is broken: inflating it would log.
    PluginWriter writer;
    // The 12 bytes of data are the 4-byte size field, the 2-byte zlib header and 6 bytes of 0xFF.
    // The first 0xFF already selects the reserved block type 3, so inflating could not succeed.
    writer.RecordHeader("NPC_", 12, Format::kCompressedFlag, 1);
    writer.Raw(Cat({U32(100), Hex("78 9C"), Fill(6, 0xFF)}));
    const Kestrel::Buffer bytes = writer.Finish();
    const Bytes chunks = Cat({ChunkHeader("EDID", 3), Z("ab"), ChunkHeader("DATA", 4), U32(7)});
    const Kestrel::Buffer inflated(chunks.data(), chunks.size());
    // The header still carries the compressed flag, so the buffer passed here has to take
    // precedence over it. That buffer is declared before source and outlives both uses below.
    const SourceRecord source(RecordAt(bytes), bytes.GetData() + kRecordHeaderSize, &inflated);

    Kestrel::Testing::LogCapture capture;
    std::vector<uint32_t> ids;
    source.IterateChunks([&](ChunkId aId, Kestrel::Buffer::Reader&) { ids.push_back(uint32_t(aId)); });
    EXPECT_THAT(ids, ElementsAre(MakeFourCC("EDID"), MakeFourCC("DATA")));
    // ReadPayload must honour the handed-over bytes just as the walk does, and again leave the log
    // empty.
    const Kestrel::Buffer payload = source.ReadPayload();
    EXPECT_EQ(Bytes(payload.GetData(), payload.GetData() + payload.GetSize()), chunks);
    EXPECT_THAT(capture.Lines(), IsEmpty());
}

TEST(Record, DiscoverChunksOnACorruptStreamLogsAndReturns)
{
    PluginWriter writer;
    writer.RecordHeader("NPC_", 12, Format::kCompressedFlag, 1);
    writer.Raw(Cat({U32(100), Hex("78 9C"), Fill(6, 0xFF)})); // a zlib header, then no valid block
    const Kestrel::Buffer bytes = writer.Finish();

    Kestrel::Testing::LogCapture capture;
    // No chunk is reported back here, so returning at all and the single error line are what the
    // test can observe.
    RecordAt(bytes).DiscoverChunks();
    EXPECT_THAT(capture.Texts(spdlog::level::err), ElementsAre("Failed to decompress chunk of data (inflate): -3."));
}

TEST(Record, ShortStreamWalksWhatItHoldsAndLogsNothing)
{
    const Bytes raw = Cat({ChunkHeader("DATA", 4), U32(9)});
    PluginWriter writer;
    const Bytes stream = Deflate(raw);
    writer.RecordHeader("GMST", uint32_t(4 + stream.size()), Format::kCompressedFlag, 1);
    // The stream is sound and ends properly after 10 bytes, but 22 are declared. Ending early is
    // not an error, unlike a damaged stream, so nothing may be logged.
    writer.Raw(Cat({U32(uint32_t(raw.size()) + 12), stream}));
    const Kestrel::Buffer bytes = writer.Finish();

    PoisonAllocator poison;
    Kestrel::ScopedAllocator scope(poison);
    Kestrel::Testing::LogCapture capture;
    // DATA must see 4 bytes left, which is 10 - 6; counting to the declared size would give 16 and
    // lead on into poisoned bytes.
    const std::vector<Visit> visits = Walk(RecordAt(bytes));

    EXPECT_THAT(capture.Lines(), IsEmpty());
    // 10 bytes inflated of the 22 declared: the walk ends with them.
    EXPECT_THAT(visits, ElementsAre(Visit{MakeFourCC("DATA"), 6, 4, U32(9)}));
}

TEST(Record, HostilePayloadsEndTheWalkInsideTheData)
{
    struct Case
    {
        const char* name;
        uint32_t flags;
        Bytes payload;
        std::vector<uint32_t> ids;
        std::vector<std::string> errors;
    };
    // The message names the record by type and eight-digit form id, so the form id 1 given to the
    // header below has to match it.
    const std::string tooLarge = "Compressed record NPC_ 00000001 declares 4294967295 bytes, more than the limit of "
                                 "16777216.";
    // The most that the stream of 6 zero bytes may declare, and one more.
    const Bytes stream = Deflate(Fill(6));
    // The largest believable size grows with the length of the stream, plus a fixed margin. It is
    // computed from the constants, so the cases on both sides of the bound follow if these change.
    const uint32_t mostItCanHold = uint32_t(stream.size()) * kMaxInflateRatio + kInflateMargin;
    const std::string tooMany = "Compressed record NPC_ 00000001 declares " + std::to_string(mostItCanHold + 1) +
                                " bytes, more than its " + std::to_string(stream.size()) +
                                " compressed bytes can hold.";
    // A walk needs 6 bytes for a header, so the 5 left after the first DATA end it. A chunk whose
    // size overruns the data is still visited once, then the walk stops. For the huge extended
    // size, NVNM's data is at 16, and 16 + 0xFFFFFFFF would wrap to 15 in 32 bits and send the
    // walk backwards. The id 0 comes from six zero bytes, which form a whole header of id 0 and
    // size 0. The size limit itself is allowed, so the last case is refused for its short stream
    // instead.
    const Case cases[] = {
        {"chunk header cut short",
         0,
         Cat({ChunkHeader("DATA", 1), U8(7), Bytes{'E', 'D', 'I', 'D', 5}}),
         {MakeFourCC("DATA")},
         {}},
        {"declared size runs past the data", 0, Cat({ChunkHeader("DATA", 0xFFFF), U32(1)}), {MakeFourCC("DATA")}, {}},
        {"huge extended size",
         0,
         Cat({ChunkHeader("XXXX", 4), U32(0xFFFFFFFF), ChunkHeader("NVNM", 0), U16(0x0201)}),
         {MakeFourCC("XXXX"), MakeFourCC("NVNM")},
         {}},
        {"XXXX without its 4 bytes", 0, Cat({ChunkHeader("XXXX", 4), U16(0x0201)}), {MakeFourCC("XXXX")}, {}},
        {"compressed payload shorter than its size field", Format::kCompressedFlag, U16(0x10), {}, {}},
        {"compressed payload of nothing", Format::kCompressedFlag, {}, {}, {}},
        {"compressed payload of only its size field: no progress, nothing walked",
         Format::kCompressedFlag,
         U32(16),
         {},
         {"Failed to decompress chunk of data (inflate): -5."}},
        {"declared inflated size of 0",
         Format::kCompressedFlag,
         Cat({U32(0), Deflate(ChunkHeader("DATA", 0))}),
         {},
         {}},
        {"absurd declared inflated size", Format::kCompressedFlag, Cat({U32(0xFFFFFFFF), stream}), {}, {tooLarge}},
        {"the most a stream can hold, of which it fills 6 bytes",
         Format::kCompressedFlag,
         Cat({U32(mostItCanHold), stream}),
         {0},
         {}},
        {"more than a stream can hold", Format::kCompressedFlag, Cat({U32(mostItCanHold + 1), stream}), {}, {tooMany}},
        {"the limit declared by two bytes of stream",
         Format::kCompressedFlag,
         Cat({U32(kMaxDecompressedSize), kZlibHeader}),
         {},
         {"Compressed record NPC_ 00000001 declares 16777216 bytes, more than its 2 compressed bytes can hold."}},
    };
    for (const Case& c : cases)
    {
        PluginWriter writer;
        writer.RecordHeader("NPC_", uint32_t(c.payload.size()), c.flags, 1);
        writer.Raw(c.payload);
        const Kestrel::Buffer bytes = writer.Finish();

        Kestrel::Testing::LogCapture capture;
        EXPECT_EQ(Ids(Walk(RecordAt(bytes))), c.ids) << c.name;
        // Cases with an empty list demand silence: a payload too short for its size field, or one
        // declaring 0 bytes, ends the walk without an error.
        EXPECT_EQ(capture.Texts(spdlog::level::err), c.errors) << c.name;
    }
}

TEST(Record, ARefusedDeclaredSizeIsNeverAllocated)
{
    // The same two bytes of stream declaring what they could produce, then far more.
    const Bytes stream = kZlibHeader;
    struct Case
    {
        const char* name;
        uint32_t declared;
        bool refused;
    };
    // Two bytes of stream may declare up to 2 * kMaxInflateRatio + kInflateMargin, so the second
    // case is the first size to be refused.
    const Case cases[] = {
        {"within what the stream can produce", 2 * kMaxInflateRatio, false},
        {"beyond what the stream can produce", 2 * kMaxInflateRatio + kInflateMargin + 1, true},
        {"the limit", kMaxDecompressedSize, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginWriter writer;
        writer.RecordHeader("NPC_", uint32_t(4 + stream.size()), Format::kCompressedFlag, 0x800);
        writer.Raw(Cat({U32(c.declared), stream}));
        const Kestrel::Buffer bytes = writer.Finish();

        Kestrel::Testing::CountingAllocator counting;
        Kestrel::Testing::LogCapture capture;
        {
            // The inner block limits the counting to DiscoverChunks; the searches and log copies
            // made afterwards do not add to it.
            Kestrel::ScopedAllocator scope(counting);
            RecordAt(bytes).DiscoverChunks();
        }

        // Looks for a request of exactly the declared size, which is the inflate buffer. Finding
        // it in the accepted case also proves that the search can find it at all.
        const bool allocated =
            std::find(counting.m_sizes.begin(), counting.m_sizes.end(), c.declared) != counting.m_sizes.end();
        EXPECT_EQ(allocated, !c.refused);
        // The file is 30 bytes: a 24-byte header, the size field and two bytes of stream. A
        // refused record must cost less than that in total, so a large buffer of some other size
        // would be caught too.
        EXPECT_LT(counting.BytesServed(), c.refused ? bytes.GetSize() : bytes.GetSize() + c.declared);
        // Two bytes of zlib header are a stream that has not ended yet: no error of its own.
        const std::vector<std::string> errors = capture.Texts(spdlog::level::err);
        // This has to be an ASSERT, because errors[0] is read below and would not exist if the
        // count were wrong.
        ASSERT_EQ(errors.size(), c.refused ? 1u : 0u);
        if (c.refused)
        {
            EXPECT_TRUE(errors[0].starts_with("Compressed record NPC_ 00000800 declares ")) << errors[0];
        }
    }
}

TEST(Record, ChunkRunningPastTheDataReadsFailAtTheEnd)
{
    PluginWriter writer;
    writer.RecordHeader("NPC_", 8, 0, 1);
    writer.Raw(Hex("44 4F 46 54 04 00 01 02")); // DOFT says 4 bytes, 2 are there
    const Kestrel::Buffer bytes = writer.Finish();

    // Expectations inside a callback pass unnoticed if it never runs, so the calls are counted and
    // checked at the end.
    int calls = 0;
    RecordAt(bytes).IterateChunks([&](ChunkId aId, Kestrel::Buffer::Reader& aReader) {
        ++calls;
        EXPECT_EQ(aId, ChunkId::DOFT);
        // A marker value: a failed read must leave the output untouched, not half filled with the
        // 2 bytes that are there.
        uint32_t value = 0x55;
        EXPECT_FALSE(aReader.Read(value));
        EXPECT_EQ(value, 0x55u);
    });
    EXPECT_EQ(calls, 1);
}

TEST(Record, AQuietReadGivesTheBytesOfALoggedOneWithoutALine)
{
    const Bytes raw = Cat({ChunkHeader("EDID", 2), Z("a"), ChunkHeader("DATA", 4), U32(9)});
    const uint32_t declared = uint32_t(raw.size());
    Bytes reservedBlock = Deflate(raw);
    reservedBlock[2] = 0x07; // final block of the reserved type 3: fails before writing anything
    Bytes wrongChecksum = Deflate(raw);
    wrongChecksum.back() ^= 0xFF; // fails after writing every byte
    struct Case
    {
        const char* name;
        Bytes stored;
        size_t loggedErrors;
    };
    // Covers a good stream, both ways of failing inside zlib and both refusals made before
    // inflating. The declared size matches the real 18 bytes where a stream is inflated, so only
    // the damage differs.
    const Case cases[] = {
        {"a sound stream", Cat({U32(declared), Deflate(raw)}), 0},
        {"nothing written", Cat({U32(declared), reservedBlock}), 1},
        {"all written, then the checksum fails", Cat({U32(declared), wrongChecksum}), 1},
        {"above the limit", Cat({U32(0xFFFFFFFF), kZlibHeader}), 1},
        {"more than the stream can hold", Cat({U32(kMaxDecompressedSize), kZlibHeader}), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginWriter writer;
        writer.RecordHeader("NPC_", uint32_t(c.stored.size()), Format::kCompressedFlag, 1);
        writer.Raw(c.stored);
        const Kestrel::Buffer bytes = writer.Finish();
        const SourceRecord source = SourceRecord::InPlace(RecordAt(bytes));

        Kestrel::Testing::LogCapture capture;
        const Kestrel::Buffer logged = source.ReadPayload();
        EXPECT_EQ(capture.Texts(spdlog::level::err).size(), c.loggedErrors);
        // Drops the lines of the logged read, so whatever is captured from here on can only come
        // from the quiet one.
        capture.Clear();
        const Kestrel::Buffer quiet = source.ReadPayload(PayloadLog::kQuiet);
        EXPECT_THAT(capture.Lines(), IsEmpty());
        // Compares length and content, so a quiet read must also keep the bytes written before a
        // checksum failure and return nothing more than the logged read does for a refused size.
        EXPECT_EQ(Bytes(quiet.GetData(), quiet.GetData() + quiet.GetSize()),
                  Bytes(logged.GetData(), logged.GetData() + logged.GetSize()));
    }
}
