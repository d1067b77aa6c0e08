/*
 * Exercises Kestrel's memory layer from the raw allocators up to UniquePtr. Each thread has a
 * current allocator, which ScopedAllocator swaps for the length of a block; containers capture it
 * when they are built, whereas New and NewArray go to the default one. CountingAllocator serves as
 * the probe: its call counts and its live blocks tell where a request went. Tracked logs to static
 * members that outlive a test, so the tests sharing it clear the log or compare ids relative to
 * each other.
 */
#include <Kestrel/Containers.h>
#include <Kestrel/Sanitizers.h>
#include <Kestrel/Testing/CountingAllocator.h>
#include <Kestrel/Testing/Mappings.h>
#include <Kestrel/UniquePtr.h>

#include <gtest/gtest.h>

#if KESTREL_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using Kestrel::Allocator;
using Kestrel::ScopedAllocator;
using Kestrel::Testing::CountingAllocator;
using Kestrel::Testing::MappingFlags;

namespace
{
TEST(Allocator, BlocksAreAlignedAndReportTheirUsableSize)
{
    Kestrel::MimallocAllocator mimalloc;
    Kestrel::SystemAllocator system;
    for (Allocator* allocator : {static_cast<Allocator*>(&mimalloc), static_cast<Allocator*>(&system)})
    {
        EXPECT_EQ(allocator->Size(nullptr), 0u);
        allocator->Free(nullptr);
        // The expression size & (~size + 1) below keeps the lowest set bit: 24 gives 8, 48 gives
        // 16 and 100 gives 4, while 4096 is capped by max_align_t.
        for (size_t size : {1u, 24u, 32u, 48u, 100u, 4096u, 5000u})
        {
            // Aligned for any object that fills the block: a size is a multiple of the
            // alignment its type needs, and no fundamental type needs more than max_align_t.
            const size_t alignment = std::min(size & (~size + 1), alignof(std::max_align_t));
            void* block = allocator->Allocate(size);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << size;
            EXPECT_GE(allocator->Size(block), size);
            // Every usable byte is the caller's.
            std::memset(block, 0xAB, allocator->Size(block));
            allocator->Free(block);
        }
    }
}

#if defined(__linux__)
TEST(Allocator, LargeMimallocBlocksAreAdvisedHugePages)
{
    Kestrel::MimallocAllocator mimalloc;
    constexpr size_t kSize = 16u << 20;
    void* block = mimalloc.Allocate(kSize);
    ASSERT_NE(block, nullptr);
    // A 2 MiB page that lies wholly inside the block.
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    // Rounds up to the next 2 MiB boundary: a block at 0x201000 gives 0x400000. Less than 2 MiB is
    // skipped, so in a block of 16 MiB the page found still ends well inside.
    const uintptr_t inside = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    // Must be read before Free, after which the address may no longer be mapped.
    const std::string flags = MappingFlags(inside);
    mimalloc.Free(block);
    ASSERT_FALSE(flags.empty());
    // Linux shows "hg" among a mapping's flags once it was advised with MADV_HUGEPAGE.
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}
#endif

TEST(Allocator, FreshThreadUsesTheDefault)
{
    Allocator* seen = nullptr;
    // The join makes the thread's write to seen visible here, so a plain pointer is enough.
    std::thread([&] { seen = Allocator::Get(); }).join();
    EXPECT_EQ(seen, Allocator::GetDefault());
}

TEST(Allocator, SetIsPerThreadAndNullFallsBack)
{
    CountingAllocator a;
    Allocator::Set(&a);
    Allocator* other = nullptr;
    std::thread([&] { other = Allocator::Get(); }).join();
    EXPECT_EQ(Allocator::Get(), &a);
    EXPECT_EQ(other, Allocator::GetDefault());

    // Besides testing the fallback, this stops the thread from pointing at a, which dies with this
    // test.
    Allocator::Set(nullptr);
    EXPECT_EQ(Allocator::Get(), Allocator::GetDefault());
}

TEST(Allocator, ScopesNestAndUnwind)
{
    CountingAllocator a, b;
    Allocator* before = Allocator::Get();
    {
        ScopedAllocator outer(a);
        EXPECT_EQ(Allocator::Get(), &a);
        {
            ScopedAllocator inner(&b);
            EXPECT_EQ(Allocator::Get(), &b);
        }
        EXPECT_EQ(Allocator::Get(), &a);
    }
    EXPECT_EQ(Allocator::Get(), before);
}

TEST(Allocator, ContainerKeepsTheAllocatorItWasBuiltWith)
{
    CountingAllocator a;
    // The optional lets the vector be built inside the scope, outlive it, and be destroyed by hand
    // while a can still be asked.
    std::optional<Kestrel::Vector<int>> values;
    {
        ScopedAllocator scope(a);
        values.emplace();
    }
    // The first block is requested here, after the scope has ended, so it can reach a only through
    // the allocator the vector kept.
    values->resize(1000);
    EXPECT_EQ(a.m_allocateCalls, 1u);
    EXPECT_TRUE(a.Owns(values->data()));

    values.reset();
    EXPECT_EQ(a.m_freeCalls, 1u);
    EXPECT_TRUE(a.m_live.empty());
}

TEST(Allocator, MapAndStringUseTheCapturedAllocator)
{
    CountingAllocator a;
    ScopedAllocator scope(a);
    {
        Kestrel::Map<uint32_t, Kestrel::String> map;
        // A string of 100 characters needs a block of its own, so both the map's storage and the
        // text are put to the test.
        map[7] = Kestrel::String(100, 'x');
        EXPECT_TRUE(a.Owns(map[7].data()));
    }
    EXPECT_GT(a.m_allocateCalls, 1u);
    EXPECT_TRUE(a.m_live.empty());
}

TEST(Allocator, ContainerCopyTakesTheSourceAllocator)
{
    CountingAllocator a, b;
    std::optional<Kestrel::Vector<int>> source;
    {
        ScopedAllocator scope(a);
        source.emplace(10, 1);
    }
    // With b current while the copy is made, a copy that asked for the current allocator would
    // show up in b's count.
    ScopedAllocator scope(b);
    Kestrel::Vector<int> copy(*source);
    EXPECT_TRUE(a.Owns(copy.data()));
    EXPECT_EQ(b.m_allocateCalls, 0u);
}

TEST(StlAllocator, OverflowThrowsWithoutCallingTheAllocator)
{
    CountingAllocator a;
    Kestrel::StlAllocator<uint64_t> allocator(&a);
    // On 64 bits this is 2^62 - 1 elements of 8 bytes, or 2^65 - 8 bytes, which size_t cannot
    // hold. The product has to be checked before any request is made.
    EXPECT_THROW((void)allocator.allocate(std::numeric_limits<size_t>::max() / 4), std::bad_alloc);
    EXPECT_EQ(a.m_allocateCalls, 0u);
}

TEST(StlAllocator, RefusedBlockThrows)
{
    CountingAllocator a;
    a.m_refuse = true;
    Kestrel::StlAllocator<int> allocator(&a);
    EXPECT_THROW((void)allocator.allocate(4), std::bad_alloc);
    // The refused request is counted too, which shows that the exception came from the null answer
    // and not from the overflow check.
    EXPECT_EQ(a.m_allocateCalls, 1u);
}

// Numbers its objects in the order they are built and records those numbers as they are destroyed,
// so a test can check order as well as count.
struct Tracked
{
    Tracked() : m_id(s_constructed++) {}
    ~Tracked() { s_destroyed.push_back(m_id); }

