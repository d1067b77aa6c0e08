/*
 * Appends group, record and chunk headers to one growing byte buffer and goes back to fill in a
 * size once the content behind it is known. Bodies run between the header and the patch, so
 * whatever they write through the same writer becomes the content. Offsets of open groups wait on
 * a stack, while a record keeps its own in local variables. A failure does not stop the writing;
 * it clears a flag that later writes leave cleared.
 */
#include <plugin_writer/PluginWriter.h>

#include <spdlog/spdlog.h>

namespace PluginWriting
{
namespace
{
using namespace Format;

// The one place a chunk is laid out, for records written in place and apart.
void WriteChunk(ByteWriter& aBytes, uint32_t aId, std::span<const uint8_t> aData)
{
    // For 70000 bytes this cast wraps to 4464, so the value only stands when the branch below is
    // not taken.
    uint16_t sizeField = uint16_t(aData.size());
    if (aData.size() > kMaxChunkDataSize)
    {
        // The real size travels in the extension; the chunk's own field stays 0.
        aBytes.WriteU32(kSizeExtensionCode);
        aBytes.WriteU16(sizeof(uint32_t));
        aBytes.WriteU32(uint32_t(aData.size()));
        sizeField = 0;
    }
    aBytes.WriteU32(aId);
    aBytes.WriteU16(sizeField);
    aBytes.WriteBytes(aData);
}
} // namespace

void RecordData::AddChunk(uint32_t aId, std::span<const uint8_t> aData)
{
    WriteChunk(m_bytes, aId, aData);
}

size_t PluginWriter::Group(const Body& aBody, uint32_t aLabel, GroupType aType)
{
    const size_t start = Position();
    BeginGroup(aLabel, aType);
    aBody();
    EndGroup();
    return start;
}

void PluginWriter::BeginGroup(uint32_t aLabel, GroupType aType)
{
    m_openGroups.push_back(Position());
    m_bytes.WriteU32(kGroupCode);
    m_bytes.WriteU32(0); // the total size, patched by EndGroup
    m_bytes.WriteU32(aLabel);
    m_bytes.WriteI32(int32_t(aType));
    m_bytes.WriteU32(0); // time stamp and version control
    m_bytes.WriteU32(0);
    ++m_unitCount;
}

void PluginWriter::EndGroup()
{
    if (m_openGroups.empty())
    {
        spdlog::error("A group was closed that was never opened.");
        m_isGood = false;
        return;
    }
    const size_t start = m_openGroups.back();
    m_openGroups.pop_back();
    // Unlike a record's size, a group's includes its own header: an empty group is patched to 24.
    m_bytes.PatchU32(start + kSizeFieldOffset, uint32_t(Position() - start));
}

size_t PluginWriter::Record(uint32_t aType, uint32_t aFormId, const Body& aBody, uint32_t aFlags)
{
    const size_t start = RecordHeader(aType, 0, aFlags, aFormId, 0, m_formVersion);
    ++m_unitCount;
    const size_t payloadStart = Position();
    aBody();
    if (aFlags & kCompressedFlag)
    {
        // The span looks into the writer's own buffer, so the compressed copy must exist before
        // Truncate drops the plain bytes.
        const std::span<const uint8_t> written = m_bytes.GetBytes().subspan(payloadStart);
        const Bytes stored = CompressPayload(written);
        // After a failed compression the record stays in the file with size 0.
        m_isGood = m_isGood && !stored.empty();
        m_bytes.Truncate(payloadStart);
        Raw(stored);
    }
    // Counted from behind the header and after any compression: one chunk with 4 data bytes gives
    // 10, not 34.
    m_bytes.PatchU32(start + kSizeFieldOffset, uint32_t(Position() - payloadStart));
    return start;
}

size_t PluginWriter::StoredRecord(uint32_t aType, uint32_t aFormId, std::span<const uint8_t> aStored, uint32_t aFlags)
{
    m_isGood = m_isGood && !aStored.empty();
    // The size is known up front, so nothing is patched; kCompressedFlag in aFlags is only written
    // here and compresses nothing.
    const size_t start = RecordHeader(aType, uint32_t(aStored.size()), aFlags, aFormId, 0, m_formVersion);
    Raw(aStored);
    ++m_unitCount;
    return start;
}

void PluginWriter::Chunk(uint32_t aId, std::span<const uint8_t> aData)
{
    WriteChunk(m_bytes, aId, aData);
}

void PluginWriter::Chunk(const char (&aId)[5], uint16_t aDeclaredSize, std::span<const uint8_t> aData)
{
    Raw(ChunkHeader(aId, aDeclaredSize));
    Raw(aData);
}

size_t PluginWriter::RecordHeader(uint32_t aType, uint32_t aDataSize, uint32_t aFlags, uint32_t aFormId,
                                  uint32_t aVersionControl, uint16_t aFormVersion, uint16_t aUnknown)
{
    const size_t start = Position();
    m_bytes.WriteU32(aType);
    m_bytes.WriteU32(aDataSize);
    m_bytes.WriteU32(aFlags);
    m_bytes.WriteU32(aFormId);
    m_bytes.WriteU32(aVersionControl);
    m_bytes.WriteU16(aFormVersion);
    m_bytes.WriteU16(aUnknown);
    return start;
}

Kestrel::Buffer PluginWriter::Finish() const
{
    const std::span<const uint8_t> bytes = m_bytes.GetBytes();
    return Kestrel::Buffer(bytes.data(), bytes.size());
}
} // namespace PluginWriting
