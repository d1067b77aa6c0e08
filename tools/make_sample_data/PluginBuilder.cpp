/*
 * Assembles one plugin file from records that are given with load-order form ids. ComputePrefixes
 * gives each file its id range first; a builder then hands out new ids, rewrites ids as indices
 * into the file's own master list and appends records to a body that GroupScope divides into
 * groups. Finish has to come last, because the header it puts in front needs the unit count, next
 * free index and overridden ids of the complete body. An error along the way sets a flag rather
 * than stopping the work, and Finish then returns no bytes.
 */
#include "PluginBuilder.h"

#include "TypeCodes.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

namespace SampleData
{
namespace
{
// A light file has only 12 bits of object index.
constexpr uint32_t kObjectEnd = 0x1000000;
constexpr uint32_t kLightObjectEnd = 0x1000;

constexpr uint32_t kStandardPrefixShift = 24;
constexpr uint32_t kLightPrefixBase = 0xFE000000;
constexpr uint32_t kLightPrefixShift = 12;
constexpr uint32_t kLightObjectMask = 0x00000FFF;
constexpr uint32_t kTopByteMask = 0xFF000000;

constexpr float kHeaderVersion = 1.71f;
// The form version of records saved by the current editor.
constexpr uint16_t kFormVersion = 44;
} // namespace

bool IsLightFile(std::string_view aName)
{
    // The test is case-sensitive and reads the last character only; an empty name counts as
    // standard.
    return aName.ends_with('l');
}

std::map<std::string_view, uint32_t> ComputePrefixes(std::span<const FileSpec> aFiles)
{
    std::map<std::string_view, uint32_t> prefixes;
    uint32_t standardIndex = 0;
    uint32_t lightIndex = 0;
    for (const FileSpec& file : aFiles)
    {
        // The two counts advance apart. A standard file that follows five standard files and a
        // light one gets 0x05000000; the first light file gets 0xFE000000 and the second
        // 0xFE001000.
        prefixes[file.m_name] = IsLightFile(file.m_name) ? kLightPrefixBase + (lightIndex++ << kLightPrefixShift)
                                                         : standardIndex++ << kStandardPrefixShift;
    }
    return prefixes;
}

// The builder keeps a reference to aFile, so the spec must outlive it. A file or master missing
// from aPrefixes makes at() throw. m_objectEnd reads m_isLight, which must therefore stay declared
// before it.
PluginBuilder::PluginBuilder(const FileSpec& aFile, const std::map<std::string_view, uint32_t>& aPrefixes)
    : m_file(aFile)
    , m_ownPrefix(aPrefixes.at(aFile.m_name))
    , m_isLight(IsLightFile(aFile.m_name))
    , m_nextObject(aFile.m_firstObject)
    , m_objectEnd(m_isLight ? kLightObjectEnd : kObjectEnd)
    , m_body(kFormVersion)
{
    for (std::string_view master : aFile.m_masters)
        m_masterPrefixes.push_back(aPrefixes.at(master));
}

uint32_t PluginBuilder::NewId()
{
    // The end is exclusive: a light file that starts at 0x800 can hand out 2048 ids, 0x800 to
    // 0xFFF. Past that, callers still get a value to go on with, and the flag voids the result.
    if (m_nextObject >= m_objectEnd)
    {
        spdlog::error("{} ran out of form ids.", m_file.m_name);
        m_isGood = false;
        return m_ownPrefix;
    }
    return m_ownPrefix + m_nextObject++;
}

bool PluginBuilder::IsOwn(uint32_t aId) const
{
    // All light files share the top byte 0xFE, so a light file compares the upper 20 bits instead.
    return m_isLight ? (aId & ~kLightObjectMask) == m_ownPrefix : (aId & kTopByteMask) == m_ownPrefix;
}

uint32_t PluginBuilder::Stored(uint32_t aId)
{
    const uint32_t masterCount = uint32_t(m_masterPrefixes.size());
    // A file's own records take the index after its last master: with four masters, own id
    // 0x05100000 is stored as 0x04100000.
    if (IsOwn(aId))
        return masterCount << kStandardPrefixShift | (aId & (m_isLight ? kLightObjectMask : kObjectMask));
    for (uint32_t index = 0; index < masterCount; ++index)
    {
        if (m_masterPrefixes[index] == (aId & kTopByteMask))
            return index << kStandardPrefixShift | (aId & kObjectMask);
    }
    spdlog::error("Form id {:X} belongs to no master of {}.", aId, m_file.m_name);
    m_isGood = false;
    return aId;
}

void PluginBuilder::Record(uint32_t aType, uint32_t aId, const RecordData& aData, uint32_t aFlags)
{
    const uint32_t stored = Stored(aId);
    // Only placed objects and meshes that belong to another file are collected, in stored form,
    // for the header's ONAM chunk.
    if (!IsOwn(aId) && (aType == kREFR || aType == kNAVM))
        m_overriddenPlacements.push_back(stored);
    m_body.Record(
        aType, stored, [&] { m_body.Raw(aData.GetBytes()); }, aFlags);
    ++m_recordCount;
}

void PluginBuilder::StoredRecord(uint32_t aType, uint32_t aId, std::span<const uint8_t> aStored, uint32_t aFlags)
{
    m_body.StoredRecord(aType, Stored(aId), aStored, aFlags);
    ++m_recordCount;
}

std::optional<std::vector<uint8_t>> PluginBuilder::Finish()
{
    RecordData header;
    ByteWriter version;
    version.WriteFloat(kHeaderVersion);
    version.WriteU32(m_body.GetUnitCount());
    version.WriteU32(m_nextObject);
    header.AddChunk(kHEDR, version);
    header.AddZString(kCNAM, "make_sample_data");
    header.AddZString(kSNAM, m_file.m_name);
    for (std::string_view master : m_file.m_masters)
    {
        header.AddZString(kMAST, master);
        header.AddChunk(kDATA, std::array<uint8_t, 8>{});
    }
    // Masters list the placed objects they override, as the editor does.
    if ((m_file.m_headerFlags & kMasterFileFlag) && !m_overriddenPlacements.empty())
    {
        // unique drops only adjacent duplicates, so the list is sorted first.
        std::sort(m_overriddenPlacements.begin(), m_overriddenPlacements.end());
        m_overriddenPlacements.erase(std::unique(m_overriddenPlacements.begin(), m_overriddenPlacements.end()),
                                     m_overriddenPlacements.end());
        ByteWriter overridden;
        for (uint32_t id : m_overriddenPlacements)
            overridden.WriteU32(id);
        header.AddChunk(kONAM, overridden);
    }
    header.AddU32(kINTV, 1);

    // The header gets a writer of its own: it stands first in the file but can only be filled once
    // the body is done.
    PluginWriter file(kFormVersion);
    file.Record(
        kTES4, 0, [&] { file.Raw(header.GetBytes()); }, m_file.m_headerFlags);
    if (!m_isGood || !file.IsGood() || !m_body.IsGood())
        return std::nullopt;
    std::vector<uint8_t> bytes = file.TakeBytes();
    const std::vector<uint8_t> body = m_body.TakeBytes();
    bytes.insert(bytes.end(), body.begin(), body.end());
    ++m_recordCount;
    return bytes;
}

GroupScope::GroupScope(PluginBuilder& aBuilder, uint32_t aLabel, GroupType aType) : m_writer(aBuilder.Body())
{
    m_writer.BeginGroup(aLabel, aType);
}

GroupScope::GroupScope(PluginBuilder& aBuilder, uint32_t aType) : GroupScope(aBuilder, aType, GroupType::kTopLevel)
{
}

// Scopes are destroyed in reverse order, so nested groups close from the inside out.
GroupScope::~GroupScope()
{
    m_writer.EndGroup();
}
} // namespace SampleData
