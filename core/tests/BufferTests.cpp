/*
 * Checks Buffer and the two cursors that walk over it. Reader and Writer keep a position in bits
 * and a pointer to the buffer, so moving a cursor never changes the buffer, while a write past its
 * end makes it grow. Most cursor tests write or lay out known bytes, read them back and then look
 * at the position, which a refused call must leave alone. The later tests cover the buffer's own
 * storage: which allocator it captures on a copy or a move, and what remains when memory is
 * refused.
 */
#include <Kestrel/Buffer.h>
#include <Kestrel/Sanitizers.h>
#include <Kestrel/Testing/CountingAllocator.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

using Kestrel::Buffer;
using Kestrel::ScopedAllocator;
using Kestrel::Testing::CountingAllocator;

namespace
{
// The vector dies on return, so the tests rely on the Buffer having copied its bytes. The storage
// comes from the allocator current at the call.
Buffer MakeBuffer(std::vector<uint8_t> aBytes)
{
    return Buffer(aBytes.data(), aBytes.size());
}

TEST(BufferReader, ReadsUpToTheEndAndNoFurther)
{
    Buffer buffer = MakeBuffer({1, 2, 3, 4});
    Buffer::Reader reader(&buffer);

    std::array<uint8_t, 4> bytes{};
    EXPECT_TRUE(reader.ReadBytes(bytes.data(), 4));
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_TRUE(reader.Eof());

    uint8_t untouched = 0xEE;
    EXPECT_FALSE(reader.ReadBytes(&untouched, 1));
    EXPECT_EQ(untouched, 0xEE);
    // Zero bytes can be read exactly at the end, but not from a position beyond it, as a later
    // test shows.
    EXPECT_TRUE(reader.ReadBytes(&untouched, 0));
}

TEST(BufferReader, ShortReadCopiesNothingAndStaysPut)
{
    Buffer buffer = MakeBuffer({1, 2, 3});
    Buffer::Reader reader(&buffer);
    uint32_t value = 0xAABBCCDD;
    // Four bytes are wanted and three are there. Nothing is handed over in part: the target keeps
    // its old value and the three bytes can still be read.
    EXPECT_FALSE(reader.Read(value));
    EXPECT_EQ(value, 0xAABBCCDDu);
    EXPECT_EQ(reader.GetBytePosition(), 0u);
}

TEST(BufferReader, TypedReadsTakeTheStoredBytes)
{
    Buffer buffer = MakeBuffer({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
    Buffer::Reader reader(&buffer);
    uint16_t first = 0;
    ASSERT_TRUE(reader.Read(first));
    // The bytes are copied as they lie in memory, so 01 02 gives 0x0201 on a little-endian
    // machine.
    EXPECT_EQ(first, 0x0201);
    uint16_t pair[2] = {};
    ASSERT_TRUE(reader.ReadArray(pair, 2));
    EXPECT_EQ(pair[0], 0x0403);
    EXPECT_EQ(pair[1], 0x0605);
    // One byte is left: neither a value nor an array of them fits, and nothing moves.
    EXPECT_FALSE(reader.ReadArray(pair, 1));
    EXPECT_EQ(pair[0], 0x0403);
    // A count whose byte size would wrap is refused, not read as a small one.
    EXPECT_FALSE(reader.ReadArray(pair, SIZE_MAX / 2 + 1));
    // Two bytes for the first value and four for the pair. The refused count of 2^63 would come to
    // 2^64 bytes, which wraps to 0, and a read of nothing would have succeeded.
    EXPECT_EQ(reader.GetBytePosition(), 6u);
}

TEST(BufferReader, ReadPastAnAdvancedEndFails)
{
    Buffer buffer = MakeBuffer({1, 2});
    Buffer::Reader reader(&buffer);
    // Advance is not checked against the size, so a position can lie beyond the end. The bytes
    // left are then 0 rather than a wrapped negative number.
    reader.Advance(10);
    EXPECT_TRUE(reader.Eof());
    EXPECT_EQ(reader.GetBytesLeft(), 0u);
    uint8_t value = 9;
    EXPECT_FALSE(reader.ReadBytes(&value, 0));
    EXPECT_EQ(value, 9);
    uint64_t bits = 5;
    EXPECT_FALSE(reader.ReadBits(bits, 1));
    // A failed bit read clears its target, unlike a failed byte read, which leaves it untouched.
    EXPECT_EQ(bits, 0u);
}

TEST(BufferReader, ByteReadAlignsAfterBits)
{
    Buffer buffer = MakeBuffer({0xFF, 0x42});
    Buffer::Reader reader(&buffer);
    uint64_t bits = 0;
    ASSERT_TRUE(reader.ReadBits(bits, 3));
    EXPECT_EQ(bits, 0b111u);
    uint8_t value = 0;
    // Byte reads start on a whole byte: the five unread bits of 0xFF are skipped and the value
    // comes from the second byte.
    ASSERT_TRUE(reader.ReadBytes(&value, 1));
    EXPECT_EQ(value, 0x42);
}

TEST(BufferReader, BitsAcrossByteBoundaries)
{
    Buffer buffer = MakeBuffer({0xAB, 0xCD});
    Buffer::Reader reader(&buffer);
    uint64_t value = 0;
    ASSERT_TRUE(reader.ReadBits(value, 12));
    // Bits are taken from the low end of each byte: 0xAB supplies the low eight, and the low half
    // of 0xCD, 0xD, goes above them. The remaining 0xC is read next.
    EXPECT_EQ(value, 0xDABu);
    EXPECT_EQ(reader.GetBitPosition(), 12u);
    // The byte position rounds 12 bits down to 1, while the byte count rounds them up to 2.
    EXPECT_EQ(reader.GetBytePosition(), 1u);
    EXPECT_EQ(reader.GetByteCount(), 2u);

    ASSERT_TRUE(reader.ReadBits(value, 4));
    EXPECT_EQ(value, 0xCu);
    EXPECT_FALSE(reader.ReadBits(value, 1));
}

TEST(BufferReader, SixtyFourBitsAtAnOffset)
{
    Buffer buffer = MakeBuffer({0x0F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xF0});
    Buffer::Reader reader(&buffer);
    uint64_t value = 0;
    ASSERT_TRUE(reader.ReadBits(value, 4));
    ASSERT_TRUE(reader.ReadBits(value, 64));
    // At an offset of 4 bits, 64 bits touch nine bytes: the high half of 0x0F gives the lowest
    // digit, 0, and the low half of 0x88 the highest, 8. A reader that gathered only eight bytes
    // would lose that last digit.
    EXPECT_EQ(value, 0x8776655443322110ull);
    EXPECT_EQ(reader.GetBitPosition(), 68u);
}

TEST(BufferReader, CountAbove64IsRefused)
{
    Buffer buffer = MakeBuffer(std::vector<uint8_t>(16, 0xFF));
    Buffer::Reader reader(&buffer);
    uint64_t value = 1;
    EXPECT_FALSE(reader.ReadBits(value, 65));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(reader.GetBitPosition(), 0u);
}

TEST(BufferCursor, ReverseNeverGoesBelowZeroOrPartway)
{
    Buffer buffer = MakeBuffer({1, 2, 3});
    Buffer::Reader reader(&buffer);
    reader.Advance(1);
    // Going back two bytes from position 1 is ignored altogether, not cut down to one.
    reader.Reverse(2);
    EXPECT_EQ(reader.GetBytePosition(), 1u);
    reader.Reverse(1);
    EXPECT_EQ(reader.GetBytePosition(), 0u);
    reader.Advance(2);
    EXPECT_EQ(*reader.GetDataAtPosition(), 3);
    reader.Reset();
    EXPECT_EQ(reader.GetBitPosition(), 0u);
}

TEST(BufferWriter, GrowsInStepsAndAlwaysPastThePosition)
{
    // The expected size is at least 2048, or exactly the end of the write when that lies further:
    // 4096 + 4 gives 4100 and 2047 + 8 gives 2055.
    struct Case
    {
        size_t advance;
        size_t write;
        bool bits;
        size_t expectedSize;
    };
    // Each row writes on an empty buffer; Advance may first move the position past its end.
    const std::vector<Case> cases = {
        {0, 1, false, 2048},    {0, 2048, false, 2048}, {0, 5000, false, 5000}, {10, 1, false, 2048},
        {4096, 4, false, 4100}, {4096, 4, true, 4100},  {2047, 8, true, 2055},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "advance " << c.advance << ", write " << c.write
                                        << (c.bits ? " bytes as bits" : " bytes"));
        std::vector<uint8_t> bytes(c.write);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7 + 1);

        Buffer buffer;
        Buffer::Writer writer(&buffer);
        writer.Advance(c.advance);
        if (c.bits)
        {
            uint64_t value = 0;
            // A row written as bits has at most 8 bytes, as they must fit in one 64-bit value. On
            // a little-endian machine its low byte is the first one stored, so the byte read below
            // matches.
            std::memcpy(&value, bytes.data(), bytes.size());
            ASSERT_TRUE(writer.WriteBits(value, bytes.size() * 8));
        }
        else
        {
            ASSERT_TRUE(writer.WriteBytes(bytes.data(), bytes.size()));
        }
        EXPECT_EQ(buffer.GetSize(), c.expectedSize);
        EXPECT_EQ(writer.GetByteCount(), c.advance + c.write);

        Buffer::Reader reader(&buffer);
        reader.Advance(c.advance);
        std::vector<uint8_t> read(c.write);
        ASSERT_TRUE(reader.ReadBytes(read.data(), read.size()));
        EXPECT_EQ(read, bytes);
    }

    Buffer buffer;
    Buffer::Writer writer(&buffer);
    std::vector<uint8_t> bytes(2000, 1);
    ASSERT_TRUE(writer.WriteBytes(bytes.data(), bytes.size()));
    ASSERT_TRUE(writer.WriteBytes(bytes.data(), 100));
    // The second write ends at 2100, just past 2048, and the buffer grows by a whole step instead
    // of to the exact end.
    EXPECT_EQ(buffer.GetSize(), 4096u);
    EXPECT_EQ(buffer[2099], 1);

    // The buffer under the writer swapped for a smaller one: the next write lands past its end.
    buffer = Buffer(16);
    const uint8_t last = 9;
    // The writer still stands at 2100 while the buffer has 16 bytes. A single step from 16 would
    // not reach the position, so growth must go by where the write ends.
    ASSERT_TRUE(writer.WriteBytes(&last, 1));
    EXPECT_EQ(buffer.GetSize(), 2100u + 1);
    EXPECT_EQ(buffer[2100], 9);
}

TEST(BufferWriter, BitsPackLeastSignificantFirst)
{
    Buffer buffer;
    Buffer::Writer writer(&buffer);
    ASSERT_TRUE(writer.WriteBits(0b101, 3));
    ASSERT_TRUE(writer.WriteBits(0b11, 2));
    // The second value lands above the first: 0b101 with 0b11 shifted up by 3 is 0b11101, or 0x1D.
    // The mask leaves out the three bits not written yet.
    EXPECT_EQ(buffer[0] & 0x1F, 0x1D);
    EXPECT_EQ(writer.GetBitPosition(), 5u);

    ASSERT_TRUE(writer.WriteBits(0xABCDEF, 24));
    uint8_t aligned = 0x99;
    ASSERT_TRUE(writer.WriteBytes(&aligned, 1));
    // 5 and 24 bits make 29; the byte write first moves up to bit 32, then fills byte 4 and ends
    // at 5.
    EXPECT_EQ(writer.GetBytePosition(), 5u);

    Buffer::Reader reader(&buffer);
    uint64_t value = 0;
    ASSERT_TRUE(reader.ReadBits(value, 5));
    EXPECT_EQ(value, 0x1Du);
    ASSERT_TRUE(reader.ReadBits(value, 24));
    EXPECT_EQ(value, 0xABCDEFu);
    uint8_t last = 0;
    ASSERT_TRUE(reader.ReadBytes(&last, 1));
    EXPECT_EQ(last, 0x99);
}

TEST(BufferWriter, RoundTripsEveryWidthAtEveryOffset)
{
    for (size_t offset = 0; offset < 8; ++offset)
    {
        for (size_t count = 1; count <= 64; ++count)
        {
            // The value is cut to the bits written, so that it can be compared with what is read.
            // A count of 64 is handled apart, because shifting a 64-bit value by 64 is undefined.
            const uint64_t value = 0xF0E1D2C3B4A59687ull & (count == 64 ? ~0ull : (1ull << count) - 1);
            Buffer buffer;
            Buffer::Writer writer(&buffer);
            // The offset is made by writing that many zero bits; with offset 0 this also requires
            // a write of no bits to succeed on an empty buffer.
            ASSERT_TRUE(writer.WriteBits(0, offset));
            ASSERT_TRUE(writer.WriteBits(value, count));
            Buffer::Reader reader(&buffer);
            uint64_t skipped = 0, read = 0;
            ASSERT_TRUE(reader.ReadBits(skipped, offset));
            ASSERT_TRUE(reader.ReadBits(read, count));
            ASSERT_EQ(read, value) << "offset " << offset << " count " << count;
        }
    }
}

TEST(BufferWriter, CountAbove64IsRefused)
{
    Buffer buffer;
    Buffer::Writer writer(&buffer);
    EXPECT_FALSE(writer.WriteBits(1, 65));
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(writer.GetBitPosition(), 0u);
}

TEST(BufferWriter, RefusedGrowthFailsAfterAligning)
{
    CountingAllocator a;
    ScopedAllocator scope(a);
    Buffer buffer;
    Buffer::Writer writer(&buffer);
    // Refusal is switched on while the buffer has no storage, so the first write already needs a
    // block it cannot get.
    a.m_refuse = true;
    ASSERT_FALSE(writer.WriteBits(1, 3));
    const uint8_t byte = 1;
    EXPECT_FALSE(writer.WriteBytes(&byte, 1));
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(writer.GetBitPosition(), 0u);
}

TEST(Buffer, CopyTakesTheCurrentAllocatorAndMoveKeepsTheSource)
{
    CountingAllocator a, b;
    std::optional<Buffer> source;
    {
        ScopedAllocator scope(a);
        source.emplace(MakeBuffer({1, 2, 3}));
    }
    EXPECT_EQ(source->GetAllocator(), &a);

    ScopedAllocator scope(b);
    Buffer copy(*source);
    EXPECT_EQ(copy.GetAllocator(), &b);
    EXPECT_TRUE(b.Owns(copy.GetData()));
    EXPECT_EQ(copy[2], 3);

    // A move takes over the block itself, so the allocator that must free it comes along even
    // though b is current. The source is left empty and without storage.
    Buffer moved(std::move(*source));
    EXPECT_EQ(moved.GetAllocator(), &a);
    EXPECT_TRUE(a.Owns(moved.GetData()));
    EXPECT_EQ(source->GetSize(), 0u);
    EXPECT_EQ(source->GetData(), nullptr);
}

TEST(Buffer, CopyAssignmentReleasesOldBytesAndCapturesAnew)
{
    CountingAllocator a, b;
    std::optional<Buffer> target;
    {
        ScopedAllocator scope(a);
        target.emplace(MakeBuffer({9, 9}));
    }
    const Buffer source = MakeBuffer({4, 5, 6});
    {
        ScopedAllocator scope(b);
        *target = source;
    }
    // Nothing live in a shows that the old block went back to the allocator it came from, although
    // b was current during the assignment.
    EXPECT_TRUE(a.m_live.empty());
    EXPECT_EQ(target->GetAllocator(), &b);
    EXPECT_EQ(target->GetSize(), 3u);
    EXPECT_EQ((*target)[0], 4);

    // Self-assignment keeps the bytes.
    Buffer& self = *target;
    *target = self;
    EXPECT_EQ(target->GetSize(), 3u);
    EXPECT_EQ((*target)[2], 6);
}

TEST(Buffer, MoveAssignmentExchanges)
{
    Buffer left = MakeBuffer({1});
    Buffer right = MakeBuffer({2, 3});
    left = std::move(right);
    EXPECT_EQ(left.GetSize(), 2u);
    // The old bytes of the target are not freed but handed to the source, which keeps them until
    // it goes.
    EXPECT_EQ(right.GetSize(), 1u);
    EXPECT_EQ(right[0], 1);
}

TEST(Buffer, ResizeKeepsContent)
{
    Buffer buffer = MakeBuffer({1, 2, 3, 4});
    ASSERT_TRUE(buffer.Resize(8));
    EXPECT_EQ(buffer.GetSize(), 8u);
    EXPECT_EQ(buffer[3], 4);

    ASSERT_TRUE(buffer.Resize(2));
    EXPECT_EQ(buffer.GetSize(), 2u);
    EXPECT_EQ(buffer[1], 2);
}

TEST(Buffer, RefusedStorageLeavesAnEmptyBuffer)
{
    CountingAllocator a;
    ScopedAllocator scope(a);
    Buffer grown = MakeBuffer({1, 2});
    // Set only after the first buffer has its storage, so that a failed growth can be told from a
    // failed construction: the one keeps size and bytes, the other leaves size 0 and a null
    // pointer.
    a.m_refuse = true;
    EXPECT_FALSE(grown.Resize(100));
    EXPECT_EQ(grown.GetSize(), 2u);
    EXPECT_EQ(grown[1], 2);

    Buffer refused(16);
    EXPECT_EQ(refused.GetSize(), 0u);
    EXPECT_EQ(refused.GetData(), nullptr);
    Buffer::Reader reader(&refused);
    EXPECT_TRUE(reader.Eof());
}
// The sanitizer must see the library's heap, or every overflow of a file buffer goes unseen.
TEST(BufferDeathTest, OverflowIsReportedUnderAddressSanitizer)
{
    if (!KESTREL_ADDRESS_SANITIZER)
        GTEST_SKIP() << "built without AddressSanitizer";

    Buffer buffer(16);
    // Volatile keeps the compiler from dropping a store that nothing reads. Index 24 is 8 bytes
    // past the last valid end, and the write happens in the child process of the death test.
    volatile uint8_t* bytes = buffer.GetWriteData();
    EXPECT_DEATH(bytes[24] = 1, "heap-buffer-overflow");
}
} // namespace
