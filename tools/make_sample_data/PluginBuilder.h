#pragma once

// One plugin file being built: a body of groups and records, then the header record
// that opens the file (masters, unit count, overridden placed objects). Callers
// work in load-order form ids; the builder stores them file-locally, the top byte
// an index into the file's own master list. One builder per file; not thread-safe.

#include <plugin_writer/PluginWriter.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace SampleData
{
using PluginWriting::ByteWriter;
using PluginWriting::CompressPayload;
using PluginWriting::PluginWriter;
using PluginWriting::RecordData;
using PluginWriting::Format::GroupType;
using PluginWriting::Format::kCompressedFlag;
using PluginWriting::Format::MakeFourCC;

inline constexpr uint32_t kObjectMask = 0x00FFFFFF;

// The game's editor numbers a file's new records densely from here.
inline constexpr uint32_t kFirstEditorObject = 0x000800;

struct FileSpec
{
    std::string_view m_name;
    std::vector<std::string_view> m_masters;
    uint32_t m_headerFlags;
    uint32_t m_firstObject; // the object index of the file's first new record
};

// A light file's name ends in 'l'.
bool IsLightFile(std::string_view aName);

// The load-order prefix of each file of a load order, counted as a loader counts
// them: standard files and light files apart.
std::map<std::string_view, uint32_t> ComputePrefixes(std::span<const FileSpec> aFiles);

class PluginBuilder
{
public:
    // aPrefixes holds the load-order prefix of this file and of each of its masters.
    PluginBuilder(const FileSpec& aFile, const std::map<std::string_view, uint32_t>& aPrefixes);

    // A new record of this file; after the last free id, an error and a bad file.
    uint32_t NewId();
    bool IsOwn(uint32_t aId) const;
    // The file-local form of aId; an id of a file that is no master makes the file bad.
    uint32_t Stored(uint32_t aId);
    void Record(uint32_t aType, uint32_t aId, const RecordData& aData, uint32_t aFlags = 0);
    // A record whose payload is already in stored form (compressed when aFlags says so);
    // an empty aStored (a failed compression) makes the file bad.
    void StoredRecord(uint32_t aType, uint32_t aId, std::span<const uint8_t> aStored, uint32_t aFlags);

    PluginWriter& Body() { return m_body; }
    // Records written, the header record included once Finish has run.
    size_t GetRecordCount() const { return m_recordCount; }

    // The header record, then the body; empty after any error.
    std::optional<std::vector<uint8_t>> Finish();

private:
    const FileSpec& m_file;
    uint32_t m_ownPrefix;
    bool m_isLight;
    uint32_t m_nextObject;
    uint32_t m_objectEnd;
    std::vector<uint32_t> m_masterPrefixes;
    std::vector<uint32_t> m_overriddenPlacements;
    PluginWriter m_body;
    size_t m_recordCount = 0;
    bool m_isGood = true;
};

// Opens a group for its lifetime.
class GroupScope
{
public:
    GroupScope(PluginBuilder& aBuilder, uint32_t aLabel, GroupType aType);
    // A top-level group, labelled with the type of the records it holds.
    GroupScope(PluginBuilder& aBuilder, uint32_t aType);
    ~GroupScope();

    GroupScope(const GroupScope&) = delete;
    GroupScope& operator=(const GroupScope&) = delete;

private:
    PluginWriter& m_writer;
};
} // namespace SampleData
