/*
 * Gathers, while a load runs, one row per record version in parallel columns (form id, master
 * prefix, summary) and one run of rows per file, then works out from them what a cleaning tool
 * would report. Observe appends a row and updates its file's counters, and DropLast takes exactly
 * that row back out. Finish runs after the load: it drops a last row that was never stored, has
 * FindIdentical pick the overrides equal to their master's version, and spreads the results over
 * the load order. Successions works from the same columns without reading any record again. A
 * version is known throughout by its row index, which rises in the order read.
 */
#include <es_loader/Cleaning.h>

#include <es_loader/FormId.h>
#include <es_loader/Record.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace
{

// One version of an id that an ITM may have, in the order read.
struct Related
{
    uint32_t m_group = 0;
    // Index into the scan's m_files, so the file's prefix is at hand without a search.
    uint32_t m_file = 0;
    size_t m_version = 0;
};

// A set of form ids that may answer yes for an id it lacks, one bit per id's hash, in
// a table small enough to stay in the cache: it spares the map a lookup for nearly
// every version of an id it does not hold.
class IdFilter
{
public:
    // Doubles from 65536 bits until there are 16 bits an id or the cap of 67108864 bits (8 MiB) is
    // reached. 10000 ids ask for 160000 bits and get 262144. The size stays a power of two, which
    // lets Bit mask instead of divide. Past the cap, ids share bits more often, which costs extra
    // map lookups but never a wrong answer.
    explicit IdFilter(size_t aIds)
    {
        size_t bits = kMinBits;
        while (bits < aIds * kBitsPerId && bits < kMaxBits)
            bits *= 2;
        m_mask = bits - 1;
        m_words.assign(bits / kWordBits, 0);
    }

    void Add(uint32_t aFormId) noexcept
    {
        const size_t bit = Bit(aFormId);
        m_words[bit / kWordBits] |= uint64_t(1) << (bit % kWordBits);
    }
    // Tests the very bit Add sets, so a no is certain; a yes may come from another id with the
    // same bit and has to be confirmed in the map.
    bool MayHold(uint32_t aFormId) const noexcept
    {
        const size_t bit = Bit(aFormId);
        return (m_words[bit / kWordBits] >> (bit % kWordBits)) & 1;
    }

private:
    static constexpr size_t kWordBits = 64;
    static constexpr size_t kBitsPerId = 16;
    static constexpr size_t kMinBits = size_t(1) << 16;
    static constexpr size_t kMaxBits = size_t(1) << 26;
    // Fibonacci hashing: ids of one file differ in their low bits.
    static constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15;

    // The multiplier makes the product 64 bits wide. Its upper half is taken because the low bits
    // of an id spread upwards when multiplied; the mask then keeps the result inside the table.
    size_t Bit(uint32_t aFormId) const noexcept { return size_t((aFormId * kMultiplier) >> 32) & m_mask; }

    size_t m_mask = 0;
    std::vector<uint64_t> m_words;
};

// The manifest's CRC-32 of the entry that took aEntry's kind and index.
std::optional<uint32_t> FindCrc32(const Manifest& aManifest, const PluginData& aEntry)
{
    for (const ManifestEntry& listed : aManifest.m_files)
    {
        // Index and light flag are compared together, since the index alone does not tell a light
        // file from a full one. A match without content ends the search with no CRC.
        if (listed.m_index && *listed.m_index == aEntry.GetIndex() && listed.m_light == aEntry.m_isLight)
            return listed.m_content ? std::optional<uint32_t>(listed.m_content->m_crc32) : std::nullopt;
    }
    return std::nullopt;
}
} // namespace

void CleaningScan::SummaryColumn::push_back(const VersionSummary& aSummary)
{
    // True only when every block is full: at size 16384 with one block, 16384 >> 14 is 1 and a
    // second block is added. Reserving the whole block up front keeps its summaries from moving as
    // it fills.
    if ((m_size >> kBlockBits) == m_blocks.size())
        m_blocks.emplace_back().reserve(kBlockMask + 1);
    m_blocks[m_size >> kBlockBits].push_back(aSummary);
    ++m_size;
}

// Needs a non-empty column. A block emptied here stays in m_blocks, and the next push_back fills
// it again, as the size then still points into it.
void CleaningScan::SummaryColumn::pop_back() noexcept
{
    --m_size;
    m_blocks[m_size >> kBlockBits].pop_back();
}

