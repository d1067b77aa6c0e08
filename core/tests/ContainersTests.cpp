#include <Kestrel/Containers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
// A full load order: five masters, each numbering its own records densely from
// 0x000800, so their load-order ids share the low 24 bits and differ in the top
// byte only. None of them may end up on the map's overflow list, whose every entry
// each later insert and lookup would scan.
TEST(Map, OverlappingIdsOfFiveMastersStayOffTheOverflowList)
{
    constexpr uint32_t kFirstObject = 0x000800;
    constexpr std::array<uint32_t, 5> kRecordsPerMaster = {600000, 100000, 100000, 100000, 100000};

    Kestrel::Map<uint32_t, uint64_t> map;
    size_t inserted = 0;
    for (uint32_t master = 0; master < kRecordsPerMaster.size(); ++master)
    {
        SCOPED_TRACE(master);
        for (uint32_t object = 0; object < kRecordsPerMaster[master]; ++object)
            map.emplace(master << 24 | (kFirstObject + object), inserted++);
        ASSERT_EQ(map.overflow_size(), 0u);
    }
    EXPECT_EQ(map.size(), 1000000u);
    EXPECT_EQ(map.at(0x04000800), 900000u);
}

// An exact table has the buckets it is sized for, not the next power of two; every key
// is found in it, and past its load it doubles, as a power-of-two table does.
TEST(ExactMap, HasTheBucketsItIsSizedForAndFindsEveryKey)
{
    for (const size_t buckets : {size_t(1), size_t(7), size_t(1000), size_t(300007)})
    {
        SCOPED_TRACE(buckets);
        Kestrel::ExactMap<uint32_t, uint32_t> map;
        map.rehash(buckets);
        EXPECT_EQ(map.bucket_count(), buckets);
        const auto held = size_t(double(buckets) * double(map.max_load_factor()));
        for (uint32_t i = 0; i < held; ++i)
            map.emplace(0x01000800 + i * 3, i);
        for (uint32_t i = 0; i < held; ++i)
            ASSERT_EQ(map.at(0x01000800 + i * 3), i);
        EXPECT_EQ(map.count(0x01000801), 0u);
        const size_t before = map.bucket_count();
        for (uint32_t i = 0; i < held + 1; ++i)
            map.emplace(0x02000000 + i, i);
        EXPECT_GE(map.bucket_count(), 2 * before);
        EXPECT_EQ(map.size(), 2 * held + 1);
    }
    Kestrel::ExactMap<uint32_t, uint32_t> empty;
    EXPECT_EQ(empty.bucket_count(), 0u);
    EXPECT_EQ(empty.count(5), 0u);
    empty.emplace(5, 6);
    EXPECT_EQ(empty.at(5), 6u);
}

// Filled to the load a table is sized for, the map places every key: none goes to the
// overflow list and the table never grows, whichever neighbourhood it has, with the ids
// of five masters inserted in order and at random.
template <unsigned N> void FillToTheReliableLoad(bool aShuffled)
{
    using Map = Kestrel::ExactMap<uint32_t, uint64_t, N>;
    constexpr size_t kKeys = 400000;
    std::vector<uint32_t> ids;
    for (uint32_t master = 0; ids.size() < kKeys; ++master)
        for (uint32_t object = 0; object < kKeys / 5; ++object)
            ids.push_back(master << 24 | (0x000800 + object));
    if (aShuffled)
        std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    Map map;
    map.max_load_factor(Kestrel::MapTable<Map>::kReliableLoad);
    map.reserve(ids.size());
    const size_t buckets = map.bucket_count();
    EXPECT_LE(double(buckets), double(ids.size()) / Kestrel::MapTable<Map>::kReliableLoad + 1);
    for (const uint32_t id : ids)
        map.emplace(id, id);
    EXPECT_EQ(map.bucket_count(), buckets);
    EXPECT_EQ(map.overflow_size(), 0u);
    EXPECT_EQ(map.size(), ids.size());
}

TEST(ExactMap, SizedForItsKeysPlacesThemAllWithoutGrowing)
{
    for (const bool shuffled : {false, true})
    {
        SCOPED_TRACE(shuffled);
        FillToTheReliableLoad<62>(shuffled);
        FillToTheReliableLoad<30>(shuffled);
    }
}
} // namespace
