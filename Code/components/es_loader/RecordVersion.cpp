#include <es_loader/RecordVersion.h>

#include <es_loader/FormId.h>
#include <es_loader/RecordCollection.h>

#include <algorithm>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace
{
// What an XXXX chunk adds to a payload: its header and the 4-byte size it gives.
constexpr uint32_t kExtendedChunkBytes = kChunkHeaderSize + sizeof(uint32_t);
// No load-order id has it: the top byte of a value names no load-order entry.
constexpr uint32_t kNoLoadOrderId = 0xFFFFFFFF;
// The bytes of a form id below its top byte.
constexpr size_t kLowerIdBytes = 3;

VersionSummary SummarizeHeader(const ObservedRecord& aRecord)
{
    VersionSummary summary;
    summary.m_definition = aRecord.m_definition;
    summary.m_storedId = aRecord.m_source.GetHeader().m_formId;
    summary.m_type = aRecord.m_type;
    summary.m_flags = aRecord.m_flags & ~Record::kCompressed;
    summary.m_compressed = (aRecord.m_flags & Record::kCompressed) != 0;
    return summary;
}

void Hash(VersionSummary& aSummary, const void* aData, size_t aSize, bool aInflated) noexcept
{
    const XXH128_hash_t hash = XXH3_128bits(aData, aSize);
    aSummary.m_hash[0] = hash.low64;
    aSummary.m_hash[1] = hash.high64;
    aSummary.m_hashesInflated = aInflated;
}

// aSize bytes of aFrom into aTo, each byte below kSketchFloor zeroed: eight at a time,
// a byte kept when either of its two top bits is set.
void ZeroLowBytes(const uint8_t* aFrom, uint8_t* aTo, size_t aSize) noexcept
{
    static_assert(kSketchFloor == 0x40, "a byte is kept when bit 6 or 7 is set");
    constexpr uint64_t kTopBits = 0x8080808080808080;
    size_t at = 0;
    for (; aSize - at >= sizeof(uint64_t); at += sizeof(uint64_t))
    {
        uint64_t word = 0;
        std::memcpy(&word, aFrom + at, sizeof(word));
        // Bit 7 of each byte kept; bit 6 moved onto it, bit 7 into the next byte's bit 0.
        const uint64_t kept = (word | (word << 1)) & kTopBits;
        word &= (kept >> 7) * 0xFF;
        std::memcpy(aTo + at, &word, sizeof(word));
    }
    for (; at < aSize; ++at)
        aTo[at] = aFrom[at] >= kSketchFloor ? aFrom[at] : 0;
}

// Whether the bytes "XXXX" lie anywhere in aSize bytes at aData.
bool MayHoldExtendedChunk(const uint8_t* aData, size_t aSize) noexcept
{
    constexpr uint8_t kX = 'X';
    constexpr size_t kTypeBytes = sizeof(uint32_t);
    for (size_t at = 0; aSize - at >= kTypeBytes;)
    {
        const void* found = std::memchr(aData + at, kX, aSize - at - (kTypeBytes - 1));
        if (!found)
            return false;
        at = size_t(static_cast<const uint8_t*>(found) - aData);
        if (aData[at + 1] == kX && aData[at + 2] == kX && aData[at + 3] == kX)
            return true;
        ++at;
    }
    return false;
}

// The load-order id of aValue as a form id of aFile, or kNoLoadOrderId when its top
// byte is neither a master the load order lists nor the file's own index (its master
// count): an absent master's records read at prefix 0 but are no entry's, and an index
// past the file's own is no id the file could have written.
uint32_t ResolveValue(uint32_t aValue, const SourceFile& aFile) noexcept
{
    const size_t index = StoredMasterIndex(aValue);
    if (index > aFile.m_masters.size())
        return kNoLoadOrderId;
    if (index < aFile.m_masters.size() && aFile.m_masters[index].m_result != MasterLookup::Result::kListed)
        return kNoLoadOrderId;
    return ResolveFormId(aValue, aFile.m_prefixes);
}

// The data of two chunks of one size: equal, but for bytes that are the top bytes of
// form ids naming the same record in the two files' numberings. A byte is the top byte
// of one 4-byte value only, the one ending at it: that value lies in the chunk, and its
// other three bytes are equal, so no two differing bytes stand closer than 4 apart.
bool SameData(const uint8_t* aA, const SourceFile& aFileA, const uint8_t* aB, const SourceFile& aFileB,
              size_t aSize) noexcept
{
    if (std::memcmp(aA, aB, aSize) == 0)
        return true;
    size_t lastDiffering = 0;
    bool differed = false;
    for (size_t at = 0; at < aSize; ++at)
    {
        if (aA[at] == aB[at])
            continue;
        if (at < kLowerIdBytes || (differed && at - lastDiffering <= kLowerIdBytes))
            return false;
        // Little-endian: the three bytes before the top byte, lowest first.
        const uint32_t lower = uint32_t(aA[at - 3]) | uint32_t(aA[at - 2]) << 8 | uint32_t(aA[at - 1]) << 16;
        const uint32_t resolved = ResolveValue(lower | uint32_t(aA[at]) << 24, aFileA);
        if (resolved == kNoLoadOrderId || resolved != ResolveValue(lower | uint32_t(aB[at]) << 24, aFileB))
            return false;
        lastDiffering = at;
        differed = true;
    }
    return true;
}

bool IsFileFailure(ReadResult aResult) noexcept
{
    return aResult != ReadResult::kRead && aResult != ReadResult::kNotInflated && aResult != ReadResult::kBadChunks;
}
} // namespace

