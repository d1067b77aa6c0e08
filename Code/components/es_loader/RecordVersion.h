#pragma once

// One version of a record (one definition of a form id in one file), summarised while
// the load reads it, and the one rule that tells whether two versions are the same:
// SameVersion, which the cleaning counts (Cleaning.h) and the overrides view call and
// nothing else re-implements.
//
// Two versions are the same when their types are equal, their flags are equal but for
// the compressed flag, and their chunk lists (inflated, XXXX folded) have the same types
// and sizes in the same order with equal data, where a byte may differ only as the top
// byte of a 4-byte little-endian value whose other three bytes are equal, whose top
// bytes both name a load-order entry in their own file's numbering (a master the load
// order lists, or the file itself) and which resolve to the same load-order id. So a
// record restated with its form ids in another file's numbering is the same; the
// header's version-control fields and form version are not compared.
// docs/cleaning-format.md gives the choices and the rule's blind spots.
//
// A summary keeps the type, the flags, the payload's size, a hash of it and a hash of
// what no renumbering changes, and the version's definition, never the payload; most
// pairs are told apart or found equal by the summaries alone (another type or flags,
// sizes no two equal chunk lists have, a change no renumbering explains, the same
// bytes). The rest are read again through the record reader (RecordReader.h) and
// compared chunk by chunk. Summaries are plain values for any thread; a summarizer and
// a VersionReader are one thread's.

#include <es_loader/RecordObserver.h>
#include <es_loader/RecordReader.h>
#include <es_loader/RecordSources.h>

#include <Kestrel/Buffer.h>
#include <Kestrel/Containers.h>

#include <cstdint>
#include <filesystem>
#include <optional>

struct VersionSummary
{
    // XXH3-128 of the payload after inflation when m_hashesInflated (always for an
    // uncompressed one), else of a compressed payload as stored (declared size and zlib
    // stream), which equal bytes share however either was made.
    uint64_t m_hash[2] = {0, 0};
    // XXH3-64 of the payload after inflation with every byte below kSketchFloor
    // zeroed (the top bytes a renumbering may change are among them), when
    // m_hasSketch: for a payload read inflated, with no XXXX chunk, of a file with fewer
    // masters than that.
    uint64_t m_sketch = 0;
    // Its number among the collection's sources, by which it is read again; none (or
    // one past the sources') for a record shown but not stored, which is never read.
    uint32_t m_definition = kNoDefinition;
    // As stored, in its file's numbering.
    uint32_t m_storedId = 0;
    uint32_t m_type = 0;
    // Without the compressed flag.
    uint32_t m_flags = 0;
    // Of the payload after inflation: a compressed one's declared size.
    uint32_t m_size = 0;
    bool m_compressed = false;
    bool m_hashesInflated = false;
    bool m_hasSketch = false;
};

// A byte a renumbering may change is the top byte of a form id, at most its file's own
// index (its master count); a sketch zeroes every byte below this, so that two versions
// of files with fewer masters whose sketches differ differ in a byte no renumbering explains.
inline constexpr uint32_t kSketchFloor = 0x40;
static_assert(sizeof(VersionSummary) == 48, "a summary of every record read stays small");

// How a compressed payload is summarised: inflated for its hash, or as stored (cheaper:
// the walk inflates no payload that its types do not decode, and what the summaries do
// not decide is read again and inflated then).
enum class PayloadSummary
{
    kInflated,
    kAsStored,
};

// Summarises observed records, keeping its scratch storage from record to record.
class VersionSummarizer
{
public:
    // The summary of the observed record. Its payload is hashed where it lies; with
    // kInflated a compressed one is inflated (as ReadObservedPayload gives it) and hashed
    // inflated instead, unless it does not inflate to its declared size.
    VersionSummary Summarize(const ObservedRecord& aRecord, PayloadSummary aPayload);
    // The same for a record whose payload aPayload was already read (inflated).
    VersionSummary Summarize(const ObservedRecord& aRecord, const Kestrel::Buffer& aPayload);

private:
    // Hashes, sketches and sizes the inflated payload aPayload of aSize bytes.
    void SummarizeInflated(const ObservedRecord& aRecord, const uint8_t* aPayload, size_t aSize,
                           VersionSummary& aSummary);

    Kestrel::Vector<uint8_t> m_sketched;
};

// The observed record's payload, inflated, as its chunks read. Quiet for the decoded
// types: the load inflates those itself to decode them and logs their failures, once.
Kestrel::Buffer ReadObservedPayload(const ObservedRecord& aRecord);

enum class VersionMatch : uint8_t
{
    kSame,
    kDifferent,
    // The summaries do not tell; or, from SameVersion, a version could not be read again.
    kUndecided,
};

// What the summaries alone tell: kDifferent for other types or flags, for payload sizes
// that two equal chunk lists cannot have (chunk lists of the same types and sizes make
// payloads whose sizes differ only by the 10 bytes of each XXXX chunk), or for sketches
// that differ; kSame for the same bytes (equal hashes of the same kind); else kUndecided.
VersionMatch QuickMatch(const VersionSummary& aA, const VersionSummary& aB) noexcept;

// The rule on two versions read again, each with the file it came from (whose master
// list and own prefix resolve the ids): types, flags but the compressed flag, chunks.
bool SameContents(const RecordContents& aA, const SourceFile& aFileA, const RecordContents& aB,
                  const SourceFile& aFileB) noexcept;

// A version that could not be read again to be compared, and why.
struct VersionReadFailure
{
    // The load-order entry it was read for, as listed, and the path read.
    Kestrel::String m_file;
    std::filesystem::path m_path;
    // kFileChanged (also when what lies there is not the version the load read),
    // kFileUnreadable or kOutsideFile.
    ReadResult m_result = ReadResult::kRead;
};

// Reads versions again for SameVersion through aReader, keeping the last two read (a
// caller comparing many versions with one keeps that one in the first place). Once a
// version could not be read for its file, the failure stays, and every SameVersion that
// needs a read is kUndecided.
class VersionReader
{
public:
    explicit VersionReader(RecordReader& aReader) noexcept : m_reader(aReader) {}

    // The first version that could not be read again; none while every one was.
    const std::optional<VersionReadFailure>& GetFailure() const noexcept { return m_failure; }

private:
    friend VersionMatch SameVersion(const VersionSummary& aA, const VersionSummary& aB, VersionReader& aReader);

    static constexpr size_t kPlaces = 2;
    static constexpr size_t kNoPlace = kPlaces;

    // The place that holds aVersion read again, reading it into place aInto when none
    // does; kNoPlace when it cannot be read: a version not stored, a payload that does
    // not inflate or chunks that do not split (the reader logs it), which have no chunk
    // list, or a failure of its file.
    size_t Place(const VersionSummary& aVersion, size_t aInto);
    const SourceFile& FileOf(const VersionSummary& aVersion) const noexcept;

    RecordReader& m_reader;
    RecordContents m_read[kPlaces];
    // The definition each place holds, read whole.
    uint32_t m_held[kPlaces] = {kNoDefinition, kNoDefinition};
    std::optional<VersionReadFailure> m_failure;
};

// Whether two versions are the same, by the rule above: QuickMatch, and where that does
// not decide, both read again (aA in the first place) and SameContents. A version
// without a chunk list is the same only as one of the same bytes. kUndecided only when
// a version could not be read again for its file (aReader.GetFailure() says which).
VersionMatch SameVersion(const VersionSummary& aA, const VersionSummary& aB, VersionReader& aReader);
