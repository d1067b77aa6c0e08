#include <es_loader/IndexOrder.h>

#include <Kestrel/Containers.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace
{
constexpr unsigned kPrefixShift = 16;
constexpr size_t kPrefixes = size_t(1) << (32 - kPrefixShift);
constexpr unsigned kDigitBits = 8;
constexpr size_t kDigits = size_t(1) << kDigitBits;
constexpr uint32_t kDigitMask = kDigits - 1;

uint32_t IdOf(const IndexedRecord& aRecord) noexcept
{
    // By value: a reference to a member of the packed Record may be misaligned.
    return aRecord.m_formId;
}

// Moves every record to its bucket, in place: bucket b is to hold [aStarts[b],
// aStarts[b + 1]), and aDigit names a record's bucket. Each record is moved once to where
// it stays, swapped with the one there (American flag sort). aNext is aBuckets long.
template <class Digit>
void Distribute(IndexedRecord* aRecords, const uint32_t* aStarts, size_t aBuckets, uint32_t* aNext, Digit aDigit)
{
    std::copy(aStarts, aStarts + aBuckets, aNext);
    for (size_t bucket = 0; bucket < aBuckets; ++bucket)
    {
        const uint32_t end = aStarts[bucket + 1];
        while (aNext[bucket] < end)
        {
            IndexedRecord moving = aRecords[aNext[bucket]];
            for (size_t digit = aDigit(moving); digit != bucket; digit = aDigit(moving))
                std::swap(moving, aRecords[aNext[digit]++]);
            aRecords[aNext[bucket]++] = moving;
        }
    }
}

// Sorts aCount records by id through aScratch (as long), a pass for each byte in which
// their ids differ, each pass stable.
void SortThrough(IndexedRecord* aRecords, size_t aCount, IndexedRecord* aScratch) noexcept
{
    if (aCount < 2)
        return;
    uint32_t differing = 0;
    const uint32_t first = IdOf(aRecords[0]);
    for (size_t i = 1; i < aCount; ++i)
        differing |= IdOf(aRecords[i]) ^ first;

    IndexedRecord* from = aRecords;
    IndexedRecord* to = aScratch;
    for (unsigned shift = 0; shift < 32; shift += kDigitBits)
    {
        if (((differing >> shift) & kDigitMask) == 0)
            continue;
        uint32_t places[kDigits] = {};
        for (size_t i = 0; i < aCount; ++i)
            ++places[(IdOf(from[i]) >> shift) & kDigitMask];
        uint32_t place = 0;
        for (uint32_t& count : places)
            place += std::exchange(count, place);
        for (size_t i = 0; i < aCount; ++i)
            to[places[(IdOf(from[i]) >> shift) & kDigitMask]++] = from[i];
        std::swap(from, to);
    }
    if (from != aRecords)
        std::copy(from, from + aCount, aRecords);
}

// Sorts a bucket that holds a single prefix and more records than the scratch: split by
// the byte below the prefix in place, then each part through the scratch; a part still
// larger (a few ids read many times over) is sorted in place.
void SortPrefix(IndexedRecord* aRecords, size_t aCount, IndexedRecord* aScratch) noexcept
{
    constexpr unsigned kShift = kPrefixShift - kDigitBits;
    const auto digit = [](const IndexedRecord& aRecord) { return (IdOf(aRecord) >> kShift) & kDigitMask; };
    uint32_t starts[kDigits + 1] = {};
    for (size_t i = 0; i < aCount; ++i)
        ++starts[digit(aRecords[i]) + 1];
    for (size_t d = 0; d < kDigits; ++d)
        starts[d + 1] += starts[d];
    uint32_t next[kDigits];
    Distribute(aRecords, starts, kDigits, next, digit);
    for (size_t d = 0; d < kDigits; ++d)
    {
        IndexedRecord* part = aRecords + starts[d];
        const size_t count = starts[d + 1] - starts[d];
        if (count <= kBucketRecords)
            SortThrough(part, count, aScratch);
        else
            std::sort(part, part + count, [](const IndexedRecord& aLeft, const IndexedRecord& aRight) {
                return IdOf(aLeft) < IdOf(aRight);
            });
    }
}

// Keeps the first record of each id, replaced by any later one with a higher definition.
size_t KeepLastDefinitions(IndexedRecord* aRecords, size_t aCount) noexcept
{
    size_t kept = 0;
    for (size_t i = 0; i < aCount; ++i)
    {
        if (kept > 0 && IdOf(aRecords[kept - 1]) == IdOf(aRecords[i]))
        {
            if (aRecords[i].m_definition > aRecords[kept - 1].m_definition)
                aRecords[kept - 1] = aRecords[i];
        }
        else
            aRecords[kept++] = aRecords[i];
    }
    return kept;
}
} // namespace

size_t OrderByFormId(IndexedRecord* aRecords, size_t aCount, Kestrel::Allocator* aScratch)
{
    if (aCount < 2)
        return aCount;

    // Adjacent prefixes share a bucket while together they hold at most kBucketRecords, so
    // two buckets side by side hold more than that: this many buckets at most.
    const size_t maxBuckets = std::min(kPrefixes, 2 * aCount / kBucketRecords + 1);
    // Each prefix's records, then its bucket.
    Kestrel::Vector<uint32_t> bucketOf(kPrefixes, 0, Kestrel::StlAllocator<uint32_t>(aScratch));
    Kestrel::Vector<uint32_t> starts{Kestrel::StlAllocator<uint32_t>(aScratch)};
    starts.reserve(maxBuckets + 1);
    Kestrel::Vector<uint32_t> next(maxBuckets, 0, Kestrel::StlAllocator<uint32_t>(aScratch));
    Kestrel::Vector<IndexedRecord> scratch(std::min(aCount, kBucketRecords), IndexedRecord(),
                                           Kestrel::StlAllocator<IndexedRecord>(aScratch));

    for (size_t i = 0; i < aCount; ++i)
        ++bucketOf[IdOf(aRecords[i]) >> kPrefixShift];
    uint32_t placed = 0;
    uint32_t inBucket = 0;
    starts.push_back(0);
    for (uint32_t& prefix : bucketOf)
    {
        const uint32_t count = prefix;
        if (inBucket > 0 && inBucket + count > kBucketRecords)
        {
            starts.push_back(placed);
            inBucket = 0;
        }
        prefix = uint32_t(starts.size() - 1);
        placed += count;
        inBucket += count;
    }
    starts.push_back(placed);
    const size_t buckets = starts.size() - 1;

    Distribute(aRecords, starts.data(), buckets, next.data(),
               [&](const IndexedRecord& aRecord) { return bucketOf[IdOf(aRecord) >> kPrefixShift]; });
    for (size_t bucket = 0; bucket < buckets; ++bucket)
    {
        IndexedRecord* records = aRecords + starts[bucket];
        const size_t count = starts[bucket + 1] - starts[bucket];
        if (count <= kBucketRecords)
            SortThrough(records, count, scratch.data());
        else
            SortPrefix(records, count, scratch.data());
    }
    return KeepLastDefinitions(aRecords, aCount);
}
