#include <es_loader/Record.h>

#include <es_loader/RepeatedLines.h>

#include <es_loader/FormId.h>

#include <libdeflate.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace
{
struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor* aDecompressor) const noexcept
    {
        libdeflate_free_decompressor(aDecompressor);
    }
};

// zlib refuses a dynamic block that declares more than 286 literal/length codes or
// more than 30 distance codes, which libdeflate accepts. The first block's header is
// checked here; a later block's lies where only decoding the stream finds it.
bool FirstBlockPassesZlib(const uint8_t* aStream, size_t aSize) noexcept
{
    constexpr size_t kStreamHeaderSize = 2;
    constexpr uint32_t kDynamicBlock = 2;
    constexpr uint32_t kMaxCountField = 29;
    if (aSize < kStreamHeaderSize + 2)
        return true;
    // Least significant bit first: final-block flag (1), block type (2), then a dynamic
    // block's literal/length (5) and distance (5) code counts, less 257 and 1.
    const uint32_t bits = uint32_t(aStream[kStreamHeaderSize]) | uint32_t(aStream[kStreamHeaderSize + 1]) << 8;
    return ((bits >> 1) & 3) != kDynamicBlock ||
           (((bits >> 3) & 31) <= kMaxCountField && ((bits >> 8) & 31) <= kMaxCountField);
}

// Whether a compressed payload's declared size is one worth inflating: not 0, within
// kMaxDecompressedSize, and within what its compressed bytes can produce.
enum class DeclaredSize
{
    kFits,
    kEmpty,
    kOverLimit,
    kOverRatio,
};

DeclaredSize CheckDeclaredSize(uint32_t aInflatedSize, size_t aCompressedSize) noexcept
{
    if (aInflatedSize == 0)
        return DeclaredSize::kEmpty;
    if (aInflatedSize > kMaxDecompressedSize)
        return DeclaredSize::kOverLimit;
    if (aInflatedSize > uint64_t(aCompressedSize) * kMaxInflateRatio + kInflateMargin)
        return DeclaredSize::kOverRatio;
    return DeclaredSize::kFits;
}

// libdeflate in one call: true only when the stream is sound and fills aInflated
// exactly. Each thread keeps a decompressor; without one, zlib does the work.
bool InflateWhole(const uint8_t* aCompressed, size_t aCompressedSize, Kestrel::Buffer& aInflated) noexcept
{
    if (!FirstBlockPassesZlib(aCompressed, aCompressedSize))
        return false;
    thread_local const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> s_decompressor(
        libdeflate_alloc_decompressor());
    size_t produced = 0;
    return s_decompressor &&
           libdeflate_zlib_decompress(s_decompressor.get(), aCompressed, aCompressedSize, aInflated.GetWriteData(),
                                      aInflated.GetSize(), &produced) == LIBDEFLATE_SUCCESS &&
           produced == aInflated.GetSize();
}
} // namespace

Kestrel::Buffer InflateQuietly(const uint8_t* aPayload, size_t aSize) noexcept
{
    uint32_t inflatedSize = 0;
    if (aSize < sizeof(inflatedSize))
        return {};
    std::memcpy(&inflatedSize, aPayload, sizeof(inflatedSize));
    const size_t compressedSize = aSize - sizeof(inflatedSize);
    // InflatePayload logs every size it refuses.
    if (CheckDeclaredSize(inflatedSize, compressedSize) != DeclaredSize::kFits)
        return {};
    Kestrel::Buffer inflated(inflatedSize);
    if (inflated.GetSize() != inflatedSize || !InflateWhole(aPayload + sizeof(inflatedSize), compressedSize, inflated))
        return {};
    return inflated;
}

Kestrel::Buffer InflatePayload(const Record& aRecord, Kestrel::Buffer::Reader& aPayload, Inflater aInflater,
                               PayloadLog aLog)
{
    const bool logged = aLog == PayloadLog::kLogged;
    uint32_t inflatedSize = 0;
    if (!aPayload.Read(inflatedSize))
        return {};

    // By value: the members of a packed Record may be misaligned.
    const uint32_t type = aRecord.m_type;
    const uint32_t formId = aRecord.m_formId;
    const size_t compressedSize = aPayload.GetBytesLeft();
    switch (CheckDeclaredSize(inflatedSize, compressedSize))
    {
    case DeclaredSize::kFits:
        break;
    case DeclaredSize::kEmpty:
        return {};
    case DeclaredSize::kOverLimit:
        if (logged)
            LogRepeated(RepeatedLine::kDeclaredOverLimit, spdlog::level::err,
                        "Compressed record {} {:08X} declares {} bytes, more than the limit of {}.",
                        PrintableTypeCode(type), formId, inflatedSize, kMaxDecompressedSize);
        return {};
    case DeclaredSize::kOverRatio:
        if (logged)
            LogRepeated(RepeatedLine::kDeclaredOverRatio, spdlog::level::err,
                        "Compressed record {} {:08X} declares {} bytes, more than its {} compressed bytes can hold.",
                        PrintableTypeCode(type), formId, inflatedSize, compressedSize);
        return {};
    }

    // Not zeroed: zlib writes what it can and only that much is kept.
    Kestrel::Buffer inflated(inflatedSize);
    if (inflated.GetSize() != inflatedSize)
    {
        if (logged)
            LogRepeated(RepeatedLine::kNoMemoryToInflate, spdlog::level::err,
                        "No memory for {} bytes of a compressed record.", inflatedSize);
        return {};
    }

    // A sound stream of the declared size gives zlib's bytes, with nothing to log;
    // anything else is inflated again by zlib, which keeps its messages and bytes.
    if (aInflater == Inflater::kFast && InflateWhole(aPayload.GetDataAtPosition(), compressedSize, inflated))
        return inflated;

    z_stream stream{};
    stream.next_in = aPayload.GetDataAtPosition();
    stream.avail_in = uInt(compressedSize);
    stream.next_out = inflated.GetWriteData();
    stream.avail_out = uInt(inflated.GetSize());

    // A failed initialisation leaves no state, so inflate reports it as a stream error.
    inflateInit_(&stream, ZLIB_VERSION, int(sizeof(stream)));
    if (const int result = inflate(&stream, Z_NO_FLUSH); result < 0 && logged)
        LogRepeated(RepeatedLine::kInflateFailed, spdlog::level::err,
                    "Failed to decompress chunk of data (inflate): {}.", result);
    if (const int result = inflateEnd(&stream); result < 0 && logged)
        LogRepeated(RepeatedLine::kInflateEndFailed, spdlog::level::err, "Failed to decompress chunk of data: {}",
                    result);

    const size_t written = inflated.GetSize() - stream.avail_out;
    if (written == inflated.GetSize())
        return inflated;
    // A short or broken stream: keep what was written, never bytes nobody wrote.
    return Kestrel::Buffer(inflated.GetData(), written);
}