void CleaningScan::Observe(const ObservedRecord& aRecord)
{
    // Two records in a row with the same definition number mean the earlier one was shown but not
    // stored, so its row and counts go before the new one is added.
    if (!m_summaries.empty() && m_summaries.back().m_definition == aRecord.m_definition)
        DropLast();
    const uint32_t prefix = aRecord.m_file.GetFormIdPrefix();
    // Only the latest file is compared, so the records of a file must arrive together; a file that
    // came back later would get a second entry, which FindFile does not reach.
    if (m_files.empty() || m_files.back().m_prefix != prefix)
        m_files.push_back({.m_prefix = prefix, .m_firstVersion = m_formIds.size()});
    File& file = m_files.back();

    uint32_t master = kOwnRecord;
    if (aRecord.m_isOverride)
    {
        // By value: the members of a packed Record may be misaligned.
        const uint32_t storedId = aRecord.m_source.GetHeader().m_formId;
        const size_t masterIndex = StoredMasterIndex(storedId);
        // The stored index may lie past the end of the master list, so the bounds test has to come
        // first.
        const bool listed = masterIndex < aRecord.m_masters.size() &&
                            aRecord.m_masters[masterIndex].m_result == MasterLookup::Result::kListed;
        master = listed ? aRecord.m_masters[masterIndex].m_prefix : kNoMaster;
        // Counted even when the master is not in the load order; such an override just never
        // becomes a candidate.
        ++file.m_overrides;
        // The row is not added yet, so the present size is the index it is about to get.
        if (listed)
            m_candidates.push_back(m_formIds.size());
    }
    if (aRecord.m_flags & Record::kDeleted)
    {
        file.m_udr += IsPlacedType(aRecord.m_type) ? 1 : 0;
        file.m_nav += aRecord.m_type == RecordType::kNAVM ? 1 : 0;
    }
    // The columns share one index, so each gets exactly one entry per record here, and DropLast
    // removes one from each.
    m_formIds.push_back(aRecord.m_formId);
    m_masters.push_back(master);
    // Nothing is inflated here: what the summaries do not decide is read again.
    m_summaries.push_back(m_summarizer.Summarize(aRecord, PayloadSummary::kAsStored));
}

// Undoes the latest Observe; the scan must hold at least one version, which both callers check.
// The counters are corrected first, because the summary they are read from is gone after the pops.
void CleaningScan::DropLast()
{
    const size_t last = m_formIds.size() - 1;
    File& file = m_files.back();
    const VersionSummary& summary = m_summaries[last];
    file.m_overrides -= m_masters[last] != kOwnRecord ? 1 : 0;
    if (summary.m_flags & Record::kDeleted)
    {
        file.m_udr -= IsPlacedType(summary.m_type) ? 1 : 0;
        file.m_nav -= summary.m_type == RecordType::kNAVM ? 1 : 0;
    }
    // Candidates are added in ascending order, so the dropped version can only be the last of
    // them.
    if (!m_candidates.empty() && m_candidates.back() == last)
        m_candidates.pop_back();
    m_formIds.pop_back();
    m_masters.pop_back();
    m_summaries.pop_back();
    // A file left without versions is removed, so that each entry of m_files keeps at least one.
    if (file.m_firstVersion == m_formIds.size())
        m_files.pop_back();
}

size_t CleaningScan::FindFile(uint32_t aPrefix) const
{
    const auto found =
        std::find_if(m_files.begin(), m_files.end(), [&](const File& aFile) { return aFile.m_prefix == aPrefix; });
    return size_t(std::distance(m_files.begin(), found));
}

// A file ends where the next begins: with first versions 0, 5 and 9 and 12 versions in all, the
// ends are 5, 9 and 12.
size_t CleaningScan::EndOf(size_t aFile) const noexcept
{
    return aFile + 1 < m_files.size() ? m_files[aFile + 1].m_firstVersion : m_formIds.size();
}

