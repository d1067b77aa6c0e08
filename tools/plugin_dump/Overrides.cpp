/*
 * Keeps, for each form id, a chain of its definitions in the order the loader shows them, and
 * turns the chains into the overrides JSON. Observe appends to m_definitions and links the new
 * entry to the previous one of the same id by index, with m_latest holding the head of each chain.
 * Comparisons the summaries cannot settle wait in m_open until Finish decides them, so the
 * identical flags and counts are complete only after Finish succeeds. The const queries walk the
 * finished chains, and WriteOverridesDocument joins them with the load order and the collection's
 * decoded records.
 */
#include <plugin_dump/Overrides.h>

#include <plugin_dump/Document.h>
#include <plugin_dump/JsonText.h>
#include <plugin_dump/Selection.h>

#include <Kestrel/Buffer.h>

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>

namespace PluginDump
{
namespace
{
// Whether the file of aRecord names the load-order entry of prefix aPrefix as a master.
// An unlisted master also reads at a prefix (0) but names no entry.
bool IsListedMaster(const ObservedRecord& aRecord, uint32_t aPrefix)
{
    // Both tests are needed: an unlisted master's prefix 0 would otherwise match the entry that
    // really holds prefix 0.
    return std::any_of(aRecord.m_masters.begin(), aRecord.m_masters.end(), [&](const MasterLookup& aMaster) {
        return aMaster.m_result == MasterLookup::Result::kListed && aMaster.m_prefix == aPrefix;
    });
}

// Gives null when no load-order entry has aPrefix. OverrideToJson relies on this for a definition
// whose m_master is still kNone.
Json FileName(const Kestrel::Vector<PluginData>& aLoadOrder, uint32_t aPrefix)
{
    const PluginData* file = FindFile(aLoadOrder, aPrefix);
    if (!file)
        return nullptr;
    return NameToJson(file->m_filename);
}

// aDefinitions must be in the order read and not empty: the type at the top is that of its last
// element, while each file's entry carries the type that file gave the id.
Json OverrideToJson(const Kestrel::Vector<PluginData>& aLoadOrder, uint32_t aFormId,
                    const std::vector<const OverrideLog::Definition*>& aDefinitions)
{
    Json files = Json::array();
    for (const OverrideLog::Definition* definition : aDefinitions)
    {
        files.push_back({{"file", FileName(aLoadOrder, definition->m_file)},
                         {"identical", definition->m_identical},
                         {"master", FileName(aLoadOrder, definition->m_master)},
                         {"type", BytesToJson(TypeCodeText(definition->m_summary.m_type))},
                         {"flags", definition->m_summary.m_flags}});
    }
    return {{"formId", aFormId},
            {"type", BytesToJson(TypeCodeText(aDefinitions.back()->m_summary.m_type))},
            {"files", std::move(files)}};
}

// The stored record of aFormId as --json writes it, when its type is a decoded one.
Json WinnerToJson(const RecordCollection& aCollection, uint32_t aFormId, uint32_t aType)
{
    Json winner;
    // The lambda runs once per decoded map, T being that map's record type. Files may give one id
    // different types, so a hit counts only in the map of aType, the last definition's type;
    // otherwise a record of another type could be shown as the winner.
    aCollection.ForEachDecodedMap([&](const auto& aMap) {
        using T = typename std::remove_cvref_t<decltype(aMap)>::mapped_type;
        const auto found = aMap.find(aFormId);
        if (aType == T::kType && found != aMap.end())
            winner = RecordToJson(aFormId, found->second);
    });
    return winner;
}
} // namespace

void OverrideLog::Observe(const ObservedRecord& aRecord)
{
    Observe(aRecord, m_summarizer.Summarize(aRecord, PayloadSummary::kInflated));
}

// For a caller that already holds the payload; the other public overload has the summarizer get
// it. Both end in the private overload, so chains and counts come out the same way.
void OverrideLog::Observe(const ObservedRecord& aRecord, const Kestrel::Buffer& aPayload)
{
    Observe(aRecord, m_summarizer.Summarize(aRecord, aPayload));
}

void OverrideLog::Observe(const ObservedRecord& aRecord, const VersionSummary& aSummary)
{
    // The record at which a walk found its file cut short was shown but not stored: the
    // next record stored takes its number, and it is never read again.
    if (!m_definitions.empty() && m_definitions.back().m_summary.m_definition == aSummary.m_definition)
        m_definitions.back().m_summary.m_definition = kNoDefinition;
    const uint32_t file = aRecord.m_file.GetFormIdPrefix();

    Definition definition{};
    definition.m_summary = aSummary;
    definition.m_formId = aRecord.m_formId;
    definition.m_file = file;
    definition.m_master = kNone;

    const auto latest = m_latest.find(aRecord.m_formId);
    // Read before m_latest is moved to the new entry at the end, or the definition would link to
    // itself and every walk of the chain would loop. Links are indices, not pointers, because
    // m_definitions may reallocate as it grows.
    definition.m_previous = latest != m_latest.end() ? latest->second : kNone;
    // The latest earlier definition from a file this one names as a master; a second
    // definition in the same file is compared with the masters' version as well.
    for (uint32_t index = definition.m_previous; index != kNone; index = m_definitions[index].m_previous)
    {
        const Definition& earlier = m_definitions[index];
        // Example: files 0, 1 and 2 define an id, and file 2 lists only file 0 as a master. The
        // walk from file 2 meets file 1 first, skips it, and stops at file 0, so m_master becomes
        // 0 although file 1 is the later version.
        if (earlier.m_file == file || !IsListedMaster(aRecord, earlier.m_file))
            continue;
        definition.m_master = earlier.m_file;
        // Only an override restates its master's record: one under the file's own
        // index that happens to share the id is new, whatever its bytes.
        if (!aRecord.m_isOverride)
            break;
        const VersionMatch quick = QuickMatch(earlier.m_summary, definition.m_summary);
        definition.m_identical = quick == VersionMatch::kSame;
        // The definition is not stored yet, so its index is the present size; nothing may be
        // appended to m_definitions between here and the push_back below. Until Finish decides, it
        // counts as not identical.
        if (quick == VersionMatch::kUndecided)
            m_open.push_back({uint32_t(m_definitions.size()), index});
        break;
    }

    FileCounts& counts = m_files[file];
    ++counts.m_records;
    counts.m_overrides += aRecord.m_isOverride ? 1 : 0;
    // Adds only what the summaries decided; Finish adds the rest.
    counts.m_identical += definition.m_identical ? 1 : 0;
    counts.m_deleted += (aRecord.m_flags & Record::kDeleted) ? 1 : 0;

    const auto index = uint32_t(m_definitions.size());
    m_definitions.push_back(definition);
    m_latest.insert_or_assign(aRecord.m_formId, index);
}

// The summaries must still describe the files as they were loaded. At the first version that
// cannot be read it returns at once, leaving that comparison and the later ones as not identical.
std::optional<VersionReadFailure> OverrideLog::Finish(RecordReader& aReader)
{
    VersionReader versions(aReader);
    for (const Open& open : m_open)
    {
        Definition& definition = m_definitions[open.m_definition];
        const VersionMatch same = SameVersion(m_definitions[open.m_master].m_summary, definition.m_summary, versions);
        if (versions.GetFailure())
            return versions.GetFailure();
        definition.m_identical = same == VersionMatch::kSame;
        // A queued definition was counted as not identical by Observe, so adding it here counts it
        // once.
        m_files[definition.m_file].m_identical += definition.m_identical ? 1 : 0;
    }
    // With the queue empty, a further call has nothing to decide and leaves the counts alone.
    m_open.clear();
    return std::nullopt;
}

std::vector<uint32_t> OverrideLog::OverriddenIds() const
{
    std::vector<uint32_t> ids;
    for (auto it = m_latest.begin(); it != m_latest.end(); ++it)
    {
        // A previous entry means at least two definitions, even when both come from the same file.
        if (m_definitions[it->second].m_previous != kNone)
            ids.push_back(it->first);
    }
    // The document's order then depends on the ids alone, not on how the map iterates.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The pointers lead into m_definitions, so they hold only until the next Observe, which may move
// the entries.
std::vector<const OverrideLog::Definition*> OverrideLog::Definitions(uint32_t aFormId) const
{
    std::vector<const Definition*> definitions;
    const auto latest = m_latest.find(aFormId);
    if (latest == m_latest.end())
        return definitions;
    for (uint32_t index = latest->second; index != kNone; index = m_definitions[index].m_previous)
        definitions.push_back(&m_definitions[index]);
    // The chain runs from newest to oldest; reversed, back() is the last definition read, which
    // callers take as the winner.
    std::reverse(definitions.begin(), definitions.end());
    return definitions;
}

OverrideLog::FileCounts OverrideLog::CountsOf(uint32_t aPrefix) const
{
    // Looks up without inserting, so a file that gave no records reads as zeros and the log stays
    // unchanged.
    const auto found = m_files.find(aPrefix);
    return found != m_files.end() ? found->second : FileCounts();
}

const PluginData* FindFile(const Kestrel::Vector<PluginData>& aLoadOrder, uint32_t aPrefix)
{
    const auto found = std::find_if(aLoadOrder.begin(), aLoadOrder.end(),
                                    [&](const PluginData& aPlugin) { return aPlugin.GetFormIdPrefix() == aPrefix; });
    return found != aLoadOrder.end() ? &*found : nullptr;
}

void WriteOverridesDocument(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder, const OverrideLog& aLog,
                            const RecordCollection& aCollection)
{
    // Written entry by entry: a large load order overrides hundreds of thousands of ids.
    aOut << "{\"loadOrder\":" << DumpJson(LoadOrderToJson(aLoadOrder)) << ",\"overrides\":[";
    bool first = true;
    for (const uint32_t formId : aLog.OverriddenIds())
    {
        const std::vector<const OverrideLog::Definition*> definitions = aLog.Definitions(formId);
        Json entry = OverrideToJson(aLoadOrder, formId, definitions);
        // back() is valid here: OverriddenIds returns only ids with two or more definitions.
        entry["winner"] = WinnerToJson(aCollection, formId, definitions.back()->m_summary.m_type);
        aOut << (first ? "" : ",") << DumpJson(entry);
        first = false;
    }
    aOut << "],\"files\":[";
    bool firstFile = true;
    // Goes by the load order, not by the log, so entries without records are listed too, with zero
    // counts.
    for (const PluginData& plugin : aLoadOrder)
    {
        const OverrideLog::FileCounts counts = aLog.CountsOf(plugin.GetFormIdPrefix());
        const Json file = {{"file", NameToJson(plugin.m_filename)},
                           {"records", counts.m_records},
                           {"overrides", counts.m_overrides},
                           {"identical", counts.m_identical},
                           {"deleted", counts.m_deleted}};
        aOut << (firstFile ? "" : ",") << DumpJson(file);
        firstFile = false;
    }
    aOut << "]}\n";
}

} // namespace PluginDump
