#include <es_loader/Record.h>

#include <es_loader/FormId.h>

#include <spdlog/spdlog.h>
#include <zlib.h>

#include <cstring>

namespace
{
// The inflated payload of a compressed record, zero where zlib wrote nothing.
// Empty when the payload is too short to carry its size, declares an absurd size,
// or its storage cannot be had; the walk then has nothing to visit.
Kestrel::Buffer Inflate(Kestrel::Buffer::Reader& aPayload)
{
    uint32_t inflatedSize = 0;
    if (!aPayload.ReadBytes(reinterpret_cast<uint8_t*>(&inflatedSize), sizeof(inflatedSize)) || inflatedSize == 0)
        return {};
    if (inflatedSize > kMaxDecompressedSize)
    {
        spdlog::error("Compressed record declares {} bytes, more than the limit of {}.", inflatedSize,
                      kMaxDecompressedSize);
        return {};
    }

    Kestrel::Buffer inflated(inflatedSize);
    if (inflated.GetSize() != inflatedSize)
    {
        spdlog::error("No memory for {} bytes of a compressed record.", inflatedSize);
        return {};
    }
    std::memset(inflated.GetWriteData(), 0, inflated.GetSize());

    z_stream stream{};
    stream.next_in = aPayload.GetDataAtPosition();
    stream.avail_in = uInt(aPayload.GetBytesLeft());
    stream.next_out = inflated.GetWriteData();
    stream.avail_out = uInt(inflated.GetSize());

    // A failed initialisation leaves no state, so inflate reports it as a stream error.
    inflateInit_(&stream, ZLIB_VERSION, int(sizeof(stream)));
    if (const int result = inflate(&stream, Z_NO_FLUSH); result < 0)
        spdlog::error("Failed to decompress chunk of data (inflate): {}.", result);
    if (const int result = inflateEnd(&stream); result < 0)
        spdlog::error("Failed to decompress chunk of data: {}", result);
    return inflated;
}
} // namespace

void Record::CopyRecordData(const Record& aRhs) noexcept
{
    m_type = aRhs.m_type;
    m_dataSize = aRhs.m_dataSize;
    m_flags = aRhs.m_flags;
    m_formId = aRhs.m_formId;
    m_versionControl = aRhs.m_versionControl;
    m_formVersion = aRhs.m_formVersion;
    m_unknown = aRhs.m_unknown;
}

void Record::SetFormIdPrefix(uint32_t aPrefix) noexcept
{
    m_formId = (m_formId & kFormIdObjectMask) + aPrefix;
}

void Record::IterateChunks(const ChunkCallback& aCallback) const
{
    // The payload directly follows this header; the caller guarantees it is inside its buffer.
    Kestrel::Buffer payload(reinterpret_cast<const uint8_t*>(this) + kRecordHeaderSize, m_dataSize);
    Kestrel::Buffer inflated;
    Kestrel::Buffer::Reader reader(&payload);
    if (m_flags & kCompressed)
    {
        inflated = Inflate(reader);
        reader = Kestrel::Buffer::Reader(&inflated);
    }

    // Set by "XXXX" and used by every later chunk whose own size is 0.
    uint32_t extendedSize = 0;
    while (reader.GetBytesLeft() >= kChunkHeaderSize)
    {
        uint32_t id = 0;
        uint16_t size = 0;
        reader.ReadBytes(reinterpret_cast<uint8_t*>(&id), sizeof(id));
        reader.ReadBytes(reinterpret_cast<uint8_t*>(&size), sizeof(size));

        const ChunkId chunkId = ChunkId(id);
        const uint32_t dataSize = size != 0 ? size : extendedSize;
        Kestrel::Buffer::Reader chunkReader = reader;
        if (chunkId == ChunkId::XXXX)
        {
            Kestrel::Buffer::Reader sizeReader = reader;
            sizeReader.ReadBytes(reinterpret_cast<uint8_t*>(&extendedSize), sizeof(extendedSize));
        }

        reader.Advance(dataSize);
        aCallback(chunkId, chunkReader);
    }
}

void Record::DiscoverChunks() const
{
    IterateChunks([](ChunkId, Kestrel::Buffer::Reader&) {});
}
