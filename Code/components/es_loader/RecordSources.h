#pragma once

// Where the records of a load came from: every file the load walked, with the load-order
// entry it was read for, the path it was read from, its identity then (size, modification
// time, which file it is) and its prefix map; and every record read, as a definition: its
// file and the offset of its header there, numbered in the order read. An entry of the
// record index (IndexedRecord, RecordIndex.h) names the definition the collection kept;
// where the load kept versions (ESLoader::SetKeepVersions), every definition of a form
// id can be found. Filled by the load on its thread; read-only afterwards, on any thread.

#include <es_loader/FormId.h>
#include <es_loader/PluginData.h>

#include <Kestrel/Containers.h>
#include <Kestrel/Files.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

// The definition of a record that none has: not read from a file.
inline constexpr uint32_t kNoDefinition = 0xFFFFFFFF;

struct SourceFile
{
    // The load-order entry it was read for, with its final kind and index.
    PluginData m_entry;
    std::filesystem::path m_path;
    // As the load opened it; all zero where the system could not tell.
    Kestrel::FileIdentity m_identity;
    // As the walk left it: master k's load-order prefix under k, the file's own under the
    // master count.
    FormIdPrefixMap m_prefixes;
    // What each master of its header stands for in the load order, in the order listed:
    // only a kListed one is a load-order entry (an unlisted one reads at prefix 0 too).
    Kestrel::Vector<MasterLookup> m_masters;
};

// Where one definition lies: the file (its place in RecordSources::GetFiles) and the
// offset of the record's header in it, in 8 bytes.
class RecordDefinition
{
public:
    static constexpr unsigned kOffsetBits = 48;
    static constexpr uint64_t kMaxOffset = (uint64_t(1) << kOffsetBits) - 1;

    constexpr RecordDefinition(uint16_t aFile, uint64_t aOffset) noexcept
        : m_location(uint64_t(aFile) << kOffsetBits | (aOffset & kMaxOffset))
    {
    }
    constexpr uint16_t GetFile() const noexcept { return uint16_t(m_location >> kOffsetBits); }
    constexpr uint64_t GetOffset() const noexcept { return m_location & kMaxOffset; }

private:
    uint64_t m_location;
};
static_assert(kMaxStandardFiles + kMaxLightFiles <= 0xFFFF, "every walked file has a 16-bit number");

class RecordSources
{
public:
    const Kestrel::Vector<SourceFile>& GetFiles() const noexcept { return m_files; }
    size_t GetDefinitionCount() const noexcept { return m_definitions.size(); }
    // aDefinition must be below GetDefinitionCount.
    RecordDefinition GetDefinition(uint32_t aDefinition) const noexcept { return m_definitions[aDefinition]; }
    const SourceFile& GetFileOf(uint32_t aDefinition) const noexcept
    {
        return m_files[m_definitions[aDefinition].GetFile()];
    }
    // Whether every definition's form id was kept, for GetVersions.
    bool KeepsVersions() const noexcept { return m_keepsVersions; }
    // Every definition of aFormId in the order read, the one the collection kept last;
    // empty unless versions were kept.
    Kestrel::Vector<uint32_t> GetVersions(uint32_t aFormId) const;

private:
    friend class ESLoader;
    friend class TESFile;

    // Starts keeping every definition's form id (before the first definition).
    void KeepVersions() noexcept { m_keepsVersions = true; }
    // The new file's number. Its name and prefix map are made with the sources' own
    // allocator, whatever is current: they live as long as the collection.
    uint16_t AddFile(const PluginData& aEntry, const std::filesystem::path& aPath,
                     const Kestrel::FileIdentity& aIdentity);
    void SetPrefixes(uint16_t aFile, const FormIdPrefixMap& aPrefixes, std::span<const MasterLookup> aMasters)
    {
        // Assigned, the members keep the sources' allocator they were made with.
        m_files[aFile].m_prefixes = aPrefixes;
        m_files[aFile].m_masters.assign(aMasters.begin(), aMasters.end());
    }
    void ReserveDefinitions(size_t aMore);
    // The new definition's number.
    uint32_t AddDefinition(uint16_t aFile, uint64_t aOffset, uint32_t aFormId)
    {
        const auto number = uint32_t(m_definitions.size());
        m_definitions.emplace_back(aFile, aOffset);
        if (m_keepsVersions)
            m_formIds.push_back(aFormId);
        return number;
    }
    // Takes back the last definition added, for a record found not to have been read
    // whole from its file.
    void RemoveLastDefinition()
    {
        m_definitions.pop_back();
        if (m_keepsVersions)
            m_formIds.pop_back();
    }
    // Orders the kept versions for GetVersions, once every definition is in.
    void FinishVersions();

    Kestrel::Vector<SourceFile> m_files;
    Kestrel::Vector<RecordDefinition> m_definitions;
    bool m_keepsVersions = false;
    // With versions kept: the form id of every definition, and the definitions ordered by
    // form id, each id's in the order read.
    Kestrel::Vector<uint32_t> m_formIds;
    Kestrel::Vector<uint32_t> m_byFormId;
};
