#pragma once

// Where a map keeps the bucket of a key, learnt from where the map's stores land, so
// that the bucket can be fetched into the cache while other work goes on and the
// store that follows finds it there. A full-size load's tables are far larger than
// the caches and the map spreads keys over them, so each store would otherwise wait
// on memory.
//
// A hint is used only to prefetch. It rests on how the map lays out its table (one
// array of buckets of a fixed size, a key's bucket taken from the low bits of its
// hash); when it is wrong (a table rebuilt since, a record in the map's overflow
// list), a prefetch is wasted and nothing else changes. One thread: the one that
// stores.

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

class BucketHints
{
public:
    // Fetches the bucket where aMap keeps aKey, or would store it, once a store into
    // aMap's present table has been seen.
    template <class T> void Prefetch(const Kestrel::Map<uint32_t, T>& aMap, uint32_t aKey) const noexcept;
    // Where the value of aKey's home bucket in aMap lies: aKey is stored there or
    // less than a neighbourhood of buckets behind it. 0 while no store into aMap's
    // present table has been seen.
    template <class T> uintptr_t HomeOf(const Kestrel::Map<uint32_t, T>& aMap, uint32_t aKey) const noexcept;
    // Learns where aMap keeps its buckets from aStored, a pair it has just stored.
    template <class T>
    void Learn(const Kestrel::Map<uint32_t, T>& aMap, const std::pair<uint32_t, T>& aStored) noexcept;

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

    // The size of one bucket of the map's table, and how far behind its home bucket
    // the map may place a key.
    template <class K, class V, class H, class E, class A, unsigned N, bool S, class G>
    static constexpr size_t BucketSize(const tsl::hopscotch_map<K, V, H, E, A, N, S, G>*) noexcept
    {
        return sizeof(tsl::detail_hopscotch_hash::hopscotch_bucket<std::pair<K, V>, N, S>);
    }
    template <class K, class V, class H, class E, class A, unsigned N, bool S, class G>
    static constexpr size_t Neighbourhood(const tsl::hopscotch_map<K, V, H, E, A, N, S, G>*) noexcept
    {
        return N;
    }

    template <class M> static size_t HomeBucket(const M& aMap, uint32_t aKey) noexcept
    {
        return aMap.hash_function()(aKey) & (aMap.bucket_count() - 1);
    }
    static void Fetch(uintptr_t aAddress) noexcept
    {
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
        _mm_prefetch(reinterpret_cast<const char*>(aAddress), _MM_HINT_T0);
#elif !defined(_MSC_VER)
        __builtin_prefetch(reinterpret_cast<const void*>(aAddress));
        // GCC takes a function whose only effect is a prefetch for one without effects
        // and drops its calls; this empty statement is an effect it keeps.
        asm volatile("" : : "r"(aAddress));
#endif
    }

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

template <class T> uintptr_t BucketHints::HomeOf(const Kestrel::Map<uint32_t, T>& aMap, uint32_t aKey) const noexcept
{
    using Map = Kestrel::Map<uint32_t, T>;
    const Hint* hint = Find(&aMap);
    if (!hint || hint->m_bucketCount != aMap.bucket_count())
        return 0;
    return hint->m_first + HomeBucket(aMap, aKey) * BucketSize(static_cast<const Map*>(nullptr));
}

template <class T> void BucketHints::Prefetch(const Kestrel::Map<uint32_t, T>& aMap, uint32_t aKey) const noexcept
{
    const uintptr_t value = HomeOf(aMap, aKey);
    if (!value)
        return;
    // The bucket's neighbourhood bits, read first, lie in front of its value.
    Fetch(value - 1);
    Fetch(value + sizeof(std::pair<uint32_t, T>) - 1);
}

template <class T>
void BucketHints::Learn(const Kestrel::Map<uint32_t, T>& aMap, const std::pair<uint32_t, T>& aStored) noexcept
{
    using Map = Kestrel::Map<uint32_t, T>;
    constexpr size_t kSize = BucketSize(static_cast<const Map*>(nullptr));
    constexpr size_t kNeighbours = Neighbourhood(static_cast<const Map*>(nullptr));
    const Hint* found = Find(&aMap);
    Hint& hint = found ? const_cast<Hint&>(*found) : (m_hints[m_taken++ % kMaps] = Hint{.m_map = &aMap});

    // A record lies in its home bucket or less than a neighbourhood behind it, so the
    // lowest first-bucket address that records agreeing with each other give is right.
    const uintptr_t first = uintptr_t(std::addressof(aStored)) - HomeBucket(aMap, aStored.first) * kSize;
    const uintptr_t apart = first > hint.m_first ? first - hint.m_first : hint.m_first - first;
    const bool agrees = apart % kSize == 0 && apart / kSize < kNeighbours;
    if (hint.m_bucketCount != aMap.bucket_count() || !agrees)
        hint = Hint{.m_map = &aMap, .m_bucketCount = aMap.bucket_count(), .m_first = first};
    else if (first < hint.m_first)
        hint.m_first = first;
}
