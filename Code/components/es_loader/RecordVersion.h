#pragma once

// One version of a record (one definition of a form id in one file), summarised while
// the load reads it, and the one rule that tells whether two versions are the same:
// SameVersion, which the cleaning counts (Cleaning.h) and the overrides view call and
// nothing else re-implements. A summary keeps the type, the flags and hashes of the
// payload, never the payload. Plain values and pure functions; any thread.

#include <es_loader/RecordObserver.h>

#include <Kestrel/Buffer.h>

#include <cstdint>

struct VersionSummary
{
    // XXH3-128 of the payload after inflation; set when m_hasPayloadHash.
    uint64_t m_payloadHash[2] = {0, 0};
    // XXH3-64 of a compressed payload as stored (declared size and zlib stream), which
    // equal bytes share however either was made; 0 for an uncompressed one.
    uint64_t m_storedHash = 0;
    uint32_t m_type = 0;
    // Without the compressed flag.
    uint32_t m_flags = 0;
    bool m_compressed = false;
    // False for a compressed payload summarised as stored only (not inflated).
    bool m_hasPayloadHash = false;
};

// How a compressed payload is summarised: inflated for its hash, or as stored only
// (cheaper: the walk inflates no payload that its types do not decode).
enum class PayloadSummary
{
    kInflated,
    kAsStored,
};

// The summary of the observed record. An uncompressed payload is hashed where it lies;
// a compressed one is hashed as stored and, with kInflated, inflated (as
// ReadObservedPayload gives it) and hashed again.
VersionSummary SummarizeVersion(const ObservedRecord& aRecord, PayloadSummary aPayload);
// The same for a record whose payload aPayload was already read (inflated).
VersionSummary SummarizeVersion(const ObservedRecord& aRecord, const Kestrel::Buffer& aPayload);

// The observed record's payload, inflated, as its chunks read. Quiet for the decoded
// types: the load inflates those itself to decode them and logs their failures, once.
Kestrel::Buffer ReadObservedPayload(const ObservedRecord& aRecord);

// Whether two versions of a record are the same: equal types, equal flags but for the
// compressed flag, and equal payloads after inflation. Payloads are told apart by the
// summaries alone: equal when their payload hashes are equal, or, both compressed, when
// their stored bytes are; a compressed payload summarised as stored only is the same as
// no payload but one stored with the same bytes.
//
// The comparison chunk by chunk with form ids resolved (each file's ids through its own
// master list, so that a record restated in another file's numbering is the same)
// replaces the payload hashes here, once the load keeps where each version lies and can
// read it again: a summary then also names its version's place, the hashes settle only
// what they can (another type or flags, equal bytes), and the callers stay as they are.
bool SameVersion(const VersionSummary& aA, const VersionSummary& aB) noexcept;
