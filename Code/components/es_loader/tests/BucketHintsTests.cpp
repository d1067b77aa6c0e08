// The bucket hints name the place in a map's table where a key is looked for, learnt
// only from where stores landed, and name none for a table they have not seen.
#include <es_loader/BucketHints.h>
#include <es_loader/ObjectRecords.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Containers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace
{
// A key's neighbourhood in the map's table: it is stored this many buckets behind
// its home bucket at most.
constexpr uintptr_t kNeighbourhood = 62;

std::vector<uint32_t> RandomKeys(size_t aCount, uint32_t aSeed)
{
    std::mt19937 random(aSeed);
    std::vector<uint32_t> keys(aCount);
    for (uint32_t& key : keys)
        key = random();
    return keys;
}

// Where aMap keeps aKey's pair.
template <class T> uintptr_t StoredAt(const Kestrel::Map<uint32_t, T>& aMap, uint32_t aKey)
{
    return uintptr_t(&*aMap.find(aKey));
}

// The distance between where a key was stored and the home the hints named for it,
// in units of aBucket bytes; -1 when it is not a whole number of buckets, or the
// key lies in front of its home.
intptr_t BucketsBehind(uintptr_t aHome, uintptr_t aStored, uintptr_t aBucket)
{
    if (aStored < aHome || (aStored - aHome) % aBucket != 0)
        return -1;
    return intptr_t((aStored - aHome) / aBucket);
}

template <class T> void ExpectHomesFound(size_t aCount, uint32_t aSeed)
{
    Kestrel::Map<uint32_t, T> map;
    ReserveRecords(map, aCount);
    BucketHints hints;
    const std::vector<uint32_t> keys = RandomKeys(aCount, aSeed);
    ASSERT_EQ(hints.HomeOf(map, keys[0]), 0u) << "nothing stored yet";

    size_t atHome = 0;
    size_t behind = 0;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        T record;
        record.m_formId = keys[i];
        const uintptr_t home = hints.HomeOf(map, keys[i]);
        hints.Learn(map, PutRecord(map, std::move(record)));
        if (i < 64)
            continue;
        // After a few stores the hints know the table.
        ASSERT_NE(home, 0u) << "key " << i;
        const uintptr_t stored = StoredAt(map, keys[i]);
        if (stored == home)
        {
            ++atHome;
            continue;
        }
        // Stored further on, within its neighbourhood (a bucket is its pair and at
        // most 16 bytes more).
        ASSERT_GT(stored, home) << "key " << i;
        ASSERT_LT(stored - home, kNeighbourhood * (sizeof(std::pair<uint32_t, T>) + 16)) << "key " << i;
        ++behind;
    }
    // Below the load factor most keys find their home bucket free.
    EXPECT_GT(atHome, 2 * behind);
}

TEST(BucketHints, NameTheBucketWhereEachKeyIsStored)
{
    ExpectHomesFound<Record>(20000, 1);
    ExpectHomesFound<REFR>(20000, 2);
    ExpectHomesFound<NPC>(5000, 3);
}

// A map of 3,000 random keys, the hints learnt from each store as it came.
struct StoredKeys
{
    explicit StoredKeys(uint32_t aSeed) : keys(RandomKeys(3000, aSeed))
    {
        ReserveRecords(map, 4096);
        for (uint32_t key : keys)
            hints.Learn(map, PutRecord(map, Record{.m_formId = key}));
    }

    Kestrel::Map<uint32_t, Record> map;
    BucketHints hints;
    const std::vector<uint32_t> keys;
};

TEST(BucketHints, PlaceEveryStoredKeyWholeBucketsBehindItsHome)
{
    const StoredKeys stored(7);
    const auto& [map, hints, keys] = stored;

    // Every stored key lies in its home or a whole number of buckets behind it, less
    // than a neighbourhood; the bucket size is what all the homes are apart by.
    uintptr_t bucket = 0;
    for (size_t i = 1; i < keys.size(); ++i)
    {
        const uintptr_t a = hints.HomeOf(map, keys[i - 1]);
        const uintptr_t b = hints.HomeOf(map, keys[i]);
        bucket = std::gcd(bucket, a > b ? a - b : b - a);
    }
    ASSERT_GE(bucket, sizeof(std::pair<uint32_t, Record>));
    for (uint32_t key : keys)
    {
        const intptr_t apart = BucketsBehind(hints.HomeOf(map, key), StoredAt(map, key), bucket);
        EXPECT_GE(apart, 0) << std::hex << key;
        EXPECT_LT(apart, intptr_t(kNeighbourhood)) << std::hex << key;
    }
}

TEST(BucketHints, LearnTheTableFromAFirstStoreOutsideItsHomeBucket)
{
    const StoredKeys stored(11);
    const auto& [map, known, keys] = stored;

    // New hints that first see a key stored behind its home bucket take the table
    // to start further on than it does, and mend that from the stores that follow.
    const auto displaced = std::find_if(keys.begin(), keys.end(), [&map = map, &known = known](uint32_t aKey) {
        return StoredAt(map, aKey) != known.HomeOf(map, aKey);
    });
    ASSERT_NE(displaced, keys.end());
    BucketHints learning;
    learning.Learn(map, *map.find(*displaced));
    EXPECT_NE(learning.HomeOf(map, keys[0]), known.HomeOf(map, keys[0]));
    for (size_t i = 0; i < 100; ++i)
        learning.Learn(map, *map.find(keys[i]));
    for (uint32_t key : keys)
        ASSERT_EQ(learning.HomeOf(map, key), known.HomeOf(map, key)) << std::hex << key;
}

TEST(BucketHints, NameNothingForATableRebuiltSinceTheLastStore)
{
    Kestrel::Map<uint32_t, Record> map;
    BucketHints hints;
    hints.Learn(map, PutRecord(map, Record{.m_formId = 0x800}));
    ASSERT_NE(hints.HomeOf(map, 0x801), 0u);

    // The table moves: whatever the hints knew of it no longer holds.
    map.reserve(map.bucket_count() * 8);
    EXPECT_EQ(hints.HomeOf(map, 0x801), 0u);

    hints.Learn(map, PutRecord(map, Record{.m_formId = 0x801}));
    const uintptr_t home = hints.HomeOf(map, 0x801);
    EXPECT_NE(home, 0u);
    EXPECT_GE(StoredAt(map, 0x801), home);
}

TEST(BucketHints, KeepTheLatestMapsWhenMoreAreStoredInThanTheyHold)
{
    std::vector<Kestrel::Map<uint32_t, Record>> maps(BucketHints::kMaps + 1);
    BucketHints hints;
    for (auto& map : maps)
        hints.Learn(map, PutRecord(map, Record{.m_formId = 0x800}));

    // The first map's place went to the last one.
    EXPECT_EQ(hints.HomeOf(maps.front(), 0x800), 0u);
    for (size_t i = 1; i < maps.size(); ++i)
        EXPECT_EQ(hints.HomeOf(maps[i], 0x800), StoredAt(maps[i], 0x800)) << "map " << i;
}

} // namespace
