#pragma once

// Reads one plugin file into a RecordCollection: the whole file into one buffer
// (mapped when it is large, where the system allows it), then its groups and records
// in file order, depth first. The file's TES4 record turns its master list into the
// prefix map, each name resolved by the MasterResolver; a master in no load-order
// entry resolves to index 0 with one warning for the file, and a refused master ends
// the walk with an error line. Every other record is stored under its load-order form
// id, the last one read winning: into the decoded maps through RecordStores (on this
// thread or, in the same order, on a store thread), and appended to the record index,
// which FinishCollection puts in order after the last file; a record observer, when set,
// sees each one first. A unit
// that reaches past its group's end is read whole and the walk goes on behind it; a
// malformed unit (cut-off header, size past the file's end, group below its header
// size) ends the walk of the file with an error line, and so does a mapped file that
// another program cuts short while it is read: the records before the cut are kept, and
// none that was not read whole from the file (Holds; a walk that only fills the record
// index asks once a stretch and takes back what it appended past the cut). One thread,
// except that with a store thread a large file's compressed payloads are inflated ahead
// on another, and the walk hands them to their records (InflateAhead.h).

#include <es_loader/FormId.h>
#include <es_loader/RecordCollection.h>
#include <es_loader/RecordObserver.h>
#include <es_loader/RecordStores.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Buffer.h>
#include <Kestrel/Containers.h>
#include <Kestrel/Files.h>
#include <Kestrel/MappedFile.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>

class ContentSums;
class InflateAhead;
class WalkedPages;

class TESFile
{
public:
    // Without aMasters, every master is one of no load-order entry.
    explicit TESFile(MasterResolver aMasters = {});
    // Brings the file into memory through aFile, which keeps its read block from one
    // file to the next; aFile must outlive the TESFile and serve one at a time.
    TESFile(MasterResolver aMasters, Kestrel::MappedFile& aFile);

    // The file's own prefix: aId << 24.
    void SetStandardId(uint8_t aId) noexcept;
    // The file's own prefix: 0xFE000000 + (aId << 12), in 32 bits.
    void SetLightId(uint16_t aId) noexcept;

