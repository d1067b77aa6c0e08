#pragma once

// Who defines what across a load order: fed every record the loader reads (as its
// record observer), it keeps one small entry per definition: the file and the version's
// summary (es_loader/RecordVersion.h: type, flags, size, a hash of the payload after
// inflation, where it lies), never the payload itself. A definition is identical when it
// is an override (its stored id names one of its file's masters) and the same version
// (SameVersion) as that of the latest earlier file in load order that its file names
// as a master. The summaries decide most of them as the load reads them; Finish reads
// the others again once the load is done, and must be called before they are asked. A file's masters are those of its
// header's masters that are load-order entries: a master in none, whose records the loader reads at prefix 0, is never
// taken for the file that holds that prefix. Memory is about 100 bytes per definition, its map entry included. One
// thread: the loader's.

#include <es_loader/ESLoader.h>
#include <es_loader/RecordCollection.h>
#include <es_loader/RecordObserver.h>
#include <es_loader/RecordReader.h>
#include <es_loader/RecordVersion.h>

#include <Kestrel/Buffer.h>
#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace PluginDump
{
class OverrideLog
{
public:
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    struct Definition
    {
        // Its type and flags (without the compressed flag) are m_summary's.
        VersionSummary m_summary;
        uint32_t m_formId;
        // The earlier definition of the same id, kNone for the first.
        uint32_t m_previous;
        // Files by their own load-order prefix (each accepted entry has its own): the
        // defining file, and the master whose version it was compared with (kNone when
        // none of its masters defines the id).
        uint32_t m_file;
        uint32_t m_master;
        bool m_identical;
    };

    struct FileCounts
    {
        size_t m_records = 0;
        size_t m_overrides = 0;
        size_t m_identical = 0;
        size_t m_deleted = 0;
    };

    void Observe(const ObservedRecord& aRecord);
    // The same with the record's payload as ReadObservedPayload gives it.
    void Observe(const ObservedRecord& aRecord, const Kestrel::Buffer& aPayload);
    // Decides the comparisons the summaries left open, reading both versions again
    // through aReader (whose collection is the load's). The version that could not be
    // read (its file changed since the load, or cannot be read): none when all were.
    std::optional<VersionReadFailure> Finish(RecordReader& aReader);

    // Form ids defined more than once, ascending.
    std::vector<uint32_t> OverriddenIds() const;
    // The definitions of aFormId in the order read; empty when no file defines it.
    std::vector<const Definition*> Definitions(uint32_t aFormId) const;
    // The counts of the file whose own prefix is aPrefix (zero for one never read).
    FileCounts CountsOf(uint32_t aPrefix) const;

private:
    void Observe(const ObservedRecord& aRecord, const VersionSummary& aSummary);

    // A comparison the summaries did not decide: a definition and the one it is compared with.
    struct Open
    {
        uint32_t m_definition;
        uint32_t m_master;
    };

    VersionSummarizer m_summarizer;
    std::vector<Definition> m_definitions;
    std::vector<Open> m_open;
    // Form id -> its latest definition.
    Kestrel::Map<uint32_t, uint32_t> m_latest;
    Kestrel::Map<uint32_t, FileCounts> m_files;
};

// The entry of aLoadOrder whose own prefix is aPrefix; null if none.
const PluginData* FindFile(const Kestrel::Vector<PluginData>& aLoadOrder, uint32_t aPrefix);

// The document of plugin_dump --overrides (docs/overrides-format.md): loadOrder, every
// id defined more than once with its definitions and the winner's decoded fields (from
// aCollection), and each entry's counts.
void WriteOverridesDocument(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder, const OverrideLog& aLog,
                            const RecordCollection& aCollection);
} // namespace PluginDump
