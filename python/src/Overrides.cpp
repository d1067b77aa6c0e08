/*
 * Records, while a load runs, how files redefine records, and turns that into Python values
 * afterwards. Observe runs without the interpreter lock, so it creates no Python object: it adds
 * the record to the log and keeps a decoded copy, paired with a function that makes its dict
 * later. OverridesDocument and History run with the lock held, take the definitions from a log
 * and, through Steal, let a failed Python call leave as an exception. History pairs definitions
 * and versions by position, so the log and the version lists must grow together.
 */
#include "Overrides.h"

#include "Load.h"
#include "NewReference.h"
#include "Views.h"

#include <plugin_dump/Selection.h>

#include <es_loader/RecordCollection.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace KestrelPython
{
namespace
{
py::object Text(std::string_view aBytes)
{
    return Steal(PyUnicode_DecodeLatin1(aBytes.data(), Py_ssize_t(aBytes.size()), nullptr));
}

// The name of the entry whose own prefix is aPrefix; None when there is none.
py::object FileName(const LoadResult& aResult, uint32_t aPrefix)
{
    const PluginData* file = PluginDump::FindFile(aResult.m_entries, aPrefix);
    if (!file)
        return py::none();
    return Steal(FileNameToPython(file->m_filename));
}

// Shared by both outputs, so a key added here shows up in the document's files lists and in
// History alike.
py::dict DefinitionToDict(const LoadResult& aResult, const PluginDump::OverrideLog::Definition& aDefinition)
{
    py::dict definition;
    definition["file"] = FileName(aResult, aDefinition.m_file);
    definition["identical"] = aDefinition.m_identical;
    definition["master"] = FileName(aResult, aDefinition.m_master);
    definition["type"] = Text(PluginDump::TypeCodeText(aDefinition.m_summary.m_type));
    definition["flags"] = aDefinition.m_summary.m_flags;
    return definition;
}

// The shared_ptr to const void still deletes the record as a T, and the function casts back to
// that same T, so the two must stay together. The lambda captures nothing, which lets it be a
// plain function pointer.
template <class T> FollowedRecords::Version MakeVersion(T aRecord)
{
    return {std::make_shared<const T>(std::move(aRecord)), [](const void* aRecord, uint32_t aFormId) {
                return DictOf(*static_cast<const T*>(aRecord), Origin{nullptr, aFormId});
            }};
}

// The record as the loader decodes it when its type is a decoded one, else its header.
FollowedRecords::Version Decode(const ObservedRecord& aRecord)
{
    std::optional<FollowedRecords::Version> version;
    RecordCollection::ForEachDecodedType([&](auto aType) {
        using T = typename decltype(aType)::type;
        // The visitor goes on after a match, so the test of version keeps a later type from
        // decoding again.
        if (!version && aRecord.m_type == T::kType)
            version = MakeVersion(DecodeRecord<T>(aRecord.m_source, aRecord.m_formIdPrefixes));
    });
    if (version)
        return *version;
    // The header, with the file of this version rather than the one the index keeps.
    struct Header
    {
        IndexedRecord m_record;
        Kestrel::String m_file;
    };
    Header header{{}, aRecord.m_file.m_filename};
    header.m_record.CopyRecordData(aRecord.m_source.GetHeader());
    return {std::make_shared<const Header>(std::move(header)), [](const void* aHeader, uint32_t aFormId) -> PyObject* {
                const auto& version = *static_cast<const Header*>(aHeader);
                PyObject* dict = DictOf(version.m_record, Origin{nullptr, aFormId});
                PyObject* file =
                    dict ? FileNameToPython(std::string_view(version.m_file.data(), version.m_file.size())) : nullptr;
                // PyDict_SetItemString adds its own reference to file, so ours is released on both
                // paths. With a null owner RecordFile has no load to ask, which is why the name is
                // set here.
                if (!file || PyDict_SetItemString(dict, "file", file) < 0)
                {
                    Py_XDECREF(file);
                    Py_XDECREF(dict);
                    return nullptr;
                }
                Py_DECREF(file);
                return dict;
            }};
}

// The stored record of aFormId as to_dict gives it, when aType is a decoded type.
py::object Winner(const RecordCollection& aCollection, uint32_t aFormId, uint32_t aType)
{
    py::object winner = py::none();
    aCollection.ForEachDecodedMap([&](const auto& aMap) {
        using T = typename std::remove_cvref_t<decltype(aMap)>::mapped_type;
        const auto found = aMap.find(aFormId);
        // The form id alone does not select the map: the type of the last definition must match
        // too. A type that is not decoded matches no map and leaves None.
        if (aType == T::kType && found != aMap.end())
            winner = Steal(DictOf(found->second, Origin{nullptr, aFormId}));
    });
    return winner;
}
} // namespace

FollowedRecords::FollowedRecords(std::vector<uint32_t> aFormIds) : m_formIds(std::move(aFormIds))
{
    // IsFollowed uses a binary search, which needs this order. A repeated id does no harm: {5, 3,
    // 5} becomes {3, 5, 5}, and Observe still adds one version per record.
    std::sort(m_formIds.begin(), m_formIds.end());
}

void FollowedRecords::Observe(const ObservedRecord& aRecord)
{
    if (!IsFollowed(aRecord.m_formId))
        return;
    m_log.Observe(aRecord);
    m_versions[aRecord.m_formId].push_back(Decode(aRecord));
}

bool FollowedRecords::IsFollowed(uint32_t aFormId) const
{
    return std::binary_search(m_formIds.begin(), m_formIds.end(), aFormId);
}

const std::vector<FollowedRecords::Version>& FollowedRecords::GetVersions(uint32_t aFormId) const
{
    // Static, so that the reference returned for an id without versions stays valid.
    static const std::vector<Version> s_none;
    const auto found = m_versions.find(aFormId);
    return found != m_versions.end() ? found->second : s_none;
}

py::dict OverridesDocument(const LoadResult& aResult)
{
    const PluginDump::OverrideLog& log = *aResult.m_overrides;
    py::list entries;
    for (const PluginData& entry : aResult.m_entries)
        entries.append(Steal(DictOf(entry, Origin{nullptr, 0})));

    py::list overrides;
    for (const uint32_t formId : log.OverriddenIds())
    {
        const std::vector<const PluginDump::OverrideLog::Definition*> definitions = log.Definitions(formId);
        py::list files;
        for (const PluginDump::OverrideLog::Definition* definition : definitions)
            files.append(DefinitionToDict(aResult, *definition));
        py::dict entry;
        entry["formId"] = formId;
        // The definition read last is the one kept, so its type describes the entry and selects
        // the winner. back() needs at least one definition, which an overridden id has.
        entry["type"] = Text(PluginDump::TypeCodeText(definitions.back()->m_summary.m_type));
        entry["files"] = files;
        entry["winner"] = Winner(*aResult.m_collection, formId, definitions.back()->m_summary.m_type);
        overrides.append(entry);
    }

    py::list files;
    for (const PluginData& entry : aResult.m_entries)
    {
        const PluginDump::OverrideLog::FileCounts counts = log.CountsOf(entry.GetFormIdPrefix());
        py::dict file;
        file["file"] = Steal(FileNameToPython(entry.m_filename));
        file["records"] = counts.m_records;
        file["overrides"] = counts.m_overrides;
        file["identical"] = counts.m_identical;
        file["deleted"] = counts.m_deleted;
        files.append(file);
    }

    py::dict document;
    document["loadOrder"] = entries;
    document["overrides"] = overrides;
    document["files"] = files;
    return document;
}

py::list History(const LoadResult& aResult, uint32_t aFormId)
{
    // The followed log comes first because only it has matching versions. Another id falls back to
    // the log of every record, and its dicts then have no "record" key.
    const FollowedRecords* followed =
        aResult.m_followed && aResult.m_followed->IsFollowed(aFormId) ? aResult.m_followed.get() : nullptr;
    if (!followed && !aResult.m_overrides)
    {
        // The message gives the id in decimal: 0x14 appears as 20.
        throw py::value_error("this load did not follow form id " + std::to_string(aFormId) +
                              ": load it with kestrel.load(..., history=[form_id]) or overrides=True");
    }
    const PluginDump::OverrideLog& log = followed ? followed->GetLog() : *aResult.m_overrides;
    const std::vector<const PluginDump::OverrideLog::Definition*> definitions = log.Definitions(aFormId);
    py::list history;
    for (size_t i = 0; i < definitions.size(); ++i)
    {
        py::dict definition = DefinitionToDict(aResult, *definitions[i]);
        if (followed)
        {
            const FollowedRecords::Version& version = followed->GetVersions(aFormId)[i];
            definition["record"] = Steal(version.m_toDict(version.m_record.get(), aFormId));
        }
        history.append(definition);
    }
    return history;
}
} // namespace KestrelPython