VersionSummary VersionSummarizer::Summarize(const ObservedRecord& aRecord, PayloadSummary aPayload)
{
    VersionSummary summary = SummarizeHeader(aRecord);
    // By value: the members of a packed Record may be misaligned.
    const uint32_t size = aRecord.m_source.GetHeader().m_dataSize;
    const uint8_t* const stored = aRecord.m_source.GetPayload();
    if (!summary.m_compressed)
    {
        SummarizeInflated(aRecord, stored, size, summary);
        return summary;
    }
    if (aPayload == PayloadSummary::kInflated)
        return Summarize(aRecord, ReadObservedPayload(aRecord));
    uint32_t declared = 0;
    if (size >= sizeof(declared))
        std::memcpy(&declared, stored, sizeof(declared));
    summary.m_size = declared;
    Hash(summary, stored, size, false);
    return summary;
}

VersionSummary VersionSummarizer::Summarize(const ObservedRecord& aRecord, const Kestrel::Buffer& aPayload)
{
    VersionSummary summary = Summarize(aRecord, PayloadSummary::kAsStored);
    // One that does not inflate to its declared size keeps its stored bytes' hash.
    if (summary.m_compressed && aPayload.GetSize() == summary.m_size)
        SummarizeInflated(aRecord, aPayload.GetData(), aPayload.GetSize(), summary);
    return summary;
}

void VersionSummarizer::SummarizeInflated(const ObservedRecord& aRecord, const uint8_t* aPayload, size_t aSize,
                                          VersionSummary& aSummary)
{
    aSummary.m_size = uint32_t(aSize);
    Hash(aSummary, aPayload, aSize, true);
    // Equal chunk lists lie at equal places in their payloads unless an XXXX chunk moves
    // them; so without one, only the bytes a renumbering may change differ. A payload
    // holding the bytes "XXXX" anywhere may have one.
    aSummary.m_hasSketch = false;
    if (aRecord.m_masterCount >= kSketchFloor || MayHoldExtendedChunk(aPayload, aSize))
        return;
    if (m_sketched.size() < aSize)
        m_sketched.resize(aSize);
    ZeroLowBytes(aPayload, m_sketched.data(), aSize);
    aSummary.m_sketch = XXH3_64bits(m_sketched.data(), aSize);
    aSummary.m_hasSketch = true;
}

Kestrel::Buffer ReadObservedPayload(const ObservedRecord& aRecord)
{
    return aRecord.m_source.ReadPayload(IsDecodedType(aRecord.m_type) ? PayloadLog::kQuiet : PayloadLog::kLogged);
}

VersionMatch QuickMatch(const VersionSummary& aA, const VersionSummary& aB) noexcept
{
    if (aA.m_type != aB.m_type || aA.m_flags != aB.m_flags)
        return VersionMatch::kDifferent;
    // Hashes of one kind: both of the inflated payload, or both of compressed bytes.
    const bool comparable = aA.m_hashesInflated == aB.m_hashesInflated;
    if (comparable && aA.m_size == aB.m_size && aA.m_hash[0] == aB.m_hash[0] && aA.m_hash[1] == aB.m_hash[1])
        return VersionMatch::kSame;
    if (aA.m_hasSketch && aB.m_hasSketch && aA.m_sketch != aB.m_sketch)
        return VersionMatch::kDifferent;
    const uint32_t apart = aA.m_size > aB.m_size ? aA.m_size - aB.m_size : aB.m_size - aA.m_size;
    return apart % kExtendedChunkBytes != 0 ? VersionMatch::kDifferent : VersionMatch::kUndecided;
}

