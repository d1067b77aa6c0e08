#pragma once

// Writes plugin files with calls that read like the format: groups around records,
// records around chunks, each unit's size filled in when it closes, a compressed
// record's payload deflated then, and an "XXXX" size extension in front of any chunk
// over 65535 bytes. Raw headers, chunks with a declared size and raw bytes write
// malformed input on purpose. One writer per file being built; not thread-safe.
//
//   PluginWriter file;
//   file.Record("TES4", 0, [&] { file.Chunk("MAST", Z("Alpha.esm")); file.Chunk("DATA", U64(0)); });
//   file.Group([&] { file.Record("NPC_", 0x01000D62, [&] { file.Chunk("EDID", Z("Faendal")); }); }, "NPC_");
//   file.CompressedRecord("CONT", 0x01000123, [&] { file.Chunk("CNTO", Cat({U32(0xF), U32(7)})); });
//   Kestrel::Buffer bytes = file.Finish();

#include <plugin_writer/Bytes.h>
#include <plugin_writer/Format.h>

#include <Kestrel/Buffer.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace PluginWriting
{
// The chunks of one record, built apart from the file it goes into.
class RecordData
{
public:
    void AddChunk(uint32_t aId, std::span<const uint8_t> aData);
    void AddChunk(uint32_t aId, const ByteWriter& aData) { AddChunk(aId, aData.GetBytes()); }
    void AddEmptyChunk(uint32_t aId) { AddChunk(aId, std::span<const uint8_t>()); }
    void AddZString(uint32_t aId, std::string_view aText) { AddChunk(aId, Z(aText)); }
    void AddU32(uint32_t aId, uint32_t aValue) { AddChunk(aId, U32(aValue)); }
    void AddFloat(uint32_t aId, float aValue) { AddChunk(aId, F32(aValue)); }

    std::span<const uint8_t> GetBytes() const noexcept { return m_bytes.GetBytes(); }

private:
    ByteWriter m_bytes;
};

class PluginWriter
{
public:
    using Body = std::function<void()>;

    // aFormVersion goes into every record header the writer fills in itself.
    explicit PluginWriter(uint16_t aFormVersion = 0) : m_formVersion(aFormVersion) {}
    PluginWriter(const PluginWriter&) = delete;
    PluginWriter& operator=(const PluginWriter&) = delete;
    PluginWriter(PluginWriter&&) = default;
    PluginWriter& operator=(PluginWriter&&) = default;

    // Offset of the next byte to be written.
    size_t Position() const noexcept { return m_bytes.GetSize(); }

    // A group around whatever aBody writes. Returns the header's offset.
    size_t Group(const Body& aBody, uint32_t aLabel = 0, Format::GroupType aType = Format::GroupType::kTopLevel);
    // A top-level group, labelled with the type code of the records it holds.
    size_t Group(const Body& aBody, const char (&aLabel)[5]) { return Group(aBody, Format::MakeFourCC(aLabel)); }
    void BeginGroup(uint32_t aLabel, Format::GroupType aType);
    // Closes the innermost open group; with none open, an error line and a bad writer.
    void EndGroup();

    // A record whose payload is whatever aBody writes, compressed when aFlags has
    // Format::kCompressedFlag. Returns the header's offset.
    size_t Record(uint32_t aType, uint32_t aFormId, const Body& aBody, uint32_t aFlags = 0);
    size_t Record(const char (&aType)[5], uint32_t aFormId, const Body& aBody, uint32_t aFlags = 0)
    {
        return Record(Format::MakeFourCC(aType), aFormId, aBody, aFlags);
    }
    size_t CompressedRecord(const char (&aType)[5], uint32_t aFormId, const Body& aBody, uint32_t aFlags = 0)
    {
        return Record(aType, aFormId, aBody, aFlags | Format::kCompressedFlag);
    }
    // A record whose payload aStored is already in the form the file stores it
    // (see CompressPayload); an empty aStored, a failed compression, makes the writer bad.
    size_t StoredRecord(uint32_t aType, uint32_t aFormId, std::span<const uint8_t> aStored, uint32_t aFlags);

    // A chunk with its real size; data above 0xFFFF bytes is announced by an "XXXX"
    // chunk and the chunk's own size is 0, as the game writes it.
    void Chunk(uint32_t aId, std::span<const uint8_t> aData);
    void Chunk(const char (&aId)[5], std::span<const uint8_t> aData) { Chunk(Format::MakeFourCC(aId), aData); }
    // A chunk whose 2-byte size says aDeclaredSize, whatever aData holds.
    void Chunk(const char (&aId)[5], uint16_t aDeclaredSize, std::span<const uint8_t> aData);

    // A record header with exactly these fields, nothing checked and nothing counted.
    size_t RecordHeader(uint32_t aType, uint32_t aDataSize, uint32_t aFlags, uint32_t aFormId,
                        uint32_t aVersionControl = 0, uint16_t aFormVersion = 0, uint16_t aUnknown = 0);
    size_t RecordHeader(const char (&aType)[5], uint32_t aDataSize, uint32_t aFlags, uint32_t aFormId,
                        uint32_t aVersionControl = 0, uint16_t aFormVersion = 0, uint16_t aUnknown = 0)
    {
        return RecordHeader(Format::MakeFourCC(aType), aDataSize, aFlags, aFormId, aVersionControl, aFormVersion,
                            aUnknown);
    }
    void Raw(std::span<const uint8_t> aBytes) { m_bytes.WriteBytes(aBytes); }

    // Records and groups written so far.
    uint32_t GetUnitCount() const noexcept { return m_unitCount; }
    // False after a failed compression, an unbalanced group, or while a group is open.
    bool IsGood() const noexcept { return m_isGood && m_openGroups.empty(); }
    // A copy of exactly the bytes written so far.
    Kestrel::Buffer Finish() const;
    Bytes TakeBytes() noexcept { return m_bytes.TakeBytes(); }

private:
    ByteWriter m_bytes;
    std::vector<size_t> m_openGroups;
    uint16_t m_formVersion;
    uint32_t m_unitCount = 0;
    bool m_isGood = true;
};
} // namespace PluginWriting
