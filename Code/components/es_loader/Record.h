#pragma once

// The record header of a plugin file and the one walk over a record's chunks.
// A Record is exactly the 24-byte on-disk header (little-endian, the target's order)
// and the base of every typed record. It is packed to alignment 1, so a Record can be
// named in place at any offset of a file buffer, where its payload follows it; the
// typed records, larger and 8-aligned, are only ever built as copies. Members of an
// in-place Record are read by value: a reference to one may be misaligned. No locks;
// a Record belongs to the thread that reads it.

#include <Kestrel/Buffer.h>

#include <es_loader/FormId.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

// A four-letter code as the file stores it, compared as a little-endian uint32.
constexpr uint32_t MakeFourCC(const char (&aCode)[5]) noexcept
{
    return uint32_t(uint8_t(aCode[0])) | uint32_t(uint8_t(aCode[1])) << 8 | uint32_t(uint8_t(aCode[2])) << 16 |
           uint32_t(uint8_t(aCode[3])) << 24;
}

inline constexpr size_t kRecordHeaderSize = 24;
inline constexpr size_t kGroupHeaderSize = 24;
// A chunk header: 4-byte id, 2-byte data size.
inline constexpr size_t kChunkHeaderSize = 6;
// Largest decompressed payload a compressed record may declare. Records the game
// writes stay far below it; a larger claim is treated as corrupt, not allocated.
inline constexpr uint32_t kMaxDecompressedSize = 16u * 1024u * 1024u;
// Deflate cannot expand its input more than 1032 to 1 (a 258-byte match costs at
// least 2 bits), so a record may declare at most that many bytes per compressed
// byte, plus a small margin. Real records compress 2 to 20 times.
inline constexpr uint32_t kMaxInflateRatio = 1032;
inline constexpr uint32_t kInflateMargin = 64;
// How many times over the chunk callbacks of one record may read its payload, plus
// a margin. Structures of real records lie inside their chunks and read each byte
// once; a fixed layout read past a short chunk reads at most four times its header.
inline constexpr uint32_t kMaxDecodeRatio = 8;
inline constexpr uint32_t kDecodeMargin = 4096;

// The four letters of a type code for a log line, bytes outside printable ASCII shown as
// '?' so that a hostile code cannot put control characters into the log.
std::string PrintableTypeCode(uint32_t aType);

// Record type codes the loader dispatches on.
namespace RecordType
{
inline constexpr uint32_t kTES4 = MakeFourCC("TES4");
inline constexpr uint32_t kGRUP = MakeFourCC("GRUP");
inline constexpr uint32_t kREFR = MakeFourCC("REFR");
inline constexpr uint32_t kCLMT = MakeFourCC("CLMT");
inline constexpr uint32_t kNPC = MakeFourCC("NPC_");
inline constexpr uint32_t kCONT = MakeFourCC("CONT");
inline constexpr uint32_t kGMST = MakeFourCC("GMST");
inline constexpr uint32_t kWRLD = MakeFourCC("WRLD");
inline constexpr uint32_t kNAVM = MakeFourCC("NAVM");
} // namespace RecordType
static_assert(RecordType::kGRUP == 0x50555247 && RecordType::kTES4 == 0x34534554);

// Record types of placed things: references to objects (REFR), actors (ACHR, and the
// older games' creatures, ACRE), grenades, missiles, hazards, arrows, barriers, beams,
// cones and flames. A deleted one is a "UDR"; one with a 24-byte DATA stands somewhere
// (Placement.h).
bool IsPlacedType(uint32_t aType) noexcept;

// Chunk ids the typed records handle. Any other id may occur and reaches the
// callbacks as a value without a name.
enum class ChunkId : uint32_t
{
    ACBS = MakeFourCC("ACBS"),
    CNAM = MakeFourCC("CNAM"),
    CNTO = MakeFourCC("CNTO"),
    DATA = MakeFourCC("DATA"),
    DNAM = MakeFourCC("DNAM"),
    DOFT = MakeFourCC("DOFT"),
    EDID = MakeFourCC("EDID"),
    FNAM = MakeFourCC("FNAM"),
    GNAM = MakeFourCC("GNAM"),
    HEDR = MakeFourCC("HEDR"),
    MAST = MakeFourCC("MAST"),
    NAMA = MakeFourCC("NAMA"),
    NAME = MakeFourCC("NAME"),
    NVNM = MakeFourCC("NVNM"),
    TNAM = MakeFourCC("TNAM"),
    VMAD = MakeFourCC("VMAD"),
    WCTR = MakeFourCC("WCTR"),
    WLST = MakeFourCC("WLST"),
    WNAM = MakeFourCC("WNAM"),
    XMRK = MakeFourCC("XMRK"),
    XXXX = MakeFourCC("XXXX"),
    ZNAM = MakeFourCC("ZNAM"),
};