Kestrel::Vector<size_t> CleaningScan::FindIdentical(VersionReader& aReader) const
{
    Kestrel::Vector<size_t> identical;
    if (m_candidates.empty())
        return identical;

    // Each id an ITM may have gets a group; every version of those ids, in the order
    // read, is then gathered group by group.
    Kestrel::Map<uint32_t, uint32_t> groups;
    groups.reserve(m_candidates.size());
    IdFilter filter(m_candidates.size());
    for (const size_t candidate : m_candidates)
    {
        // The size before insertion is the next free number, so groups are numbered 0, 1, 2
        // without gaps; an id already present keeps its group.
        groups.try_emplace(m_formIds[candidate], uint32_t(groups.size()));
        filter.Add(m_formIds[candidate]);
    }
    Kestrel::Vector<Related> related;
    Kestrel::Vector<uint32_t> groupEnds(groups.size() + 1, 0);
    for (size_t file = 0; file < m_files.size(); ++file)
    {
        const size_t end = EndOf(file);
        for (size_t index = m_files[file].m_firstVersion; index < end; ++index)
        {
            const uint32_t formId = m_formIds[index];
            if (!filter.MayHold(formId))
                continue;
            const auto found = groups.find(formId);
            if (found == groups.end())
                continue;
            related.push_back({found->second, uint32_t(file), index});
            // Counted one slot further on, so that the running sum turns counts into starts.
            // Groups of 2 and 3 versions give 0, 2, 3 and then 0, 2, 5: group 1 runs from 2 up to
            // 5.
            ++groupEnds[found->second + 1];
        }
    }
    for (size_t group = 1; group < groupEnds.size(); ++group)
        groupEnds[group] += groupEnds[group - 1];
    Kestrel::Vector<Related> byGroup(related.size());
    // The next free slot of each group, starting at the group's start. Filling in the order of
    // related keeps each group in the order read, on which the search for the master and the test
    // for the winner rely.
    Kestrel::Vector<uint32_t> placed(groupEnds.begin(), groupEnds.end() - 1);
    for (const Related& entry : related)
        byGroup[placed[entry.m_group]++] = entry;

    for (size_t group = 0; group + 1 < groupEnds.size(); ++group)
    {
        const Related* const first = byGroup.data() + groupEnds[group];
        const Related* const last = byGroup.data() + groupEnds[group + 1];
        for (const Related* version = first; version != last; ++version)
        {
            const uint32_t masterPrefix = m_masters[version->m_version];
            if (masterPrefix == kOwnRecord || masterPrefix == kNoMaster)
                continue;
            // The master's version: its own record of the id, the last it holds.
            const VersionSummary* master = nullptr;
            // Looks only at versions read before this one and does not stop at the first hit, so
            // the last match stands.
            for (const Related* earlier = first; earlier != version; ++earlier)
            {
                if (m_files[earlier->m_file].m_prefix == masterPrefix && m_masters[earlier->m_version] == kOwnRecord)
                    master = &m_summaries[earlier->m_version];
            }
            if (!master)
                continue;
            // The master's version first: it stays read while its id's versions are compared.
            const VersionMatch same = SameVersion(*master, m_summaries[version->m_version], aReader);
            // Checked before the verdict is used, since a version that could not be read has not
            // been compared. The empty list is no result then; Finish asks the reader for the
            // failure.
            if (aReader.GetFailure())
                return {};
            if (same != VersionMatch::kSame)
                continue;
            // The winner that restores the master's version over a change keeps it. The
            // summaries alone answer most: any version they tell apart settles it.
            if (version + 1 == last)
            {
                const auto differs = [&](const Related& aOther) {
                    return QuickMatch(*master, m_summaries[aOther.m_version]) == VersionMatch::kDifferent;
                };
                const auto readDiffers = [&](const Related& aOther) {
                    return SameVersion(*master, m_summaries[aOther.m_version], aReader) != VersionMatch::kSame;
                };
                // The cheap pass covers the whole group before the second, which may read records
                // again, starts.
                const bool restores = std::any_of(first, last, differs) || std::any_of(first, last, readDiffers);
                if (aReader.GetFailure())
                    return {};
                if (restores)
                    continue;
            }
            identical.push_back(version->m_version);
        }
    }
    std::sort(identical.begin(), identical.end());
    return identical;
}

