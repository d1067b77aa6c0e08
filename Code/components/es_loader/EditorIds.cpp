#include <es_loader/EditorIds.h>

#include <es_loader/FileNames.h>

#include <zlib.h>

#include <algorithm>
#include <bit>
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

// FNV-1a over the folded bytes: editor ids are short, and any hash of them does.
uint64_t FoldedHash(std::string_view aText) noexcept
{
    constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
    constexpr uint64_t kPrime = 0x100000001B3ull;
    uint64_t hash = kOffsetBasis;
    for (const char letter : aText)
        hash = (hash ^ uint8_t(FoldAsciiLetter(letter))) * kPrime;
    return hash;
}

bool EqualFolded(std::string_view aLeft, std::string_view aRight) noexcept
{
    return aLeft.size() == aRight.size() &&
           std::equal(aLeft.begin(), aLeft.end(), aRight.begin(),
                      [](char aA, char aB) { return FoldAsciiLetter(aA) == FoldAsciiLetter(aB); });
}
} // namespace

EditorIdIndex::EditorIdIndex(RecordReader& aReader)
{
    const RecordCollection& collection = aReader.GetCollection();
    struct Kept
    {
        uint32_t m_definition;
        uint32_t m_formId;
    };
    Kestrel::Vector<Kept> kept;
    kept.reserve(collection.m_allRecords.size());
    for (const auto& [formId, record] : collection.m_allRecords)
    {
        if (record.m_definition != kNoDefinition)
            kept.push_back({record.m_definition, formId});
    }
    // In the order read, so that a later match replaces an earlier one; ReadEach visits
    // them in that order too.
    std::sort(kept.begin(), kept.end(),
              [](const Kept& aLeft, const Kept& aRight) { return aLeft.m_definition < aRight.m_definition; });
    Kestrel::Vector<uint32_t> definitions(kept.size());
    std::transform(kept.begin(), kept.end(), definitions.begin(), [](const Kept& aKept) { return aKept.m_definition; });

    // Twice as many slots as records, at least: probes stay short.
    m_table.assign(std::bit_ceil(std::max<size_t>(2 * kept.size(), 16)), kEmpty);
    m_entries.reserve(kept.size());
    size_t next = 0;
    EditorIdReader editorIds;
    aReader.ReadEachStored(definitions, [&](const StoredRecord& aRecord) {
        const uint32_t formId = kept[next++].m_formId;
        if (const std::optional<std::string_view> editorId = editorIds.Read(aRecord))
            Add(*editorId, formId);
    });
}

std::optional<uint32_t> EditorIdIndex::Find(std::string_view aEditorId) const noexcept
{
    const uint32_t entry = m_table[Slot(aEditorId, FoldedHash(aEditorId))];
    if (entry == kEmpty)
        return std::nullopt;
    return m_entries[entry].m_formId;
}

size_t EditorIdIndex::Slot(std::string_view aEditorId, uint64_t aHash) const noexcept
{
    const size_t mask = m_table.size() - 1;
    for (size_t slot = size_t(aHash) & mask;; slot = (slot + 1) & mask)
    {
        const uint32_t entry = m_table[slot];
        if (entry == kEmpty || EqualFolded(GetEditorId(entry), aEditorId))
            return slot;
    }
}

void EditorIdIndex::Add(std::string_view aEditorId, uint32_t aFormId)
{
    const size_t slot = Slot(aEditorId, FoldedHash(aEditorId));
    const Entry entry{m_text.size(), uint32_t(aEditorId.size()), aFormId};
    m_text.insert(m_text.end(), aEditorId.begin(), aEditorId.end());
    if (m_table[slot] != kEmpty)
    {
        // The later record wins, with its own spelling.
        m_entries[m_table[slot]] = entry;
        return;
    }
    m_table[slot] = uint32_t(m_entries.size());
    m_entries.push_back(entry);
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

std::optional<std::string_view> EditorIdReader::Read(const StoredRecord& aRecord)
{
    if (aRecord.m_result != ReadResult::kRead)
        return std::nullopt;
    const std::span<const uint8_t> stored = aRecord.m_payload;
    if (!(aRecord.m_header.m_flags & Record::kCompressed))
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