    int m_id;
    inline static int s_constructed = 0;
    inline static std::vector<int> s_destroyed;
};

// Far larger than any machine can give, so the default allocator returns null.
struct Enormous
{
    Enormous() { ++s_constructed; }
    char m_bytes[size_t(1) << 56];
    inline static int s_constructed = 0;
};

TEST(New, UsesTheDefaultAllocatorNotTheCurrentOne)
{
    CountingAllocator a;
    ScopedAllocator scope(a);
    int* value = Kestrel::New<int>(42);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 42);
    Kestrel::Delete(value);

    int* values = Kestrel::NewArray<int>(4);
    Kestrel::DeleteArray(values);
    EXPECT_EQ(a.m_allocateCalls, 0u);
    EXPECT_EQ(a.m_freeCalls, 0u);
}

TEST(New, FailureYieldsNullAndConstructsNothing)
{
    EXPECT_EQ(Kestrel::New<Enormous>(), nullptr);
    EXPECT_FALSE(Kestrel::MakeUnique<Enormous>());
    EXPECT_EQ(Enormous::s_constructed, 0);

    Kestrel::Delete<int>(nullptr);
    Kestrel::DeleteArray<int>(nullptr);
}

// New returns nothing when the constructor throws, so the constructor itself leaves the address
// behind for the test to inspect.
struct ThrowsWhenBuilt
{
    ThrowsWhenBuilt()
    {
        s_storage = this;
        throw std::runtime_error("refused");
    }
    inline static void* s_storage = nullptr;
};

// Throws on the third element, with two complete before it. The third's own destructor must not
// run, as its constructor never finished. The first element's address is kept to find the array's
// block afterwards.
struct ThirdThrowsWhenBuilt
{
    ThirdThrowsWhenBuilt()
    {
        if (++s_built == 1)
            s_first = this;
        if (s_built == 3)
            throw std::runtime_error("refused");
    }
    ~ThirdThrowsWhenBuilt() { ++s_destroyed; }
    inline static void* s_first = nullptr;
    inline static int s_built = 0;
    inline static int s_destroyed = 0;
};

