#pragma once

// Writes plugin files byte by byte: little-endian values, chunks (an "XXXX" size
// extension goes before any chunk over 65535 bytes), records (zlib-compressed when
// flagged) and groups whose sizes are patched in when they close. It shares no code
// with the loader, so the sample data checks the loader against an independent
// writer. Not thread-safe; one writer per file being built.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace SampleData
{
// Four ASCII letters as the little-endian value they form in file order.
constexpr uint32_t MakeTypeCode(const char (&aCode)[5]) noexcept
{
    return uint32_t(uint8_t(aCode[0])) | uint32_t(uint8_t(aCode[1])) << 8 | uint32_t(uint8_t(aCode[2])) << 16 |
           uint32_t(uint8_t(aCode[3])) << 24;
}

constexpr size_t kGroupHeaderSize = 24;
constexpr size_t kRecordHeaderSize = 24;
constexpr size_t kMaxChunkDataSize = 0xFFFF;
constexpr uint32_t kCompressedFlag = 0x00040000;

class ByteWriter
{
public:
    void WriteU8(uint8_t aValue) { m_bytes.push_back(aValue); }
    void WriteU16(uint16_t aValue);
    void WriteI16(int16_t aValue) { WriteU16(uint16_t(aValue)); }
    void WriteU32(uint32_t aValue);
    void WriteI32(int32_t aValue) { WriteU32(uint32_t(aValue)); }
    void WriteFloat(float aValue);
    void WriteBytes(std::span<const uint8_t> aBytes) { m_bytes.insert(m_bytes.end(), aBytes.begin(), aBytes.end()); }
    // The text, then a zero byte.
    void WriteZString(std::string_view aText);
    // A 16-bit length, then the text without a terminator.
    void WriteSizedString(std::string_view aText);
    // Overwrites four bytes already written.
    void PatchU32(size_t aOffset, uint32_t aValue);

    size_t GetSize() const noexcept { return m_bytes.size(); }
    std::span<const uint8_t> GetBytes() const noexcept { return m_bytes; }
    std::vector<uint8_t> TakeBytes() noexcept { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// The payload of one record: its chunks in order.
class RecordData
{
public:
    void AddChunk(uint32_t aId, std::span<const uint8_t> aData);
    void AddChunk(uint32_t aId, const ByteWriter& aData) { AddChunk(aId, aData.GetBytes()); }
    void AddEmptyChunk(uint32_t aId) { AddChunk(aId, std::span<const uint8_t>()); }
    void AddZString(uint32_t aId, std::string_view aText);
    void AddU32(uint32_t aId, uint32_t aValue);
    void AddFloat(uint32_t aId, float aValue);

    std::span<const uint8_t> GetBytes() const noexcept { return m_bytes.GetBytes(); }

private:
    ByteWriter m_bytes;
};

// A compressed record's payload as the file stores it: the 32-bit size of aPayload,
// then a zlib stream of it. Empty, after an error line, when compression fails.
std::vector<uint8_t> CompressPayload(std::span<const uint8_t> aPayload);

enum class GroupType : int32_t
{
    kTopLevel = 0,
    kWorldChildren = 1,
    kInteriorCellBlock = 2,
    kInteriorCellSubBlock = 3,
    kExteriorCellBlock = 4,
    kExteriorCellSubBlock = 5,
    kCellChildren = 6,
    kCellPersistentChildren = 8,
    kCellTemporaryChildren = 9,
};

// A sequence of groups and records. A compression failure is remembered and
// reported by IsGood(); the bytes are then unusable.
class PluginWriter
{
public:
    void BeginGroup(uint32_t aLabel, GroupType aType);
    // Closes the innermost open group and writes its total size.
    void EndGroup();
    // With kCompressedFlag in aFlags the payload is stored as its 32-bit size and a zlib stream.
    void WriteRecord(uint32_t aType, uint32_t aFlags, uint32_t aFormId, const RecordData& aData);
    // A payload already in the form the file stores it (see CompressPayload).
    void WriteStoredRecord(uint32_t aType, uint32_t aFlags, uint32_t aFormId, std::span<const uint8_t> aStored);

    // Records and groups written so far.
    uint32_t GetUnitCount() const noexcept { return m_unitCount; }
    bool IsGood() const noexcept { return m_isGood && m_openGroups.empty(); }
    std::vector<uint8_t> TakeBytes() noexcept { return m_bytes.TakeBytes(); }

private:
    ByteWriter m_bytes;
    std::vector<size_t> m_openGroups;
    uint32_t m_unitCount = 0;
    bool m_isGood = true;
};
} // namespace SampleData
