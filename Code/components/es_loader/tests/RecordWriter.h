#pragma once

// Test support: builds plugin bytes on a Kestrel::Buffer::Writer with calls that
// follow the format. Nested units take a body function; a unit's size field is
// filled in when its body returns, and a compressed record's payload is deflated
// with zlib's compress() then. One writer per thread; not copyable.
//
//   RecordWriter file;
//   file.Record("TES4", 0, [&] { file.Chunk("MAST", Z("Alpha.esm")); file.Chunk("DATA", U64(0)); });
//   file.Group([&] {
//       const size_t npc = file.Record("NPC_", 0x01000D62, [&] { file.Chunk("EDID", Z("Faendal")); });
//   });
//   file.CompressedRecord("CONT", 0x01000123, [&] { file.Chunk("CNTO", Cat({U32(0xF), U32(7)})); });
//   Kestrel::Buffer bytes = file.Finish();   // exactly the bytes written
//   const Record& source = RecordAt(bytes, npc);
//   ChunkData data(Hex("00 00 00 3F"));      // data.Reader() for a chunk structure
//
// Record is packed (alignment 1), so RecordAt may name a header at any offset;
// RecordAt checks that the header and its payload lie inside the bytes.

#include <es_loader/Record.h>

#include <Kestrel/Buffer.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <vector>

namespace RecordWriting
{
using Bytes = std::vector<uint8_t>;

// The bytes of a value as the (little-endian) target stores it.
template <class T> Bytes Le(T aValue)
{
    Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &aValue, sizeof(T));
    return bytes;
}
inline Bytes U8(uint8_t aValue) { return Le(aValue); }
inline Bytes U16(uint16_t aValue) { return Le(aValue); }
inline Bytes I16(int16_t aValue) { return Le(aValue); }
inline Bytes U32(uint32_t aValue) { return Le(aValue); }
inline Bytes I32(int32_t aValue) { return Le(aValue); }
inline Bytes U64(uint64_t aValue) { return Le(aValue); }
inline Bytes F32(float aValue) { return Le(aValue); }

// Zero-terminated text.
inline Bytes Z(std::string_view aText)
{
    Bytes bytes(aText.begin(), aText.end());
    bytes.push_back(0);
    return bytes;
}

// A uint16 byte count, then the text.
inline Bytes Sized(std::string_view aText)
{
    Bytes bytes = U16(uint16_t(aText.size()));
    bytes.insert(bytes.end(), aText.begin(), aText.end());
    return bytes;
}

// Bytes written as in a hex dump: "00 00 00 3F".
inline Bytes Hex(std::string_view aDump)
{
    Bytes bytes;
    unsigned value = 0;
    int digits = 0;
    for (const char c : aDump)
    {
        const bool isDigit = c >= '0' && c <= '9';
        const bool isUpper = c >= 'A' && c <= 'F';
        const bool isLower = c >= 'a' && c <= 'f';
        if (!isDigit && !isUpper && !isLower)
            continue;
        value = value * 16 + unsigned(isDigit ? c - '0' : (isUpper ? c - 'A' : c - 'a') + 10);
        if (++digits == 2)
        {
            bytes.push_back(uint8_t(value));
            value = 0;
            digits = 0;
        }
    }
    return bytes;
}