#pragma pack(push, 1)
class Record
{
public:
    using ChunkCallback = std::function<void(ChunkId, Kestrel::Buffer::Reader&)>;

    static constexpr uint32_t kCompressed = 0x00040000;
    // Marks a record its file deletes; the loader reads and stores it like any other.
    static constexpr uint32_t kDeleted = 0x00000020;

    // Copies the seven header fields. Inline, as the setter below: the walk calls both for
    // every record it reads.
    void CopyRecordData(const Record& aRhs) noexcept
    {
        m_type = aRhs.m_type;
        m_dataSize = aRhs.m_dataSize;
        m_flags = aRhs.m_flags;
        m_formId = aRhs.m_formId;
        m_versionControl = aRhs.m_versionControl;
        m_formVersion = aRhs.m_formVersion;
        m_unknown = aRhs.m_unknown;
    }
    // m_formId becomes the load-order form id under aPrefix (LoadOrderFormId in FormId.h).
    void SetFormIdPrefix(uint32_t aPrefix) noexcept { m_formId = LoadOrderFormId(m_formId, aPrefix); }

    // The chunk walk of SourceRecord::InPlace(*this) (below). Precondition: this Record
    // lies in a buffer directly in front of its m_dataSize payload bytes, all inside
    // that buffer.
    void IterateChunks(const ChunkCallback& aCallback) const;
    // The whole walk, logging included, keeping nothing.
    void DiscoverChunks() const;

    uint32_t m_type = 0;
    uint32_t m_dataSize = 0;
    uint32_t m_flags = 0;
    uint32_t m_formId = 0;
    uint32_t m_versionControl = 0;
    uint16_t m_formVersion = 0;
    uint16_t m_unknown = 0;
};
#pragma pack(pop)

// Which inflater a compressed payload goes through. kFast is libdeflate, in one call
// into the declared size, with zlib again for every record it does not inflate to
// exactly that size; kZlib is zlib alone. Both give the same bytes and log lines.
enum class Inflater
{
    kFast,
    kZlib,
};

// Whether an inflation logs what goes wrong. kQuiet gives the same bytes without a
// line, for a second reader of a payload whose first reader logs its failures.
enum class PayloadLog
{
    kLogged,
    kQuiet,
};

// The inflated payload of the compressed aRecord, whose payload aPayload stands at
// the start of (its 4-byte declared size first), as IterateChunks walks it: exactly
// the bytes zlib writes, fewer than declared when the stream is short or broken.
// Empty when the payload is too short to carry its size, declares more than
// kMaxDecompressedSize or than its compressed bytes can produce, or its storage cannot
// be had; the limits, zlib's failures and a failed allocation are logged (unless kQuiet).
Kestrel::Buffer InflatePayload(const Record& aRecord, Kestrel::Buffer::Reader& aPayload,
                               Inflater aInflater = Inflater::kFast, PayloadLog aLog = PayloadLog::kLogged);
// What InflatePayload gives for the compressed payload at aPayload (aSize bytes, its
// declared size first) when it has nothing to log and libdeflate inflates the stream
// to exactly the declared size; empty otherwise. Logs nothing; any thread.
Kestrel::Buffer InflateQuietly(const uint8_t* aPayload, size_t aSize) noexcept;

static_assert(sizeof(Record) == kRecordHeaderSize, "Record must mirror the on-disk header");
static_assert(alignof(Record) == 1, "Record must be readable at any offset of a file buffer");
static_assert(std::is_standard_layout_v<Record> && std::is_trivially_copyable_v<Record>);