bool SameContents(const RecordContents& aA, const SourceFile& aFileA, const RecordContents& aB,
                  const SourceFile& aFileB) noexcept
{
    // By value: the members of a packed Record may be misaligned.
    const uint32_t typeA = aA.GetHeader().m_type;
    const uint32_t typeB = aB.GetHeader().m_type;
    const uint32_t flagsA = aA.GetHeader().m_flags & ~Record::kCompressed;
    const uint32_t flagsB = aB.GetHeader().m_flags & ~Record::kCompressed;
    const std::span<const RecordChunk> chunksA = aA.GetChunks();
    const std::span<const RecordChunk> chunksB = aB.GetChunks();
    if (typeA != typeB || flagsA != flagsB || chunksA.size() != chunksB.size())
        return false;
    for (size_t i = 0; i < chunksA.size(); ++i)
    {
        if (chunksA[i].m_type != chunksB[i].m_type || chunksA[i].m_size != chunksB[i].m_size)
            return false;
    }
    for (size_t i = 0; i < chunksA.size(); ++i)
    {
        if (!SameData(aA.GetData(chunksA[i]).data(), aFileA, aB.GetData(chunksB[i]).data(), aFileB, chunksA[i].m_size))
            return false;
    }
    return true;
}

const SourceFile& VersionReader::FileOf(const VersionSummary& aVersion) const noexcept
{
    return m_reader.GetCollection().GetSources().GetFileOf(aVersion.m_definition);
}

size_t VersionReader::Place(const VersionSummary& aVersion, size_t aInto)
{
    for (size_t place = 0; place < kPlaces; ++place)
    {
        if (m_held[place] == aVersion.m_definition)
            return place;
    }
    const RecordSources& sources = m_reader.GetCollection().GetSources();
    if (aVersion.m_definition >= sources.GetDefinitionCount())
        return kNoPlace;
    RecordContents& contents = m_read[aInto];
    m_held[aInto] = kNoDefinition;
    ReadResult result = m_reader.ReadDefinition(aVersion.m_definition, contents);
    // What lies there must be the version the load read: a file rewritten in place with
    // its size and time kept escapes the reader's checks.
    if (result == ReadResult::kRead)
    {
        const Record& header = contents.GetHeader();
        const uint32_t type = header.m_type;
        const uint32_t flags = header.m_flags & ~Record::kCompressed;
        const uint32_t storedId = header.m_formId;
        if (type != aVersion.m_type || flags != aVersion.m_flags || storedId != aVersion.m_storedId ||
            contents.GetPayload().size() != aVersion.m_size)
            result = ReadResult::kFileChanged;
    }
    if (result == ReadResult::kRead)
    {
        m_held[aInto] = aVersion.m_definition;
        return aInto;
    }
    if (IsFileFailure(result) && !m_failure)
    {
        const SourceFile& file = FileOf(aVersion);
        m_failure = VersionReadFailure{file.m_entry.m_filename, file.m_path, result};
    }
    return kNoPlace;
}

VersionMatch SameVersion(const VersionSummary& aA, const VersionSummary& aB, VersionReader& aReader)
{
    const VersionMatch quick = QuickMatch(aA, aB);
    if (quick != VersionMatch::kUndecided)
        return quick;
    if (aReader.m_failure)
        return VersionMatch::kUndecided;
    const size_t a = aReader.Place(aA, 0);
    const size_t b = a != VersionReader::kNoPlace ? aReader.Place(aB, 1 - a) : VersionReader::kNoPlace;
    if (b == VersionReader::kNoPlace)
        return aReader.m_failure ? VersionMatch::kUndecided : VersionMatch::kDifferent;
    return SameContents(aReader.m_read[a], aReader.FileOf(aA), aReader.m_read[b], aReader.FileOf(aB))
               ? VersionMatch::kSame
               : VersionMatch::kDifferent;
}