// The exception passes through, and the block goes back to the default allocator. Only the
// sanitizer can tell a freed block from a leaked one: it poisons what is freed.
TEST(New, ConstructorThatThrowsGivesTheStorageBack)
{
    EXPECT_THROW((void)Kestrel::New<ThrowsWhenBuilt>(), std::runtime_error);
    ASSERT_NE(ThrowsWhenBuilt::s_storage, nullptr);
#if KESTREL_ADDRESS_SANITIZER
    EXPECT_TRUE(__asan_address_is_poisoned(ThrowsWhenBuilt::s_storage));
#endif

    EXPECT_THROW((void)Kestrel::NewArray<ThirdThrowsWhenBuilt>(5), std::runtime_error);
    EXPECT_EQ(ThirdThrowsWhenBuilt::s_built, 3);
    // The two elements already built are destroyed again.
    EXPECT_EQ(ThirdThrowsWhenBuilt::s_destroyed, 2);
#if KESTREL_ADDRESS_SANITIZER
    EXPECT_TRUE(__asan_address_is_poisoned(ThirdThrowsWhenBuilt::s_first));
#endif
}

TEST(NewArray, OverflowingOrRefusedSizeYieldsNull)
{
    const int before = Tracked::s_constructed;
    // Tracked is 4 bytes where int is, so on 64 bits the elements alone take 2^64 - 4 bytes, which
    // still fits. Adding the 8 bytes for the count wraps round to 4, so the check must cover the
    // sum and not just the product.
    EXPECT_EQ(Kestrel::NewArray<Tracked>(std::numeric_limits<size_t>::max() / sizeof(Tracked)), nullptr);
    EXPECT_EQ(Kestrel::NewArray<Enormous>(1), nullptr);
    EXPECT_EQ(Tracked::s_constructed, before);
    EXPECT_EQ(Enormous::s_constructed, 0);
}

TEST(NewArray, StoresTheCountAndDeleteArrayDestroysInOrder)
{
    Tracked::s_constructed = 0;
    Tracked::s_destroyed.clear();

    Tracked* first = Kestrel::NewArray<Tracked>(3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0].m_id, 0);
    EXPECT_EQ(first[2].m_id, 2);

    // The block starts 8 bytes before the first element and holds the count there.
    auto* block = reinterpret_cast<uint8_t*>(first) - 8;
    uint64_t count = 0;
    std::memcpy(&count, block, sizeof(count));
    EXPECT_EQ(count, 3u);
    EXPECT_GE(Allocator::GetDefault()->Size(block), 3 * sizeof(Tracked) + 8);

    Kestrel::DeleteArray(first);
    // Elements go first to last, the reverse of what the language's own delete[] does.
    EXPECT_EQ(Tracked::s_destroyed, (std::vector<int>{0, 1, 2}));
}

TEST(NewArray, ZeroCountStillMakesAnArray)
{
    // An empty array still gets an address, so null from NewArray can be read as failure.
    int* none = Kestrel::NewArray<int>(0);
    EXPECT_NE(none, nullptr);
    Kestrel::DeleteArray(none);
}

// Has no virtual destructor, so a UniquePtr<Base> cannot rely on the static type to destroy a
// Derived: it has to remember how the object was made.
struct Base
{
    int m_base = 1;
};

struct Derived : Base
{
    ~Derived() { ++s_destroyed; }
    // Long enough to own a block, which would be lost if only the Base part were destroyed.
    Kestrel::String m_text = Kestrel::String(200, 'y');
    inline static int s_destroyed = 0;
};

TEST(UniquePtr, OwnsSingleObjectsAndArrays)
{
    Tracked::s_destroyed.clear();
    {
        auto one = Kestrel::MakeUnique<Tracked>();
        auto many = Kestrel::MakeUnique<Tracked[]>(2);
        ASSERT_TRUE(one && many);
        // Compared with its neighbour and not with a fixed number, because the id counter runs on
        // from earlier tests.
        EXPECT_EQ(many[1].m_id, many[0].m_id + 1);
    }
    EXPECT_EQ(Tracked::s_destroyed.size(), 3u);
}

TEST(UniquePtr, BasePointerStillDestroysTheDerivedObject)
{
    Derived::s_destroyed = 0;
    {
        Kestrel::UniquePtr<Base> base = Kestrel::MakeUnique<Derived>();
        EXPECT_EQ(base->m_base, 1);
    }
    EXPECT_EQ(Derived::s_destroyed, 1);
}
} // namespace

#if !defined(_WIN32) && !KESTREL_ADDRESS_SANITIZER
#include <Kestrel/Testing/ProgramRun.h>
#include <Kestrel/Testing/TempDirectory.h>

// The shared mimalloc's operator new ends the process when it gets no memory; a program
// linked with Kestrel::StandardNew gets std::bad_alloc, and null from nothrow new.
TEST(StandardNew, AnAllocationThatCannotBeHadThrowsBadAlloc)
{
    Kestrel::Testing::TempDirectory scratch("kestrel-new");
    // The limit is in KiB, so the program gets 1 GiB of address space. AddressSanitizer reserves
    // far more than that for its shadow memory, hence the condition above. With exec the program
    // replaces the shell, and the status is its own.
    const Kestrel::Testing::ProgramRun run = Kestrel::Testing::RunCommand(
        std::string("ulimit -v 1048576 && exec ") + KESTREL_STANDARD_NEW_PROGRAM, scratch.Path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "3 failures reported\n");
}
#endif
