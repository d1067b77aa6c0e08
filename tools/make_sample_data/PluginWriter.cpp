/*
 * Encodes plugin data as bytes in three layers: ByteWriter for plain values, RecordData for the
 * chunks of one record, and PluginWriter for the headers of records and groups around them. A
 * record's payload is complete before its header is written, so its size is known at once. A
 * group's size is not, so BeginGroup writes 0 and remembers the offset on a stack, and EndGroup
 * patches it. Failures set a flag that the caller reads through IsGood before using the bytes.
 */
#include "PluginWriter.h"

#include <zlib.h>

#include <bit>
#include <spdlog/spdlog.h>

namespace SampleData
{
namespace
{
constexpr uint32_t kGroupCode = MakeTypeCode("GRUP");
constexpr uint32_t kSizeExtensionId = MakeTypeCode("XXXX");
// The form version of records saved by the current editor.
constexpr uint16_t kFormVersion = 44;
} // namespace

void ByteWriter::WriteU16(uint16_t aValue)
{
    m_bytes.push_back(uint8_t(aValue));
    m_bytes.push_back(uint8_t(aValue >> 8));
}

void ByteWriter::WriteU32(uint32_t aValue)
{
    WriteU16(uint16_t(aValue));
    WriteU16(uint16_t(aValue >> 16));
}

void ByteWriter::WriteFloat(float aValue)
{
    // Keeps the exact bit pattern: 1.0f is 0x3F800000 and is written as 00 00 80 3F.
    WriteU32(std::bit_cast<uint32_t>(aValue));
}

void ByteWriter::WriteZString(std::string_view aText)
{
    WriteBytes({reinterpret_cast<const uint8_t*>(aText.data()), aText.size()});
    WriteU8(0);
}

void ByteWriter::WriteSizedString(std::string_view aText)
{
    WriteU16(uint16_t(aText.size()));
    WriteBytes({reinterpret_cast<const uint8_t*>(aText.data()), aText.size()});
}

void ByteWriter::PatchU32(size_t aOffset, uint32_t aValue)
{
    // All four bytes must already exist; the offset is not checked.
    for (size_t i = 0; i < sizeof(aValue); ++i)
        m_bytes[aOffset + i] = uint8_t(aValue >> (8 * i));
}

void RecordData::AddChunk(uint32_t aId, std::span<const uint8_t> aData)
{
    uint16_t sizeField = uint16_t(aData.size());
    if (aData.size() > kMaxChunkDataSize)
    {
        // The real size travels in the extension; the chunk's own field stays 0.
        m_bytes.WriteU32(kSizeExtensionId);
        // A chunk of 70000 bytes becomes XXXX, 4, 70000, then its own id, a size of 0 and the
        // data. One of exactly 65535 bytes still fits the plain field.
        m_bytes.WriteU16(sizeof(uint32_t));
        m_bytes.WriteU32(uint32_t(aData.size()));
        sizeField = 0;
    }
    m_bytes.WriteU32(aId);
    m_bytes.WriteU16(sizeField);
    m_bytes.WriteBytes(aData);
}

void RecordData::AddZString(uint32_t aId, std::string_view aText)
{
    ByteWriter data;
    data.WriteZString(aText);
    AddChunk(aId, data);
}

void RecordData::AddU32(uint32_t aId, uint32_t aValue)
{
    ByteWriter data;
    data.WriteU32(aValue);
    AddChunk(aId, data);
}

void RecordData::AddFloat(uint32_t aId, float aValue)
{
    ByteWriter data;
    data.WriteFloat(aValue);
    AddChunk(aId, data);
}

void PluginWriter::BeginGroup(uint32_t aLabel, GroupType aType)
{
    // The offset is taken before the header, so the patched size includes the header's 24 bytes;
    // an empty group has size 24.
    m_openGroups.push_back(m_bytes.GetSize());
    m_bytes.WriteU32(kGroupCode);
    m_bytes.WriteU32(0); // patched by EndGroup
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
    // The size field follows the four-byte group code.
    m_bytes.PatchU32(start + sizeof(uint32_t), uint32_t(m_bytes.GetSize() - start));
}

std::vector<uint8_t> CompressPayload(std::span<const uint8_t> aPayload)
{
    // compressBound gives the worst case, so the output always has room. compress2 reads
    // compressedSize as the capacity and overwrites it with the real length, which the resize
    // below relies on.
    uLongf compressedSize = compressBound(uLong(aPayload.size()));
    std::vector<uint8_t> compressed(sizeof(uint32_t) + compressedSize);
    const int result = compress2(compressed.data() + sizeof(uint32_t), &compressedSize, aPayload.data(),
                                 uLong(aPayload.size()), Z_DEFAULT_COMPRESSION);
    if (result != Z_OK)
    {
        spdlog::error("Failed to compress a record: {}", result);
        return {};
    }
    compressed.resize(sizeof(uint32_t) + compressedSize);
    const uint32_t decompressedSize = uint32_t(aPayload.size());
    for (size_t i = 0; i < sizeof(decompressedSize); ++i)
        compressed[i] = uint8_t(decompressedSize >> (8 * i));
    return compressed;
}

void PluginWriter::WriteRecord(uint32_t aType, uint32_t aFlags, uint32_t aFormId, const RecordData& aData)
{
    if (!(aFlags & kCompressedFlag))
    {
        WriteStoredRecord(aType, aFlags, aFormId, aData.GetBytes());
        return;
    }
    const std::vector<uint8_t> compressed = CompressPayload(aData.GetBytes());
    // Even an empty payload compresses to more than nothing, because the size prefix alone takes
    // four bytes. An empty result therefore always means failure.
    if (compressed.empty())
    {
        m_isGood = false;
        return;
    }
    WriteStoredRecord(aType, aFlags, aFormId, compressed);
}

void PluginWriter::WriteStoredRecord(uint32_t aType, uint32_t aFlags, uint32_t aFormId,
                                     std::span<const uint8_t> aStored)
{
    m_bytes.WriteU32(aType);
    // Unlike a group's size, this one leaves out the 24 header bytes, and for a compressed record
    // it counts the stored bytes, size prefix included.
    m_bytes.WriteU32(uint32_t(aStored.size()));
    m_bytes.WriteU32(aFlags);
    m_bytes.WriteU32(aFormId);
    m_bytes.WriteU32(0); // version control
    m_bytes.WriteU16(kFormVersion);
    m_bytes.WriteU16(0);
    m_bytes.WriteBytes(aStored);
    ++m_unitCount;
}
} // namespace SampleData
