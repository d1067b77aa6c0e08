#include <es_loader/IndexOrder.h>

#include <es_loader/Prefetch.h>

#include <Kestrel/Containers.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace
{
constexpr size_t kPrefixes = size_t(1) << 16;
static_assert(kPrefixes <= size_t(UINT16_MAX) + 1, "a bucket, made of one prefix or more, has a 16-bit number");
constexpr unsigned kTopShift = 24;
constexpr size_t kTopBytes = size_t(1) << (32 - kTopShift);
constexpr uint32_t kLowMask = (uint32_t(1) << kTopShift) - 1;
constexpr unsigned kDigitBits = 8;
constexpr size_t kDigits = size_t(1) << kDigitBits;
constexpr uint32_t kDigitMask = kDigits - 1;
// How far ahead of a bucket's next place its line is fetched, in bytes.
constexpr uintptr_t kFetchAhead = 128;

uint32_t IdOf(const IndexedRecord& aRecord) noexcept
{
    // By value: a reference to a member of the packed Record may be misaligned.
    return aRecord.m_formId;
}

// How the ids under one top byte are cut into prefixes: the ids from m_low on, each
// prefix 2^m_shift of them wide, numbered from m_first.
struct Cut
{
    uint32_t m_count = 0;
    uint32_t m_low = kLowMask;
    uint32_t m_high = 0;
    uint32_t m_first = 0;
    unsigned m_shift = 0;
};

// Gives every top byte prefixes in proportion to its records, at least one each, 2^16 in
// all, each as narrow as the top byte's span of ids allows: the prefixes of the ids a
// load holds (often dense runs from a low index up) are about equally full.
void CutPrefixes(const IndexedRecord* aRecords, size_t aCount, Cut* aCuts) noexcept
{
    for (size_t i = 0; i < aCount; ++i)
    {
        const uint32_t id = IdOf(aRecords[i]);
        Cut& cut = aCuts[id >> kTopShift];
        ++cut.m_count;
        cut.m_low = std::min(cut.m_low, id & kLowMask);
        cut.m_high = std::max(cut.m_high, id & kLowMask);
    }
    uint32_t first = 0;
    for (size_t top = 0; top < kTopBytes; ++top)
    {
        Cut& cut = aCuts[top];
        if (cut.m_count == 0)
            continue;
        const auto prefixes = uint32_t(1 + uint64_t(cut.m_count) * (kPrefixes - kTopBytes) / aCount);
        while (((cut.m_high - cut.m_low) >> cut.m_shift) >= prefixes)
            ++cut.m_shift;
        cut.m_first = first;
        first += prefixes;
    }
}

uint32_t PrefixOf(uint32_t aId, const Cut* aCuts) noexcept
{
    const Cut& cut = aCuts[aId >> kTopShift];
    return cut.m_first + (((aId & kLowMask) - cut.m_low) >> cut.m_shift);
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
            {
                std::swap(moving, aRecords[aNext[digit]++]);
                // Each bucket is filled front to back, its next place a line or two on
                // from the last: fetched now, the place is in the cache by the next swap
                // into the bucket, rather than a wait on memory at every one.
                PrefetchLine(reinterpret_cast<uintptr_t>(aRecords + aNext[digit]) + kFetchAhead);
            }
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

// Moves the records of a sorted bucket down to aTo (at or before them), of each id only
// the one with the highest definition; returns where the next bucket's go. A bucket
// holds every record of its ids.
IndexedRecord* KeepLastDefinitions(const IndexedRecord* aRecords, size_t aCount, IndexedRecord* aTo) noexcept
{
    for (size_t i = 0; i < aCount; ++i)
    {
        const IndexedRecord& record = aRecords[i];
        if (i > 0 && IdOf(record) == IdOf(aRecords[i - 1]))
        {
            if (record.m_definition > aTo[-1].m_definition)
                aTo[-1] = record;
        }
        else if (aTo++ != &record)
            aTo[-1] = record;
    }
    return aTo;
}
} // namespace

size_t OrderByFormId(IndexedRecord* aRecords, size_t aCount, Kestrel::Allocator* aScratch)
{
    if (aCount < 2)
        return aCount;

    // Adjacent prefixes share a bucket while together they hold at most kBucketRecords, so
    // two buckets side by side hold more than that: this many buckets at most.
    const size_t maxBuckets = std::min(kPrefixes, 2 * aCount / kBucketRecords + 1);
    Kestrel::Vector<Cut> cuts(kTopBytes, Cut(), Kestrel::StlAllocator<Cut>(aScratch));
    Kestrel::Vector<uint32_t> counts(kPrefixes, 0, Kestrel::StlAllocator<uint32_t>(aScratch));
    // Each prefix's bucket: there are no more buckets than prefixes.
    Kestrel::Vector<uint16_t> bucketOf(kPrefixes, 0, Kestrel::StlAllocator<uint16_t>(aScratch));
    Kestrel::Vector<uint32_t> starts{Kestrel::StlAllocator<uint32_t>(aScratch)};
    starts.reserve(maxBuckets + 1);
    Kestrel::Vector<uint32_t> next(maxBuckets, 0, Kestrel::StlAllocator<uint32_t>(aScratch));
    Kestrel::Vector<IndexedRecord> scratch(std::min(aCount, kBucketRecords), IndexedRecord(),
                                           Kestrel::StlAllocator<IndexedRecord>(aScratch));

    CutPrefixes(aRecords, aCount, cuts.data());
    for (size_t i = 0; i < aCount; ++i)
        ++counts[PrefixOf(IdOf(aRecords[i]), cuts.data())];
    uint32_t placed = 0;
    uint32_t inBucket = 0;
    starts.push_back(0);
    for (size_t prefix = 0; prefix < kPrefixes; ++prefix)
    {
        const uint32_t count = counts[prefix];
        if (inBucket > 0 && inBucket + count > kBucketRecords)
        {
            starts.push_back(placed);
            inBucket = 0;
        }
        bucketOf[prefix] = uint16_t(starts.size() - 1);
        placed += count;
        inBucket += count;
    }
    starts.push_back(placed);
    const size_t buckets = starts.size() - 1;

    Distribute(aRecords, starts.data(), buckets, next.data(),
               [&](const IndexedRecord& aRecord) { return bucketOf[PrefixOf(IdOf(aRecord), cuts.data())]; });
    // Each bucket sorted and its duplicates dropped while it is in the cache.
    IndexedRecord* kept = aRecords;
    for (size_t bucket = 0; bucket < buckets; ++bucket)
    {
        IndexedRecord* records = aRecords + starts[bucket];
        const size_t count = starts[bucket + 1] - starts[bucket];
        // Only a prefix that holds more records alone (a few ids read many times over) is
        // larger than the scratch.
        if (count <= kBucketRecords)
            SortThrough(records, count, scratch.data());
        else
            std::sort(records, records + count, [](const IndexedRecord& aLeft, const IndexedRecord& aRight) {
                return IdOf(aLeft) < IdOf(aRight);
            });
        kept = KeepLastDefinitions(records, count, kept);
    }
    return size_t(kept - aRecords);
}