CleaningResult CleaningScan::Finish(const Kestrel::Vector<PluginData>& aLoadOrder, const Manifest& aManifest,
                                    RecordReader& aReader)
{
    // The last record shown may be the one at which the walk of the last file found it
    // cut short: it was not stored, and has no definition.
    if (!m_summaries.empty() &&
        m_summaries.back().m_definition >= aReader.GetCollection().GetSources().GetDefinitionCount())
        DropLast();
    CleaningResult result;
    VersionReader versions(aReader);
    // Versions lie file by file, so the ITMs, ascending by index, come file by file too.
    const Kestrel::Vector<size_t> identical = FindIdentical(versions);
    if (versions.GetFailure())
    {
        result.m_failure = versions.GetFailure();
        return result;
    }
    Kestrel::Vector<Kestrel::Vector<uint32_t>> identicalIds(m_files.size());
    size_t file = 0;
    for (const size_t index : identical)
    {
        // Moves forward only, which suffices for ascending indices: with first versions 0, 5 and
        // 9, index 5 belongs to file 1 and index 9 to file 2.
        while (file + 1 < m_files.size() && m_files[file + 1].m_firstVersion <= index)
            ++file;
        identicalIds[file].push_back(m_formIds[index]);
    }

    Kestrel::Vector<FileCleaning>& files = result.m_files;
    files.reserve(aLoadOrder.size());
    for (const PluginData& entry : aLoadOrder)
    {
        FileCleaning cleaning;
        cleaning.m_file = entry.m_filename;
        cleaning.m_crc32 = FindCrc32(aManifest, entry);
        const size_t found = FindFile(entry.GetFormIdPrefix());
        // An entry of which no record was seen keeps its zero counts but still gets its name and
        // CRC.
        if (found < m_files.size())
        {
            const File& read = m_files[found];
            cleaning.m_records = EndOf(found) - read.m_firstVersion;
            cleaning.m_overrides = read.m_overrides;
            cleaning.m_udr = read.m_udr;
            cleaning.m_nav = read.m_nav;
            cleaning.m_itmFormIds = std::move(identicalIds[found]);
            // The ids arrive in the order read, which need not be ascending.
            std::sort(cleaning.m_itmFormIds.begin(), cleaning.m_itmFormIds.end());
            cleaning.m_itm = cleaning.m_itmFormIds.size();
        }
        files.push_back(std::move(cleaning));
    }
    return result;
}

// Sorts all versions by id and then by order read, so that each succession shows up as two
// neighbours. It takes the columns as they stand: dropping a last record that was not stored is
// left to Finish.
Kestrel::Vector<Succession> CleaningScan::Successions() const
{
    struct Read
    {
        uint32_t m_formId;
        uint32_t m_file;
        size_t m_version;
    };
    Kestrel::Vector<Read> read;
    read.reserve(m_formIds.size());
    for (size_t file = 0; file < m_files.size(); ++file)
    {
        const size_t end = EndOf(file);
        for (size_t index = m_files[file].m_firstVersion; index < end; ++index)
            read.push_back({m_formIds[index], uint32_t(file), index});
    }
    std::sort(read.begin(), read.end(), [](const Read& aA, const Read& aB) {
        return aA.m_formId != aB.m_formId ? aA.m_formId < aB.m_formId : aA.m_version < aB.m_version;
    });

    struct Step
    {
        uint32_t m_from;
        uint32_t m_to;
        size_t m_version;
    };
    Kestrel::Vector<Step> steps;
    for (size_t i = 1; i < read.size(); ++i)
    {
        // Repeats within one file are passed over: an id read from files 0, 0 and 2 gives the
        // single step from 0 to 2, carrying the version from file 2.
        if (read[i].m_formId == read[i - 1].m_formId && read[i].m_file != read[i - 1].m_file)
            steps.push_back({read[i - 1].m_file, read[i].m_file, read[i].m_version});
    }
    // Compares file indices rather than prefixes, because the indices follow the order read;
    // prefixes are filled in only for the result.
    std::sort(steps.begin(), steps.end(), [&](const Step& aA, const Step& aB) {
        if (aA.m_from != aB.m_from)
            return aA.m_from < aB.m_from;
        if (aA.m_to != aB.m_to)
            return aA.m_to < aB.m_to;
        return m_formIds[aA.m_version] < m_formIds[aB.m_version];
    });

    Kestrel::Vector<Succession> successions;
    successions.reserve(steps.size());
    for (const Step& step : steps)
    {
        successions.push_back({.m_formId = m_formIds[step.m_version],
                               .m_type = m_summaries[step.m_version].m_type,
                               .m_from = m_files[step.m_from].m_prefix,
                               .m_to = m_files[step.m_to].m_prefix});
    }
    return successions;
}