inline Bytes Cat(std::initializer_list<Bytes> aParts)
{
    Bytes bytes;
    for (const Bytes& part : aParts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

inline Bytes Fill(size_t aCount, uint8_t aValue = 0) { return Bytes(aCount, aValue); }

// A zlib stream (RFC 1950) of aRaw, made with compress().
inline Bytes Deflate(const Bytes& aRaw)
{
    uLongf size = compressBound(uLong(aRaw.size()));
    Bytes stream(size);
    const int result = compress(stream.data(), &size, aRaw.data(), uLong(aRaw.size()));
    EXPECT_EQ(result, Z_OK) << "compress failed";
    stream.resize(size);
    return stream;
}

class RecordWriter
{
public:
    using Body = std::function<void()>;

    RecordWriter() : m_writer(&m_buffer) {}
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Offset of the next byte to be written.
    size_t Position() const { return m_writer.GetByteCount(); }

    void Raw(const Bytes& aBytes) { m_writer.WriteBytes(aBytes.data(), aBytes.size()); }

    // A record header with exactly these fields, nothing checked (for hostile input).
    size_t RecordHeader(uint32_t aType, uint32_t aDataSize, uint32_t aFlags, uint32_t aFormId,
                        uint32_t aVersionControl = 0, uint16_t aFormVersion = 0, uint16_t aUnknown = 0)
    {
        const size_t start = Position();
        Raw(Cat({U32(aType), U32(aDataSize), U32(aFlags), U32(aFormId), U32(aVersionControl), U16(aFormVersion),
                 U16(aUnknown)}));
        return start;
    }

    // A record whose payload is whatever aBody writes. Returns the header's offset.
    size_t Record(const char (&aType)[5], uint32_t aFormId, const Body& aBody, uint32_t aFlags = 0)
    {
        const size_t start = RecordHeader(MakeFourCC(aType), 0, aFlags, aFormId);
        aBody();
        PatchU32(start + kSizeField, uint32_t(Position() - start - kRecordHeaderSize));
        return start;
    }

    // As Record, with the compressed flag set and the payload stored as its size
    // followed by its zlib stream.
    size_t CompressedRecord(const char (&aType)[5], uint32_t aFormId, const Body& aBody, uint32_t aFlags = 0)
    {
        const size_t start = RecordHeader(MakeFourCC(aType), 0, aFlags | ::Record::kCompressed, aFormId);
        const size_t payloadStart = Position();
        aBody();

        Bytes raw(Position() - payloadStart);
        Kestrel::Buffer::Reader reader(&m_buffer);
        reader.Advance(payloadStart);
        reader.ReadBytes(raw.data(), raw.size());
        m_writer.Reverse(raw.size());
        Raw(U32(uint32_t(raw.size())));
        Raw(Deflate(raw));
        PatchU32(start + kSizeField, uint32_t(Position() - payloadStart));
        return start;
    }

    // A group around whatever aBody writes; label and group type as given.
    size_t Group(const Body& aBody, uint32_t aLabel = 0, int32_t aGroupType = 0)
    {
        const size_t start = Position();
        Raw(Cat({U32(RecordType::kGRUP), U32(0), U32(aLabel), I32(aGroupType), U32(0), U32(0)}));
        aBody();
        PatchU32(start + kSizeField, uint32_t(Position() - start));
        return start;
    }

    // A chunk with its real size; data above 0xFFFF bytes is announced by an
    // "XXXX" chunk and the chunk's own size is 0, as the game writes it.
    void Chunk(const char (&aId)[5], const Bytes& aData)
    {
        if (aData.size() > std::numeric_limits<uint16_t>::max())
        {
            Chunk("XXXX", U32(uint32_t(aData.size())));
            Chunk(aId, 0, aData);
            return;
        }
        Chunk(aId, uint16_t(aData.size()), aData);
    }

    // A chunk whose 2-byte size says aDeclaredSize, whatever aData holds.
    void Chunk(const char (&aId)[5], uint16_t aDeclaredSize, const Bytes& aData)
    {
        Raw(Cat({U32(MakeFourCC(aId)), U16(aDeclaredSize), aData}));
    }

    // A copy of exactly the bytes written so far.
    Kestrel::Buffer Finish() const { return Kestrel::Buffer(m_buffer.GetData(), Position()); }

private:
    static constexpr size_t kSizeField = 4;

    void PatchU32(size_t aOffset, uint32_t aValue)
    {
        Kestrel::Buffer::Writer patch(&m_buffer);
        patch.Advance(aOffset);
        patch.WriteBytes(reinterpret_cast<const uint8_t*>(&aValue), sizeof(aValue));
    }

    Kestrel::Buffer m_buffer;
    Kestrel::Buffer::Writer m_writer;
};

// A reader over a copy of aBytes, standing where a chunk callback's reader would.
class ChunkData
{
public:
    explicit ChunkData(const Bytes& aBytes) : m_buffer(aBytes.data(), aBytes.size()), m_reader(&m_buffer) {}
    ChunkData(const ChunkData&) = delete;
    ChunkData& operator=(const ChunkData&) = delete;

    Kestrel::Buffer::Reader& Reader() { return m_reader; }

private:
    Kestrel::Buffer m_buffer;
    Kestrel::Buffer::Reader m_reader;
};

// The Record at aOffset of aBytes, after checking that it and its payload lie inside.
inline const Record& RecordAt(const Kestrel::Buffer& aBytes, size_t aOffset = 0)
{
    static const Record s_empty;
    Kestrel::Buffer::Reader reader(const_cast<Kestrel::Buffer*>(&aBytes));
    reader.Advance(aOffset);
    uint32_t header[2] = {};
    const bool fits = reader.GetBytesLeft() >= kRecordHeaderSize &&
                      reader.ReadBytes(reinterpret_cast<uint8_t*>(header), sizeof(header)) &&
                      reader.GetBytesLeft() >= kRecordHeaderSize - sizeof(header) + header[1];
    EXPECT_TRUE(fits) << "no whole record at offset " << aOffset;
    if (!fits)
        return s_empty;
    return *reinterpret_cast<const Record*>(aBytes.GetData() + aOffset);
}
} // namespace RecordWriting