bool IsPlacedType(uint32_t aType) noexcept
{
    constexpr uint32_t kPlacedTypes[] = {
        MakeFourCC("REFR"), MakeFourCC("ACHR"), MakeFourCC("ACRE"), MakeFourCC("PGRE"),
        MakeFourCC("PMIS"), MakeFourCC("PHZD"), MakeFourCC("PARW"), MakeFourCC("PBAR"),
        MakeFourCC("PBEA"), MakeFourCC("PCON"), MakeFourCC("PFLA"),
    };
    return std::find(std::begin(kPlacedTypes), std::end(kPlacedTypes), aType) != std::end(kPlacedTypes);
}

std::string PrintableTypeCode(uint32_t aType)
{
    constexpr size_t kTypeCodeLength = 4;
    constexpr char kFirstPrintable = ' ';
    constexpr char kLastPrintable = '~';
    std::string text(kTypeCodeLength, '?');
    for (size_t i = 0; i < kTypeCodeLength; ++i)
    {
        const char letter = char((aType >> (8 * i)) & 0xFF);
        if (letter >= kFirstPrintable && letter <= kLastPrintable)
            text[i] = letter;
    }
    return text;
}

void Record::IterateChunks(const ChunkCallback& aCallback) const
{
    SourceRecord::InPlace(*this).IterateChunks(aCallback);
}

void Record::DiscoverChunks() const
{
    SourceRecord::InPlace(*this).DiscoverChunks();
}

void SourceRecord::IterateChunks(const Record::ChunkCallback& aCallback) const
{
    // A payload handed over inflated is read where it lies; any other is copied (and
    // inflated) here. A reader only reads, whatever its buffer's constness.
    Kestrel::Buffer read = m_inflated ? Kestrel::Buffer() : ReadPayload();
    Kestrel::Buffer::Reader reader(m_inflated ? const_cast<Kestrel::Buffer*>(m_inflated) : &read);

    // A callback's reader runs to the end of the payload, so chunks that lie inside
    // each other's reach get their bytes decoded again and again; the bytes the
    // callbacks move their readers over are counted, and bounded by the payload.
    const size_t payloadSize = reader.GetBuffer()->GetSize();
    const uint64_t decodeAllowance = uint64_t(payloadSize) * kMaxDecodeRatio + kDecodeMargin;
    uint64_t bytesDecoded = 0;

    // Set by "XXXX" and used by every later chunk whose own size is 0.
    uint32_t extendedSize = 0;
    while (reader.GetBytesLeft() >= kChunkHeaderSize)
    {
        uint32_t id = 0;
        uint16_t size = 0;
        reader.Read(id);
        reader.Read(size);

        const ChunkId chunkId = ChunkId(id);
        const uint32_t dataSize = size != 0 ? size : extendedSize;
        Kestrel::Buffer::Reader chunkReader = reader;
        if (chunkId == ChunkId::XXXX)
        {
            Kestrel::Buffer::Reader sizeReader = reader;
            sizeReader.Read(extendedSize);
        }

        reader.Advance(dataSize);
        const size_t start = chunkReader.GetBytePosition();
        aCallback(chunkId, chunkReader);

        const size_t reached = std::min(chunkReader.GetBytePosition(), payloadSize);
        bytesDecoded += reached > start ? reached - start : 0;
        if (bytesDecoded > decodeAllowance)
        {
            const uint32_t type = m_header.m_type;
            const uint32_t formId = m_header.m_formId;
            LogRepeated(RepeatedLine::kChunksReadTooOften, spdlog::level::err,
                        "Record {} {:08X}: its chunks read {} bytes, more than {} times its {} bytes; the rest of its "
                        "chunks are skipped.",
                        PrintableTypeCode(type), formId, bytesDecoded, kMaxDecodeRatio, payloadSize);
            return;
        }
    }
}

Kestrel::Buffer SourceRecord::ReadPayload(PayloadLog aLog) const
{
    if (m_inflated)
        return *m_inflated;
    // Sized by the header's copy, which the caller checked against its buffer.
    Kestrel::Buffer payload(m_payload, m_header.m_dataSize);
    if (!(m_header.m_flags & Record::kCompressed))
        return payload;
    Kestrel::Buffer::Reader reader(&payload);
    return InflatePayload(m_header, reader, Inflater::kFast, aLog);
}

void SourceRecord::DiscoverChunks() const
{
    IterateChunks([](ChunkId, Kestrel::Buffer::Reader&) {});
}
