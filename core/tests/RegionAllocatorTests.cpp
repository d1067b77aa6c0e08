#include <Kestrel/Containers.h>
#include <Kestrel/RegionAllocator.h>
#include <Kestrel/Sanitizers.h>
#include <Kestrel/Testing/Mappings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Kestrel::RegionAllocator;
using Kestrel::RegionPtr;

namespace
{
constexpr bool kReusesFreedBlocks = KESTREL_ADDRESS_SANITIZER == 0;

RegionPtr MakeRegion(size_t aReserve = RegionAllocator::kDefaultReserve)
{
    RegionPtr region(RegionAllocator::Create(aReserve));
    EXPECT_NE(region, nullptr);
    return region;
}

bool IsAligned(const void* aBlock)
{
    return reinterpret_cast<uintptr_t>(aBlock) % 16 == 0;
}

TEST(RegionAllocator, BlocksOfEverySizeAreAlignedAndKeepTheirBytes)
{
    RegionPtr region = MakeRegion();
    ASSERT_NE(region, nullptr);
    // Around every edge of the size classes: the 8-byte header, the 16-byte steps, the
    // first stepped class, a page, the largest block.
    const std::vector<size_t> sizes = {0,    1,    8,     9,     24,    248,    249,
                                       256,  257,  264,   265,   1000,  1016,   1017,
                                       1032, 1033, 4088,  4089,  4096,  65535,  8000,
                                       8200, 4097, 12345, 65536, 65537, 300000, RegionAllocator::kMaxBlockSize};
    std::vector<std::pair<uint8_t*, size_t>> blocks;
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        SCOPED_TRACE(sizes[i]);
        auto* const block = static_cast<uint8_t*>(region->Allocate(sizes[i]));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(region->Owns(block));
        EXPECT_TRUE(IsAligned(block));
        const size_t usable = region->Size(block);
        EXPECT_GE(usable, sizes[i]);
        // Rounding costs at most a sixty-fourth, past the first classes' 16-byte steps.
        EXPECT_LE(usable, sizes[i] + sizes[i] / 64 + 16);
        std::memset(block, int(i + 1), usable);
        blocks.emplace_back(block, usable);
    }
    // No block ran into another.
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const auto [block, usable] = blocks[i];
        EXPECT_TRUE(std::all_of(block, block + usable, [&](uint8_t aByte) { return aByte == uint8_t(i + 1); }))
            << sizes[i];
    }
    for (const auto& [block, usable] : blocks)
        region->Free(block);
    region->Free(nullptr);
    EXPECT_EQ(region->Size(nullptr), 0u);
}

TEST(RegionAllocator, AFreedBlockServesTheNextOfItsClass)
{
    RegionPtr region = MakeRegion();
    ASSERT_NE(region, nullptr);
    void* const first = region->Allocate(100);
    void* const other = region->Allocate(1000);
    region->Free(first);
    const size_t used = region->GetUsedBytes();
    void* const again = region->Allocate(104);
    if (kReusesFreedBlocks)
    {
        EXPECT_EQ(again, first);
        EXPECT_EQ(region->GetUsedBytes(), used);
    }
    else
    {
        // Left poisoned, so that a use after free is reported.
        EXPECT_NE(again, first);
    }
    // Another class takes a block of its own.
    region->Free(other);
    void* const larger = region->Allocate(2000);
    EXPECT_NE(larger, other);
    region->Free(again);
    region->Free(larger);
}

TEST(RegionAllocator, OtherThreadsAndASealedRegionGetTheDefaultAllocatorsBlocks)
{
    RegionPtr region = MakeRegion();
    ASSERT_NE(region, nullptr);
    void* const mine = region->Allocate(64);
    ASSERT_TRUE(region->Owns(mine));

    // Elsewhere, blocks come from the default allocator, and are freed through the region.
    std::thread([&] {
        void* const theirs = region->Allocate(64);
        ASSERT_NE(theirs, nullptr);
        EXPECT_FALSE(region->Owns(theirs));
        EXPECT_GE(region->Size(theirs), 64u);
        region->Free(theirs);
    }).join();
    // Larger blocks come from there too.
    void* const large = region->Allocate(RegionAllocator::kMaxBlockSize + 1);
    EXPECT_FALSE(region->Owns(large));

    region->Seal();
    void* const sealed = region->Allocate(64);
    EXPECT_FALSE(region->Owns(sealed));
    EXPECT_GE(region->Size(mine), 64u);
    region->Free(sealed);
    region->Free(large);
    region->Free(mine);
}

