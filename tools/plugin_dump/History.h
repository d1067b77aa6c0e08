#pragma once

// The history of chosen form ids across a load order, for a person: fed every record
// the loader reads (as its record observer), it keeps, for the chosen ids only, each
// version's report text (header line, decoded fields for the decoded types, payload
// size) and its override status, then writes one section per version in the order
// read, marking the lines that differ from the version above and naming the winner.
// One thread: the loader's.

#include <plugin_dump/Overrides.h>

#include <es_loader/ESLoader.h>
#include <es_loader/RecordObserver.h>

#include <Kestrel/Containers.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace PluginDump
{
class RecordHistory
{
public:
    // aLoadOrder is the loader's, which names the files when the history is written; it
    // must outlive the history. aFormIds are the ids to follow, in the order shown.
    RecordHistory(const Kestrel::Vector<PluginData>& aLoadOrder, std::vector<uint32_t> aFormIds);

    void Observe(const ObservedRecord& aRecord);
    // Once the load is done, before Write: OverrideLog::Finish.
    std::optional<VersionReadFailure> Finish(RecordReader& aReader) { return m_log.Finish(aReader); }
    void Write(std::ostream& aOut) const;

private:
    bool IsFollowed(uint32_t aFormId) const;
    void WriteOne(std::ostream& aOut, uint32_t aFormId) const;
    // The file whose own prefix is aPrefix; its prefix when no entry has it.
    std::string FileName(uint32_t aPrefix) const;
    // The same with its load-order index.
    std::string FileText(uint32_t aPrefix) const;

    const Kestrel::Vector<PluginData>& m_loadOrder;
    std::vector<uint32_t> m_formIds;
    OverrideLog m_log;
    // Form id -> the text lines of each version, in the order read.
    std::map<uint32_t, std::vector<std::vector<std::string>>> m_versions;
};
} // namespace PluginDump
