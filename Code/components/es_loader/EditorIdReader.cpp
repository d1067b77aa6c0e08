#include <es_loader/EditorIdReader.h>

#include <zlib.h>

#include <cstring>

namespace
{
constexpr size_t kSizeBytes = sizeof(uint32_t);

// The first chunk's header of aPayload (at least a header long), and whether it is an EDID.
bool IsEditorIdChunk(const uint8_t* aPayload, uint16_t& aSize) noexcept
{
    uint32_t type = 0;
    std::memcpy(&type, aPayload, sizeof(type));
    std::memcpy(&aSize, aPayload + sizeof(type), sizeof(aSize));
    return ChunkId(type) == ChunkId::EDID;
}
} // namespace

std::string_view EditorIdText(std::span<const uint8_t> aData) noexcept
{
    const auto* text = reinterpret_cast<const char*>(aData.data());
    const void* end = std::memchr(text, 0, aData.size());
    return {text, end ? size_t(static_cast<const char*>(end) - text) : aData.size()};
}

// One zlib stream, reset for each record: a record's editor id is in the first bytes of
// its inflated payload.
struct EditorIdReader::Stream
{
    Stream() noexcept { m_ready = inflateInit(&m_stream) == Z_OK; }
    ~Stream()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    z_stream m_stream{};
    bool m_ready = false;
};

EditorIdReader::EditorIdReader() = default;
EditorIdReader::~EditorIdReader() = default;

std::optional<std::string_view> EditorIdReader::Read(const Record& aHeader, std::span<const uint8_t> aPayload)
{
    const std::span<const uint8_t> stored = aPayload;
    // By value: a reference to a member of the packed Record may be misaligned.
    const uint32_t flags = aHeader.m_flags;
    if (!(flags & Record::kCompressed))
    {
        uint16_t size = 0;
        if (stored.size() < kChunkHeaderSize || !IsEditorIdChunk(stored.data(), size) ||
            size > stored.size() - kChunkHeaderSize)
            return std::nullopt;
        return EditorIdText(stored.subspan(kChunkHeaderSize, size));
    }

    // Inflated as far as the first chunk's header, then, for an EDID, its data.
    if (stored.size() < kSizeBytes)
        return std::nullopt;
    uint32_t declared = 0;
    std::memcpy(&declared, stored.data(), sizeof(declared));
    if (!m_stream)
        m_stream = std::make_unique<Stream>();
    if (!m_stream->m_ready || inflateReset(&m_stream->m_stream) != Z_OK)
        return std::nullopt;
    z_stream& stream = m_stream->m_stream;
    stream.next_in = const_cast<Bytef*>(stored.data() + kSizeBytes);
    stream.avail_in = uInt(stored.size() - kSizeBytes);
    const auto inflateTo = [&](size_t aSize) {
        if (m_inflated.size() < aSize)
            m_inflated.resize(aSize);
        const size_t had = stream.total_out;
        stream.next_out = m_inflated.data() + had;
        stream.avail_out = uInt(aSize - had);
        while (stream.avail_out > 0)
        {
            const int result = inflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END)
                return false;
            if (result == Z_STREAM_END)
                break;
        }
        return stream.avail_out == 0;
    };
    uint16_t size = 0;
    if (declared < kChunkHeaderSize || !inflateTo(kChunkHeaderSize) || !IsEditorIdChunk(m_inflated.data(), size) ||
        size > declared - kChunkHeaderSize || !inflateTo(kChunkHeaderSize + size))
        return std::nullopt;
    return EditorIdText(std::span<const uint8_t>(m_inflated.data() + kChunkHeaderSize, size));
}
