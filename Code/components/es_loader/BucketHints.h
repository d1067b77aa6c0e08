#pragma once

// Where a map keeps the bucket of a key, learnt from where the map's stores land, so
// that the bucket can be fetched into the cache while other work goes on and the
// store that follows finds it there. A full-size load's tables are far larger than
// the caches and the map spreads keys over them, so each store would otherwise wait
// on memory.
//
// A hint is used only to prefetch. It rests on how the map lays out its table (one
// array of buckets of a fixed size, a key's home bucket taken from its hash as
// Kestrel::MapTable says); when it is wrong (a table rebuilt since, a record in the map's overflow
// list), a prefetch is wasted and nothing else changes. One thread: the one that
// stores.

#include <es_loader/Prefetch.h>

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

class BucketHints
{
public:
    // Fetches the bucket where aMap keeps aKey, or would store it, once a store into
    // aMap's present table has been seen.
    template <class M> void Prefetch(const M& aMap, uint32_t aKey) const noexcept;
    // Where the value of aKey's home bucket in aMap lies: aKey is stored there or
    // less than a neighbourhood of buckets behind it. 0 while no store into aMap's
    // present table has been seen.
    template <class M> uintptr_t HomeOf(const M& aMap, uint32_t aKey) const noexcept;
    // Learns where aMap keeps its buckets from aStored, a pair it has just stored.
    template <class M> void Learn(const M& aMap, const typename M::value_type& aStored) noexcept;

    // Maps whose hints are kept at once; a further map takes the place of an earlier.
    static constexpr size_t kMaps = 8;

private:
    struct Hint
    {
        const void* m_map = nullptr;
        // Of the table the hint was learnt from; 0 for none.
        size_t m_bucketCount = 0;
        // Where the value of the table's first bucket lies.
        uintptr_t m_first = 0;
    };

    const Hint* Find(const void* aMap) const noexcept
    {
        for (const Hint& hint : m_hints)
        {
            if (hint.m_map == aMap)
                return &hint;
        }
        return nullptr;
    }

    Hint m_hints[kMaps];
    size_t m_taken = 0;
};

template <class M> uintptr_t BucketHints::HomeOf(const M& aMap, uint32_t aKey) const noexcept
{
    using Table = Kestrel::MapTable<M>;
    const Hint* hint = Find(&aMap);
    if (!hint || hint->m_bucketCount != aMap.bucket_count())
        return 0;
    return hint->m_first + Table::HomeBucket(aMap, aKey) * Table::kBucketSize;
}

template <class M> void BucketHints::Prefetch(const M& aMap, uint32_t aKey) const noexcept
{
    const uintptr_t value = HomeOf(aMap, aKey);
    if (!value)
        return;
    // The bucket's neighbourhood bits, read first, lie in front of its value.
    PrefetchLine(value - 1);
    PrefetchLine(value + sizeof(typename M::value_type) - 1);
}

template <class M> void BucketHints::Learn(const M& aMap, const typename M::value_type& aStored) noexcept
{
    using Table = Kestrel::MapTable<M>;
    constexpr size_t kSize = Table::kBucketSize;
    constexpr size_t kNeighbours = Table::kNeighbourhood;
    const Hint* found = Find(&aMap);
    Hint& hint = found ? const_cast<Hint&>(*found) : (m_hints[m_taken++ % kMaps] = Hint{.m_map = &aMap});

    // A record lies in its home bucket or less than a neighbourhood behind it, so the
    // lowest first-bucket address that records agreeing with each other give is right.
    const uintptr_t first = uintptr_t(std::addressof(aStored)) - Table::HomeBucket(aMap, aStored.first) * kSize;
    const uintptr_t apart = first > hint.m_first ? first - hint.m_first : hint.m_first - first;
    const bool agrees = apart % kSize == 0 && apart / kSize < kNeighbours;
    if (hint.m_bucketCount != aMap.bucket_count() || !agrees)
        hint = Hint{.m_map = &aMap, .m_bucketCount = aMap.bucket_count(), .m_first = first};
    else if (first < hint.m_first)
        hint.m_first = first;
}
