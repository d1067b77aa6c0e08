#include <es_loader/RecordVersion.h>

#include <es_loader/RecordCollection.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace
{
VersionSummary SummarizeHeader(const ObservedRecord& aRecord)
{
    VersionSummary summary;
    summary.m_type = aRecord.m_type;
    summary.m_flags = aRecord.m_flags & ~Record::kCompressed;
    summary.m_compressed = (aRecord.m_flags & Record::kCompressed) != 0;
    return summary;
}

void HashPayload(VersionSummary& aSummary, const void* aData, size_t aSize) noexcept
{
    const XXH128_hash_t hash = XXH3_128bits(aData, aSize);
    aSummary.m_payloadHash[0] = hash.low64;
    aSummary.m_payloadHash[1] = hash.high64;
    aSummary.m_hasPayloadHash = true;
}
} // namespace

VersionSummary SummarizeVersion(const ObservedRecord& aRecord, PayloadSummary aPayload)
{
    VersionSummary summary = SummarizeHeader(aRecord);
    // By value: the members of a packed Record may be misaligned.
    const uint32_t size = aRecord.m_source.GetHeader().m_dataSize;
    const uint8_t* const stored = aRecord.m_source.GetPayload();
    if (!summary.m_compressed)
    {
        HashPayload(summary, stored, size);
        return summary;
    }
    summary.m_storedHash = XXH3_64bits(stored, size);
    if (aPayload == PayloadSummary::kInflated)
    {
        const Kestrel::Buffer payload = ReadObservedPayload(aRecord);
        HashPayload(summary, payload.GetData(), payload.GetSize());
    }
    return summary;
}

VersionSummary SummarizeVersion(const ObservedRecord& aRecord, const Kestrel::Buffer& aPayload)
{
    VersionSummary summary = SummarizeHeader(aRecord);
    if (summary.m_compressed)
        summary.m_storedHash = XXH3_64bits(aRecord.m_source.GetPayload(), aRecord.m_source.GetHeader().m_dataSize);
    HashPayload(summary, aPayload.GetData(), aPayload.GetSize());
    return summary;
}

Kestrel::Buffer ReadObservedPayload(const ObservedRecord& aRecord)
{
    return aRecord.m_source.ReadPayload(IsDecodedType(aRecord.m_type) ? PayloadLog::kQuiet : PayloadLog::kLogged);
}

bool SameVersion(const VersionSummary& aA, const VersionSummary& aB) noexcept
{
    if (aA.m_type != aB.m_type || aA.m_flags != aB.m_flags)
        return false;
    if (aA.m_hasPayloadHash && aB.m_hasPayloadHash)
        return aA.m_payloadHash[0] == aB.m_payloadHash[0] && aA.m_payloadHash[1] == aB.m_payloadHash[1];
    return aA.m_compressed && aB.m_compressed && aA.m_storedHash == aB.m_storedHash;
}