    // False, with an error line, when the file cannot be opened or read whole
    // (a directory of that name, a file that shrank while being read) or no file is at
    // the path (WasMissing).
    bool LoadFile(const std::filesystem::path& aPath);
    // The same for a file whose name (its last path component, narrow) is known, at a
    // native, null-terminated path, as std::filesystem::path::c_str() gives it.
    bool LoadFile(const Kestrel::String& aName, const std::filesystem::path::value_type* aPath);
    // The last LoadFile found nothing at its path: the file was removed since it was found.
    bool WasMissing() const noexcept { return m_wasMissing; }
    // The loaded file's bytes; empty before LoadFile or after it failed.
    const Kestrel::Buffer& GetBytes() const noexcept { return m_buffer; }
    // Size of the loaded file; 0 before LoadFile or after it failed.
    size_t GetFileSize() const noexcept { return m_buffer.GetSize(); }
    // Whether the first aEnd bytes of the loaded file, read already, came from the file:
    // false only when another program cut a mapped file short before they were read
    // (Kestrel/MappingGuard.h). The walk keeps none of a file's records past such a cut.
    bool Holds(size_t aEnd) const noexcept { return m_mapping.Holds(aEnd); }
    // Where the loaded file was found cut short while it was read; MappingGuard::kWhole when it was not.
    size_t GetCut() const noexcept { return m_mapping.GetCut(); }
    // Holds(aEnd), with the walk's error line naming the cut (once for the file) when not.
    bool ConfirmRead(size_t aEnd) { return !StopAtCut(0, aEnd); }
    // Stores every record through aStores, which must outlive the walk; null stores on
    // this thread again, as by default.
    void SetRecordStores(RecordStores* aStores) noexcept { m_stores = aStores ? aStores : &m_ownStores; }
    // Shows every record but TES4 to aObserver, as aFile's; null shows none. Both must
    // outlive the walk.
    void SetRecordObserver(const RecordObserver* aObserver, const PluginData* aFile) noexcept
    {
        m_observer = aObserver;
        m_observedFile = aFile;
    }
    // Builds every stored record, its strings and arrays, with aRecords (which must outlive
    // the walk); null, as by default, builds them with the current allocator.
    void SetRecordAllocator(Kestrel::Allocator* aRecords) noexcept { m_recordAllocator = aRecords; }
    // Off, only the record index is filled: no record is decoded nor any payload
    // inflated, and the decoded types' maps are left as they are. On by default.
    void SetDecodeRecords(bool aDecode) noexcept { m_decode = aDecode; }
    // IndexRecords starts aSums (which must outlive the walk) at the file's first byte and,
    // where the file is mapped, takes them behind the walk up to every stretch whose pages
    // it lets go, so that the caller's sums of the file read its bytes once: MeasureTo the
    // file's size after the walk, then Holds. Null, as by default, takes none.
    void SetContentSums(ContentSums* aSums) noexcept { m_sums = aSums; }
    // Called with the offset the walk has reached.
    using WalkProgress = std::function<void(size_t aOffset)>;
    // While IndexRecords walks the file, calls aProgress (which must outlive the walk) at
    // the first unit at or past every aStep bytes; null, as by default, calls nothing.
    // One comparison a unit when set, and the same one when not.
    void SetWalkProgress(const WalkProgress* aProgress, size_t aStep) noexcept
    {
        m_walkProgress = aProgress;
        m_walkStep = aStep;
    }
    // The groups and records the files after this one declare (0 by default): the maps
    // are sized for the share of them that is like this file's records, so that a large
    // first file does not leave them to grow again for the files behind it.
    void SetUnitsAfter(uint64_t aUnits) noexcept { m_unitsAfter = aUnits; }
    // The groups and records the file's header declares (0, as by default, for unknown).
    // A walk that decodes nothing sizes the record index from it, without counting the
    // records in a pass of its own first.
    void SetDeclaredUnits(uint64_t aUnits) noexcept { m_declaredUnits = aUnits; }
    // False, reading nothing, when no file was loaded. The file joins the collection's
    // sources (RecordSources.h), as the entry of its name, index and kind, and every record
    // read is a definition of it, appended to the record index.
    bool IndexRecords(RecordCollection& aCollection);
    // Once every file is read into aCollection: puts its record index in form-id order,
    // the last definition of each id kept, and its versions in order. Until then the index
    // shows what it showed before the files were read.
    static void FinishCollection(RecordCollection& aCollection);
    // Of the last IndexRecords: the compressed payloads the walk was handed inflated by
    // the thread inflating ahead; it inflated the others itself.
    size_t GetPayloadsInflatedAhead() const noexcept { return m_payloadsInflatedAhead; }
    // Of the last IndexRecords: the records other than TES4 read, each as an observer
    // would have been shown it.
    uint64_t GetRecordsRead() const noexcept { return m_recordsRead; }
    // Reads the unit at the reader's position, a whole group or one record, and
    // leaves the reader behind it. False only when the reader is at the end of the
    // buffer. A malformed unit logs an error and moves the reader to the end.
    bool ReadGroupOrRecord(Kestrel::Buffer::Reader& aReader, RecordCollection& aCollection);

private:
    static constexpr size_t kConfirmStep = size_t(256) << 10;

    static constexpr std::array<uint32_t, 256> MakeNoPrefixes() noexcept
    {
        std::array<uint32_t, 256> prefixes{};
        prefixes.fill(kNoPrefix);
        return prefixes;
    }
    // aDepth counts the groups around the unit.
    bool ReadUnit(Kestrel::Buffer::Reader& aReader, RecordCollection& aCollection, unsigned aDepth);
    // The record lies from aOffset to aEnd. False when the walk of the file must end: it
    // names a refused master, or the file was cut short before the record was read whole.
    bool ReadRecord(const SourceRecord& aSource, size_t aOffset, size_t aEnd, RecordCollection& aCollection);
    bool ReadMasters(const SourceRecord& aSource);
    // Enters a master's (or the file's own) prefix into the prefix map.
    void SetPrefix(uint8_t aIndex, uint32_t aPrefix);
    // The prefix of a record's own stored id, as GetFormIdPrefix gives it (with its warning
    // for an index the map lacks).
    uint32_t PrefixOf(uint32_t aFormId) const;
    void Observe(const SourceRecord& aSource, uint32_t aFormId, const RecordCollection& aCollection) const;
    // The record of aSource, decoded from the payload inflated ahead when there is one.
    template <class T> T Decode(const SourceRecord& aSource);
    // Sizes every map for the records the file holds before they are read, so that a
    // map grows once for the file instead of doubling its way there.
    void ReserveForRecords(RecordCollection& aCollection);
    // Room in the record index and the definitions for aCount more records.
    static void ReserveDefinitions(RecordCollection& aCollection, size_t aCount);
    // The walk of the file ends: the reader moves to the end of the buffer. Both return
    // true, as ReadUnit does for the unit it stopped at.
    // aOffset is where the unit begins.
    bool StopAtOverrun(Kestrel::Buffer::Reader& aReader, const char* aUnit, size_t aOffset, uint32_t aSize);
    static bool StopWalk(Kestrel::Buffer::Reader& aReader) noexcept;
    // Whether the file was cut short before the bytes up to aEnd of the unit at aOffset
    // were read: then the records appended past the cut are taken back (TakeBackPastCut),
    // the error line, once for the file, names the first not kept, and the walk ends (the
    // reader moves to the end).
    bool StopAtCut(size_t aOffset, size_t aEnd);
    bool StopAtCut(Kestrel::Buffer::Reader& aReader, size_t aOffset, size_t aEnd);
    // StopAtCut for one unit, where every unit is asked about; where a stretch is asked
    // about at once (m_nextConfirm), only whether the walk met the cut already.
    bool StopAtCutOfUnit(Kestrel::Buffer::Reader& aReader, size_t aOffset, size_t aEnd)
    {
        return m_confirmEachUnit ? StopAtCut(aReader, aOffset, aEnd) : m_wasCut && StopWalk(aReader);
    }
    // Asks about the stretch behind aOffset, every kConfirmStep bytes of the walk.
    bool StopAtCutBehind(Kestrel::Buffer::Reader& aReader, size_t aOffset);
    // Removes the file's records appended whose bytes reach past the cut, the last first;
    // returns the offset of the first removed, aOffset when none is.
    size_t TakeBackPastCut(size_t aOffset);
    // Forgets a file that failed to load, so IndexRecords reads nothing; returns false.
    bool Unload() noexcept;
    void ReportWalk(size_t aOffset);