TEST(RegionAllocator, BlocksFreedOnAnotherThreadAreTakenBack)
{
    RegionPtr region = MakeRegion();
    ASSERT_NE(region, nullptr);
    std::vector<void*> blocks(200);
    for (void*& block : blocks)
        block = region->Allocate(48);
    const size_t used = region->GetUsedBytes();
    std::thread([&] {
        for (void* block : blocks)
            region->Free(block);
    }).join();

    std::vector<void*> again(200);
    for (void*& block : again)
        block = region->Allocate(48);
    if (kReusesFreedBlocks)
    {
        EXPECT_EQ(region->GetUsedBytes(), used);
        std::sort(blocks.begin(), blocks.end());
        std::sort(again.begin(), again.end());
        EXPECT_EQ(again, blocks);
    }
    for (void* block : again)
        region->Free(block);
}

TEST(RegionAllocator, TheMemoryGoesBackWithTheLastBlock)
{
    {
        RegionAllocator* region = RegionAllocator::Create();
        ASSERT_NE(region, nullptr);
        region->Free(region->Allocate(32));
        EXPECT_GT(region->GetReservedBytes(), 0u);
        region->Release();
        EXPECT_EQ(region->GetReservedBytes(), 0u);
    }

    // A block left when the owner is done keeps the memory until it is freed, on any thread.
    RegionAllocator* region = RegionAllocator::Create();
    ASSERT_NE(region, nullptr);
    auto* const left = static_cast<uint8_t*>(region->Allocate(5000));
    void* const freed = region->Allocate(70);
    std::memset(left, 0x5A, 5000);
    region->Free(freed);
    region->Release();
    EXPECT_GT(region->GetReservedBytes(), 0u);
    EXPECT_TRUE(region->Owns(left));
    EXPECT_EQ(left[4999], 0x5A);
    std::thread([&] { region->Free(left); }).join();
    EXPECT_EQ(region->GetReservedBytes(), 0u);
    EXPECT_FALSE(region->Owns(left));
}

TEST(RegionAllocator, TheNextRegionOfTheSameSizeTakesOverThePagesGivenBack)
{
    RegionAllocator* const first = RegionAllocator::Create();
    ASSERT_NE(first, nullptr);
    void* const block = first->Allocate(100);
    first->Free(block);
    first->Release();
    ASSERT_EQ(first->GetReservedBytes(), 0u);

    // The same address space, its memory committed: the first block lands where the
    // first region's did.
    RegionPtr second = MakeRegion();
    ASSERT_NE(second, nullptr);
    void* const again = second->Allocate(100);
    EXPECT_EQ(again, block);
    std::memset(again, 0x11, 100);
    // Another size reserves its own.
    RegionPtr other = MakeRegion(RegionAllocator::kDefaultReserve / 2);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->Owns(again));
    second->Free(again);
}

TEST(RegionAllocator, AContainerCopiedOutOfTheRegionOutlivesIt)
{
    RegionAllocator* region = RegionAllocator::Create();
    ASSERT_NE(region, nullptr);
    std::unique_ptr<Kestrel::Vector<uint32_t>> original;
    {
        Kestrel::ScopedAllocator scope(region);
        original = std::make_unique<Kestrel::Vector<uint32_t>>(1000, 7u);
    }
    ASSERT_TRUE(region->Owns(original->data()));
    // A copy takes the source's allocator, and with it a block of the region.
    Kestrel::Vector<uint32_t> copy(*original);
    Kestrel::String empty{Kestrel::StlAllocator<char>(region)};
    ASSERT_TRUE(region->Owns(copy.data()));

    original.reset();
    region->Release();
    EXPECT_GT(region->GetReservedBytes(), 0u);
    // Grown after the owner is done: a block of the default allocator, and the region's
    // last block goes.
    copy.resize(100000, 9u);
    EXPECT_FALSE(region->Owns(copy.data()));
    EXPECT_EQ(region->GetReservedBytes(), 0u);
    EXPECT_EQ(copy[999], 7u);
    EXPECT_EQ(copy[99999], 9u);
    // A container that never held a block can still get one.
    empty.assign(300, 'y');
    EXPECT_EQ(empty.size(), 300u);
}

