#pragma once

// Allocator-aware containers. Each captures the current allocator when it is
// constructed and keeps it for life; a copy-constructed container shares the
// source's allocator. Map mixes integer keys before taking a bucket from them; its
// table has a power of two of buckets. ExactMap's has as many as it was sized for,
// for the few large tables whose size is known ahead.

#include <Kestrel/StlAllocator.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <tsl/hopscotch_growth_policy.h>
#include <tsl/hopscotch_map.h>
#include <type_traits>
#include <utility>
#include <vector>

namespace Kestrel
{
// The map's hash: the standard one, except for integer keys (below).
template <class K> struct Hash : std::hash<K>
{
};

// The map takes a key's bucket from the low bits of its hash, and libstdc++ hashes
// an integer to itself: form ids that differ only in their top byte (the same object
// index in two masters) would share a bucket until the table had 2^24 of them, and
// the map would fall back to its slow overflow list. Every byte of the key is mixed
// into every bit of the hash instead (the SplitMix64 finaliser).
template <class K>
requires std::is_integral_v<K>
struct Hash<K>
{
    size_t operator()(K aKey) const noexcept
    {
        uint64_t mixed = uint64_t(aKey);
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
        return size_t(mixed ^ (mixed >> 31));
    }
};

using String = std::basic_string<char, std::char_traits<char>, StlAllocator<char>>;

template <class T> using Vector = std::vector<T, StlAllocator<T>>;

// How a table's buckets are counted (a tsl growth policy): exactly as many as asked
// for, so that a table sized for n keys takes n over its load factor buckets rather
// than the next power of two above that, up to twice as many. A table that fills
// doubles. A hash picks its bucket by a multiplication by the count (range
// reduction) from the hash's top 32 bits, which the keys' hash must mix well:
// Hash<K> mixes integer keys, and the standard string hash mixes strings.
class ExactGrowth
{
public:
    explicit ExactGrowth(size_t& aMinBucketCount)
    {
        if (aMinBucketCount > max_bucket_count())
            throw std::length_error("The hash table exceeds its maximum size.");
        m_count = aMinBucketCount;
    }

    static size_t BucketFor(size_t aHash, size_t aCount) noexcept
    {
        const auto high = uint32_t(sizeof(size_t) > 4 ? uint64_t(aHash) >> 32 : uint64_t(aHash));
        return size_t((uint64_t(high) * aCount) >> 32);
    }
    // 0 while the table has no buckets.
    size_t bucket_for_hash(size_t aHash) const noexcept { return BucketFor(aHash, m_count); }
    size_t next_bucket_count() const
    {
        if (m_count > max_bucket_count() / 2)
            throw std::length_error("The hash table exceeds its maximum size.");
        return m_count < 2 ? 2 : 2 * m_count;
    }
    size_t max_bucket_count() const noexcept { return std::numeric_limits<uint32_t>::max(); }
    void clear() noexcept { m_count = 0; }

private:
    size_t m_count;
};

// Neighbourhood: how far behind its home bucket a key may lie (up to 62). A table's
// bucket holds a bitmap of it beside the pair, 8 bytes for 62, 4 for 30.
template <class K, class V, class Growth = tsl::hh::power_of_two_growth_policy<2>, unsigned Neighbourhood = 62>
using Map =
    tsl::hopscotch_map<K, V, Hash<K>, std::equal_to<K>, StlAllocator<std::pair<K, V>>, Neighbourhood, false, Growth>;
template <class K, class V, unsigned Neighbourhood = 62> using ExactMap = Map<K, V, ExactGrowth, Neighbourhood>;

// How a Map lays out its table: one array of buckets of kBucketSize bytes each, its
// bucket_count() of them and kNeighbourhood - 1 more behind the last, a key lying in its
// home bucket or less than kNeighbourhood buckets behind it.
template <class M> struct MapTable;
template <class K, class V, class H, class E, class A, unsigned N, bool S, class G>
struct MapTable<tsl::hopscotch_map<K, V, H, E, A, N, S, G>>
{
    static constexpr size_t kBucketSize = sizeof(tsl::detail_hopscotch_hash::hopscotch_bucket<std::pair<K, V>, N, S>);
    static constexpr size_t kNeighbourhood = N;
    // Whether the table has as many buckets as it was sized for (ExactGrowth).
    static constexpr bool kExact = std::is_same_v<G, ExactGrowth>;
    // The load up to which the map places every key of a table sized for them: past it,
    // a key finds no free bucket near enough to its home and the table doubles, whatever
    // its load factor allows. Measured with a million keys: from a load of about 0.88
    // with a neighbourhood of 62, 0.81 with 30.
    static constexpr float kReliableLoad = N >= 62 ? 0.85f : 0.78f;

    // The home bucket of aKey in aMap's present table.
    static size_t HomeBucket(const tsl::hopscotch_map<K, V, H, E, A, N, S, G>& aMap, const K& aKey) noexcept
    {
        const size_t hash = aMap.hash_function()(aKey);
        if constexpr (kExact)
            return ExactGrowth::BucketFor(hash, aMap.bucket_count());
        else
        {
            static_assert(std::is_same_v<G, tsl::hh::power_of_two_growth_policy<2>>);
            return hash & (aMap.bucket_count() - 1);
        }
    }

    // The bytes of the table aMap holds now; 0 for none.
    static size_t Bytes(const tsl::hopscotch_map<K, V, H, E, A, N, S, G>& aMap) noexcept
    {
        return aMap.bucket_count() == 0 ? 0 : (aMap.bucket_count() + N - 1) * kBucketSize;
    }
};
} // namespace Kestrel

// Lets Kestrel::String be a key of a Map.
template <> struct std::hash<Kestrel::String>
{
    size_t operator()(const Kestrel::String& aText) const noexcept
    {
        return std::hash<std::string_view>{}(std::string_view(aText.data(), aText.size()));
    }
};