    Kestrel::String m_filename;
    std::filesystem::path m_path;
    // Of the file as it was opened for the walk.
    Kestrel::FileIdentity m_identity;
    // Declared before the buffer, which may hold the file's bytes and must go first.
    Kestrel::MappedFile m_ownMapping;
    Kestrel::MappedFile& m_mapping;
    Kestrel::Buffer m_buffer;
    union
    {
        uint8_t m_standardId = 0;
        uint16_t m_lightId;
    };
    uint32_t m_formIdPrefix = 0;
    bool m_isLight = false;
    bool m_decode = true;
    // The file's number among the collection's sources, during IndexRecords.
    uint16_t m_source = 0;
    MasterResolver m_masters;
    FormIdPrefixMap m_formIdPrefixes;
    // The same, by index, for the one lookup every record makes; kNoPrefix where the map
    // has no entry. No prefix is all ones: the highest is a light file's, 0xFEFFF000.
    static constexpr uint32_t kNoPrefix = 0xFFFFFFFF;
    std::array<uint32_t, 256> m_prefixOf = MakeNoPrefixes();
    // Stores on this thread, unless SetRecordStores names others.
    RecordStores m_ownStores;
    RecordStores* m_stores = &m_ownStores;
    // During IndexRecords with a thread inflating ahead; null otherwise.
    InflateAhead* m_ahead = nullptr;
    // During IndexRecords: lets the file's pages go behind the walk.
    WalkedPages* m_walked = nullptr;
    ContentSums* m_sums = nullptr;
    size_t m_payloadsInflatedAhead = 0;
    uint64_t m_recordsRead = 0;
    // The walk met the cut of a file cut short while it was read.
    bool m_wasCut = false;
    // Whether each unit's bytes are confirmed read from the file before the next is read.
    // A walk that only appends to the record index, which it can take back, asks about a
    // stretch of kConfirmStep bytes at once and the last record at its end: asked for
    // every record, the page behind it costs a miss of the cache a page.
    bool m_confirmEachUnit = true;
    size_t m_nextConfirm = std::numeric_limits<size_t>::max();
    // Of the records read, those known to have been read whole from the file.
    uint64_t m_confirmedRecords = 0;
    // The collection being filled, during IndexRecords.
    RecordCollection* m_collection = nullptr;
    bool m_wasMissing = false;
    size_t m_masterCount = 0;
    // The lookups of the header's masters, in its order, for the observer.
    Kestrel::Vector<MasterLookup> m_masterLookups;
    uint64_t m_unitsAfter = 0;
    uint64_t m_declaredUnits = 0;
    const RecordObserver* m_observer = nullptr;
    const PluginData* m_observedFile = nullptr;
    Kestrel::Allocator* m_recordAllocator = nullptr;
    const WalkProgress* m_walkProgress = nullptr;
    size_t m_walkStep = 0;
    // The offset at which the walk reports next; never reached without a WalkProgress.
    size_t m_nextWalkReport = std::numeric_limits<size_t>::max();
};