TEST(RegionAllocator, AFullReservationFallsBackToTheDefaultAllocator)
{
    // One huge page.
    RegionPtr region = MakeRegion(1);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->GetReservedBytes(), size_t(2) << 20);
    std::vector<void*> blocks;
    size_t owned = 0;
    for (int i = 0; i < 40; ++i)
    {
        void* const block = region->Allocate(64 << 10);
        ASSERT_NE(block, nullptr);
        std::memset(block, i, 64 << 10);
        owned += region->Owns(block);
        blocks.push_back(block);
    }
    // About 2 MiB in 64 KiB blocks with their headers.
    EXPECT_GE(owned, 28u);
    EXPECT_LT(owned, 32u);
    for (void* block : blocks)
        region->Free(block);
}

// The owner carves and frees while another thread frees what it is handed: every block
// is counted once, and the memory goes back when the last one does.
TEST(RegionAllocator, FreesFromAnotherThreadWhileTheOwnerCarves)
{
    RegionAllocator* region = RegionAllocator::Create();
    ASSERT_NE(region, nullptr);
    constexpr size_t kBlocks = 20000;
    std::vector<std::atomic<void*>> handed(kBlocks);
    std::atomic<size_t> published{0};
    std::thread freer([&] {
        for (size_t i = 0; i < kBlocks; ++i)
        {
            while (published.load(std::memory_order_acquire) <= i)
                std::this_thread::yield();
            region->Free(handed[i].load(std::memory_order_relaxed));
        }
    });
    std::vector<void*> kept;
    for (size_t i = 0; i < kBlocks; ++i)
    {
        auto* const block = static_cast<uint8_t*>(region->Allocate(16 + i % 200));
        std::memset(block, 0xC3, 16 + i % 200);
        handed[i].store(block, std::memory_order_relaxed);
        published.store(i + 1, std::memory_order_release);
        void* const mine = region->Allocate(40);
        if (i % 3 == 0)
            kept.push_back(mine);
        else
            region->Free(mine);
    }
    freer.join();
    region->Release();
    EXPECT_GT(region->GetReservedBytes(), 0u);
    for (void* block : kept)
        region->Free(block);
    EXPECT_EQ(region->GetReservedBytes(), 0u);
}

// The sanitizer sees into the region: past a block's end (the next block's header), before
// its start (its own header), and in a freed block.
TEST(RegionAllocatorDeathTest, MisuseIsReportedUnderAddressSanitizer)
{
    if (!KESTREL_ADDRESS_SANITIZER)
        GTEST_SKIP() << "built without AddressSanitizer";

    RegionPtr region = MakeRegion();
    ASSERT_NE(region, nullptr);
    auto* const block = static_cast<volatile uint8_t*>(region->Allocate(24));
    region->Allocate(24);
    const size_t usable = region->Size(const_cast<uint8_t*>(block));
    EXPECT_DEATH(block[usable] = 1, "use-after-poison");
    EXPECT_DEATH(block[-1] = 1, "use-after-poison");
    region->Free(const_cast<uint8_t*>(block));
    EXPECT_DEATH(block[0] = 1, "use-after-poison");
}

#if defined(__linux__)
TEST(RegionAllocator, TheRegionIsAdvisedHugePages)
{
    RegionPtr region = MakeRegion();
    ASSERT_NE(region, nullptr);
    void* const block = region->Allocate(64);
    const std::string flags = Kestrel::Testing::MappingFlags(reinterpret_cast<uintptr_t>(block));
    region->Free(block);
    ASSERT_FALSE(flags.empty());
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}
#endif
} // namespace
