#pragma once

// Who changes what, as plain Python values. A load asked to follow overrides keeps
// plugin_dump's OverrideLog of every record; one asked for the history of some form ids
// also keeps every version of those (FollowedRecords). From them: the document
// plugin_dump --overrides writes (docs/overrides-format.md: the same keys and values, a
// winner as its record's to_dict()) and the history of one form id. Observe runs on the
// loading thread without the interpreter lock; everything else with it held.

#include <plugin_dump/Overrides.h>

#include <es_loader/RecordObserver.h>

#include <pybind11/pybind11.h>

#include <Python.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace KestrelPython
{
struct LoadResult;

// The definitions of chosen form ids, and each version of them as decoded when read,
// as plugin_dump --history keeps them (a world's meshes are linked only after the
// load, so a version has none).
class FollowedRecords
{
public:
    explicit FollowedRecords(std::vector<uint32_t> aFormIds);

    void Observe(const ObservedRecord& aRecord);
    // Once the load is done: OverrideLog::Finish.
    std::optional<VersionReadFailure> Finish(RecordReader& aReader) { return m_log.Finish(aReader); }
    bool IsFollowed(uint32_t aFormId) const;

    // One version: the decoded record of a decoded type, else the header.
    struct Version
    {
        std::shared_ptr<const void> m_record;
        PyObject* (*m_toDict)(const void* aRecord, uint32_t aFormId);
    };

    const PluginDump::OverrideLog& GetLog() const noexcept { return m_log; }
    // The versions of aFormId in the order read, one per definition.
    const std::vector<Version>& GetVersions(uint32_t aFormId) const;

private:
    // Ascending.
    std::vector<uint32_t> m_formIds;
    PluginDump::OverrideLog m_log;
    std::map<uint32_t, std::vector<Version>> m_versions;
};

// aResult must hold an OverrideLog.
pybind11::dict OverridesDocument(const LoadResult& aResult);
// One dict per definition of aFormId in the order read, as in the document's "files"
// lists, with "record" (the version's to_dict()) when the load followed aFormId; empty
// when no file defines it. Raises ValueError when the load kept neither.
pybind11::list History(const LoadResult& aResult, uint32_t aFormId);
} // namespace KestrelPython
