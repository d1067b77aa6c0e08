// Differential check of the two inflaters of compressed records: for every payload,
// libdeflate with its zlib fallback (Inflater::kFast, what the loader runs) and zlib
// alone must give the same bytes and the same log lines, and the chunk walk over the
// fast path's bytes must visit the chunks that the zlib bytes hold. Stops the process
// at the first difference.
//
// An input that starts with "TES4" is a plugin file: every compressed record found by
// walking it is checked. Any other input's first byte picks how the rest becomes one
// payload: even, the rest is the payload as it is (its declared size first); odd, the
// bytes from the sixth on are compressed with zlib at level (first byte / 2) % 10,
// declared at their size plus the signed second byte, and the compressed byte at the
// position of bytes three and four (modulo its length) is xored with the fifth.
#include <es_loader/Record.h>

#include <Kestrel/Buffer.h>
#include <Kestrel/Testing/LogCapture.h>

#include <spdlog/spdlog.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Kestrel::Testing::LogLine;

struct Inflated
{
    std::vector<uint8_t> m_bytes;
    std::vector<LogLine> m_lines;
};

[[noreturn]] void Differ(const char* aWhat)
{
    std::fprintf(stderr, "The inflaters differ: %s\n", aWhat);
    std::abort();
}

Inflated Inflate(const Record& aRecord, Inflater aInflater)
{
    // The payload directly follows the header, as IterateChunks has it.
    Kestrel::Buffer payload(reinterpret_cast<const uint8_t*>(&aRecord) + kRecordHeaderSize, aRecord.m_dataSize);
    Kestrel::Buffer::Reader reader(&payload);
    Kestrel::Testing::LogCapture capture;
    const Kestrel::Buffer bytes = InflatePayload(aRecord, reader, aInflater);
    return {std::vector<uint8_t>(bytes.GetData(), bytes.GetData() + bytes.GetSize()), capture.Lines()};
}

// Each chunk's id, its data's offset and the bytes its reader has left.
using Chunk = std::tuple<uint32_t, size_t, size_t>;

std::vector<Chunk> Chunks(const Record& aRecord)
{
    std::vector<Chunk> chunks;
    Kestrel::Testing::LogCapture capture;
    aRecord.IterateChunks([&chunks](ChunkId aId, Kestrel::Buffer::Reader& aReader) {
        chunks.emplace_back(uint32_t(aId), aReader.GetBytePosition(), aReader.GetBytesLeft());
    });
    return chunks;
}

// aHeader with aPayload behind it, as in a file buffer.
Kestrel::Buffer RecordBytes(const Record& aHeader, const uint8_t* aPayload, size_t aSize)
{
    Kestrel::Buffer bytes(kRecordHeaderSize + aSize);
    std::memcpy(bytes.GetWriteData(), &aHeader, kRecordHeaderSize);
    if (aSize)
        std::memcpy(bytes.GetWriteData() + kRecordHeaderSize, aPayload, aSize);
    return bytes;
}

void Check(const Record& aRecord)
{
    const Inflated fast = Inflate(aRecord, Inflater::kFast);
    const Inflated zlib = Inflate(aRecord, Inflater::kZlib);
    if (fast.m_lines != zlib.m_lines)
        Differ("log lines");
    if (fast.m_bytes != zlib.m_bytes)
        Differ("bytes");

    // The loader's walk of the compressed record against a walk of zlib's bytes laid
    // out uncompressed.
    Record plain;
    plain.CopyRecordData(aRecord);
    plain.m_flags = aRecord.m_flags & ~Record::kCompressed;
    plain.m_dataSize = uint32_t(zlib.m_bytes.size());
    const Kestrel::Buffer plainBytes = RecordBytes(plain, zlib.m_bytes.data(), zlib.m_bytes.size());
    if (Chunks(aRecord) != Chunks(*reinterpret_cast<const Record*>(plainBytes.GetData())))
        Differ("chunks");
}

void CheckPayload(const uint8_t* aPayload, size_t aSize)
{
    Record header;
    header.m_type = MakeFourCC("NAVM");
    header.m_formId = 0x00012345;
    header.m_flags = Record::kCompressed;
    header.m_dataSize = uint32_t(aSize);
    const Kestrel::Buffer bytes = RecordBytes(header, aPayload, aSize);
    Check(*reinterpret_cast<const Record*>(bytes.GetData()));
}

// Every compressed record of a plugin file, groups entered, in file order.
void CheckFile(const uint8_t* aData, size_t aSize)
{
    ForEachUnitHeader(aData, aSize, [](const Record& aHeader, const uint8_t* aPayload) {
        if (aHeader.m_type != RecordType::kGRUP && (aHeader.m_flags & Record::kCompressed))
            CheckPayload(aPayload, aHeader.m_dataSize);
        return true;
    });
}

void CheckCompressed(const uint8_t* aData, size_t aSize)
{
    constexpr size_t kControl = 5;
    if (aSize < kControl)
        return;
    const uint8_t* body = aData + kControl;
    const size_t bodySize = aSize - kControl;
    std::vector<uint8_t> payload(sizeof(uint32_t) + compressBound(uLong(bodySize)));
    uLongf compressedSize = uLongf(payload.size() - sizeof(uint32_t));
    if (compress2(payload.data() + sizeof(uint32_t), &compressedSize, body, uLong(bodySize), (aData[0] / 2) % 10) !=
        Z_OK)
        return;
    payload.resize(sizeof(uint32_t) + compressedSize);

    const uint32_t declared = uint32_t(bodySize) + uint32_t(int32_t(int8_t(aData[1])));
    std::memcpy(payload.data(), &declared, sizeof(declared));
    const size_t flip = (size_t(aData[2]) | size_t(aData[3]) << 8) % compressedSize;
    payload[sizeof(uint32_t) + flip] ^= aData[4];
    CheckPayload(payload.data(), payload.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize == 0)
        return 0;
    // The captures see every line; nothing reaches the console.
    static const bool s_quiet = (spdlog::default_logger()->sinks().clear(), true);
    (void)s_quiet;
    constexpr char kFileStart[] = "TES4";
    if (aSize >= kRecordHeaderSize && std::memcmp(aData, kFileStart, 4) == 0)
        CheckFile(aData, aSize);
    else if (aData[0] & 1)
        CheckCompressed(aData, aSize);
    else
        CheckPayload(aData + 1, aSize - 1);
    return 0;
}
