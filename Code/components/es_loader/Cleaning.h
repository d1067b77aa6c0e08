#pragma once

// What a cleaning tool would find in each file of a load order: its overrides that
// restate their master's record unchanged ("ITM"), its deleted placed objects ("UDR")
// and deleted navigation meshes ("NAV"), with the file's CRC-32. Fed every record as
// the load reads it (as the loader's record observer), a scan keeps each version's
// summary (RecordVersion.h; 56 bytes a record with its id, no payload, nothing
// inflated) and per file its counts; Finish then tells the ITMs apart with SameVersion,
// reading again through a RecordReader the versions their summaries do not decide. One
// thread: the loader's, then the caller's.
//
//   CleaningScan scan;
//   loader.SetRecordObserver([&](const ObservedRecord& aRecord) { scan.Observe(aRecord); });
//   loader.SetManifest(true); // for the CRC-32s
//   const auto collection = loader.BuildRecordCollection();
//   RecordReader reader(*collection);
//   const CleaningResult result = scan.Finish(loader.GetLoadOrder(), loader.GetManifest(), reader);

#include <es_loader/Manifest.h>
#include <es_loader/PluginData.h>
#include <es_loader/RecordObserver.h>
#include <es_loader/RecordReader.h>
#include <es_loader/RecordVersion.h>

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <optional>

struct FileCleaning
{
    // The load-order entry's name, as listed.
    Kestrel::String m_file;
    // Of the whole file (the manifest's); none when it was not found, not read, or the
    // load made no manifest.
    std::optional<uint32_t> m_crc32;
    // Records other than TES4, and those of them whose stored id names a master.
    uint64_t m_records = 0;
    uint64_t m_overrides = 0;
    // Identical to master: its versions V of a record of a master O (the top byte of V's
    // stored id names O in its master list, O is a load-order entry and defines the id
    // itself) that are the same as O's version, but for the last version of the id (the
    // winner) when some version of the id is not the same as O's: that one restores O's
    // record over a change, and removing it would change the game.
    uint64_t m_itm = 0;
    // Deleted (flag 0x20) records of a placed type, and deleted NAVM records.
    uint64_t m_udr = 0;
    uint64_t m_nav = 0;
    // The load-order form id of each ITM version, ascending: m_itm of them.
    Kestrel::Vector<uint32_t> m_itmFormIds;
};

// Two versions of one id in a row, from different files: the later file's version
// comes right after the earlier file's in the order read.
struct Succession
{
    uint32_t m_formId = 0;
    // The later version's type.
    uint32_t m_type = 0;
    // The files by their own load-order prefix.
    uint32_t m_from = 0;
    uint32_t m_to = 0;
};

struct CleaningResult
{
    // One entry per entry of the load order, in its order; empty when m_failure is set.
    Kestrel::Vector<FileCleaning> m_files;
    // The version that could not be read again to be compared (its file changed since
    // the load, or cannot be read); no counts are given then.
    std::optional<VersionReadFailure> m_failure;
};

class CleaningScan
{
public:
    void Observe(const ObservedRecord& aRecord);

    // One entry per entry of aLoadOrder (the loader's, once the load is done), in its
    // order; a file that was not read has all counts 0. The CRC-32s are aManifest's (the
    // same load's; empty when it made none). aReader reads the load's records again (its
    // collection is the load's).
    CleaningResult Finish(const Kestrel::Vector<PluginData>& aLoadOrder, const Manifest& aManifest,
                          RecordReader& aReader);

    // Every succession of the load, ordered by from-file, to-file and form id (files in
    // load order). Sorts every version kept: for a view of the overrides, not for speed.
    Kestrel::Vector<Succession> Successions() const;

private:
    // The versions' summaries, in blocks that never move: growing it copies nothing and
    // touches no more memory than it keeps (a vector doubling 40 MB of summaries would
    // touch and copy as much again).
    class SummaryColumn
    {
    public:
        size_t size() const noexcept { return m_size; }
        bool empty() const noexcept { return m_size == 0; }
        const VersionSummary& operator[](size_t aIndex) const noexcept
        {
            return m_blocks[aIndex >> kBlockBits][aIndex & kBlockMask];
        }
        const VersionSummary& back() const noexcept { return (*this)[m_size - 1]; }
        void push_back(const VersionSummary& aSummary);
        void pop_back() noexcept;

    private:
        static constexpr size_t kBlockBits = 14;
        static constexpr size_t kBlockMask = (size_t(1) << kBlockBits) - 1;

        Kestrel::Vector<Kestrel::Vector<VersionSummary>> m_blocks;
        size_t m_size = 0;
    };

    // A version's relation to the file its id comes from (m_masters).
    static constexpr uint32_t kOwnRecord = 0xFFFFFFFF;
    static constexpr uint32_t kNoMaster = 0xFFFFFFFE;

    struct File
    {
        uint32_t m_prefix = 0;
        // Its versions are those from m_firstVersion to the next file's.
        size_t m_firstVersion = 0;
        uint64_t m_overrides = 0;
        uint64_t m_udr = 0;
        uint64_t m_nav = 0;
    };

    // The ITM versions, by index, ascending; stops at the first version aReader cannot
    // read again.
    Kestrel::Vector<size_t> FindIdentical(VersionReader& aReader) const;
    // Forgets the last version kept: the record at which a walk found its file cut
    // short, which was shown but not stored.
    void DropLast();
    // The index into m_files of the file whose own prefix is aPrefix; m_files.size() if none.
    size_t FindFile(uint32_t aPrefix) const;
    // Past the last version of m_files[aFile].
    size_t EndOf(size_t aFile) const noexcept;

    // The versions in the order read, a column each, so that a pass over the ids reads
    // the ids alone.
    Kestrel::Vector<uint32_t> m_formIds;
    // For an override, the prefix of the master its stored id names when that master is
    // a load-order entry, else kNoMaster; kOwnRecord for the file's own record.
    Kestrel::Vector<uint32_t> m_masters;
    SummaryColumn m_summaries;
    VersionSummarizer m_summarizer;
    Kestrel::Vector<File> m_files;
    // The overrides of a listed master, by index into the versions: the ids an ITM may have.
    Kestrel::Vector<size_t> m_candidates;
};
