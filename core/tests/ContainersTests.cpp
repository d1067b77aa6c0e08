#include <Kestrel/Containers.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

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
} // namespace