// A record as the file walk found it: its header, copied out of the file once, and
// its payload of the size that copy gives, checked to lie inside the file's buffer.
// The chunk walk reads no header field from the file again, so a file rewritten while
// it is read cannot move the walk outside the payload. The typed records' ParseChunks
// read from it. It refers to the payload, and to the inflated bytes handed with it,
// which must outlive it.
class SourceRecord
{
public:
    // aPayload holds aHeader.m_dataSize bytes. aInflated, when given, holds the
    // compressed payload inflated already, as InflateQuietly gives it (on another
    // thread, InflateAhead.h): the chunk walk reads it and inflates nothing.
    SourceRecord(const Record& aHeader, const uint8_t* aPayload, const Kestrel::Buffer* aInflated = nullptr) noexcept
        : m_header(aHeader)
        , m_payload(aPayload)
        , m_inflated(aInflated)
    {
    }
    // A Record lying in a buffer directly in front of its m_dataSize payload bytes, all
    // inside that buffer.
    static SourceRecord InPlace(const Record& aRecord) noexcept
    {
        return SourceRecord(aRecord, reinterpret_cast<const uint8_t*>(&aRecord) + kRecordHeaderSize);
    }

    const Record& GetHeader() const noexcept { return m_header; }
    // The payload as the file stores it, m_dataSize bytes of the header's copy.
    const uint8_t* GetPayload() const noexcept { return m_payload; }

    // Calls aCallback once per chunk of the payload, in file order, with a reader
    // standing at the chunk's data; that reader is a copy and ends at the end of the
    // (inflated) payload, not of the chunk. Honours "XXXX" size extensions and
    // inflates a compressed payload not handed over inflated. A cut-short chunk header or a compressed payload
    // under 4 bytes ends the walk. A declared inflated size above kMaxDecompressedSize,
    // or above what its compressed bytes can produce (kMaxInflateRatio), is logged as
    // an error naming the record and nothing is walked; zlib failures and a failed
    // allocation are logged too. Only the bytes zlib wrote are walked, however many
    // the record declared. Callbacks that read far past their chunks, over and over,
    // end the walk with an error line once they have read the payload
    // kMaxDecodeRatio times over.
    void IterateChunks(const Record::ChunkCallback& aCallback) const;
    // The whole walk, logging included, keeping nothing.
    void DiscoverChunks() const;
    // A copy of the payload as the chunk walk sees it: inflated when the record is
    // compressed, with the same limits and error lines (none with kQuiet); empty or
    // short where the walk would find it so.
    Kestrel::Buffer ReadPayload(PayloadLog aLog = PayloadLog::kLogged) const;

private:
    Record m_header;
    const uint8_t* m_payload;
    const Kestrel::Buffer* m_inflated;
};

// A flat pass over a file's units as the walk reads them, for work done ahead of the
// walk: a group's header is entered (its units follow it) and a record is passed
// whole. aRead(offset, header) copies the header at that offset of the aSize bytes
// into header, false when it cannot; aVisit(header, offset) sees every unit's header
// in file order, a record's m_dataSize payload bytes behind it, and returns false to
// stop. The pass ends where fewer bytes than a header are left, a group is smaller than
// its header or a record runs past aSize, so it reads nothing outside the aSize bytes.
template <class Read, class Visit> void ForEachUnitHeaderAt(size_t aSize, Read&& aRead, Visit&& aVisit)
{
    for (size_t offset = 0; aSize - offset >= kRecordHeaderSize;)
    {
        Record header;
        if (!aRead(offset, header))
            return;
        // By value: the members of a packed Record may be misaligned.
        const uint32_t size = header.m_dataSize;
        if (header.m_type == RecordType::kGRUP)
        {
            if (size < kGroupHeaderSize || !aVisit(header, offset))
                return;
            offset += kGroupHeaderSize;
            continue;
        }
        if (size > aSize - offset - kRecordHeaderSize || !aVisit(header, offset))
            return;
        offset += kRecordHeaderSize + size;
    }
}

// The same pass over the aSize bytes at aData: aVisit(header, behind) sees each header
// with the bytes behind it.
template <class Visit> void ForEachUnitHeader(const uint8_t* aData, size_t aSize, Visit&& aVisit)
{
    ForEachUnitHeaderAt(
        aSize,
        [&](size_t aOffset, Record& aHeader) {
            std::memcpy(&aHeader, aData + aOffset, kRecordHeaderSize);
            return true;
        },
        [&](const Record& aHeader, size_t aOffset) { return aVisit(aHeader, aData + aOffset + kRecordHeaderSize); });
}
