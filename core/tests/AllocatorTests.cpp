#include <Kestrel/Testing/CountingAllocator.h>

#include <Kestrel/Containers.h>
#include <Kestrel/UniquePtr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <thread>

using Kestrel::Allocator;
using Kestrel::ScopedAllocator;
using Kestrel::Testing::CountingAllocator;

namespace
{
TEST(Allocator, MimallocHandlesNullAndReportsUsableSize)
{
    Kestrel::MimallocAllocator allocator;
    EXPECT_EQ(allocator.Size(nullptr), 0u);
    allocator.Free(nullptr);

    void* block = allocator.Allocate(100);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(allocator.Size(block), 100u);
    allocator.Free(block);
}

TEST(Allocator, FreshThreadUsesTheDefault)
{
    Allocator* seen = nullptr;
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
    std::optional<Kestrel::Vector<int>> values;
    {
        ScopedAllocator scope(a);
        values.emplace();
    }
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
    ScopedAllocator scope(b);
    Kestrel::Vector<int> copy(*source);
    EXPECT_TRUE(a.Owns(copy.data()));
    EXPECT_EQ(b.m_allocateCalls, 0u);
}

TEST(StlAllocator, OverflowThrowsWithoutCallingTheAllocator)
{
    CountingAllocator a;
    Kestrel::StlAllocator<uint64_t> allocator(&a);
    EXPECT_THROW((void)allocator.allocate(std::numeric_limits<size_t>::max() / 4), std::bad_alloc);
    EXPECT_EQ(a.m_allocateCalls, 0u);
}

TEST(StlAllocator, RefusedBlockThrows)
{
    CountingAllocator a;
    a.m_refuse = true;
    Kestrel::StlAllocator<int> allocator(&a);
    EXPECT_THROW((void)allocator.allocate(4), std::bad_alloc);
    EXPECT_EQ(a.m_allocateCalls, 1u);
}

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
    char m_bytes[size_t(1) << 62];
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

TEST(NewArray, OverflowingOrRefusedSizeYieldsNull)
{
    const int before = Tracked::s_constructed;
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
    EXPECT_EQ(Tracked::s_destroyed, (std::vector<int>{0, 1, 2}));
}

TEST(NewArray, ZeroCountStillMakesAnArray)
{
    int* none = Kestrel::NewArray<int>(0);
    EXPECT_NE(none, nullptr);
    Kestrel::DeleteArray(none);
}

struct Base
{
    int m_base = 1;
};

struct Derived : Base
{
    ~Derived() { ++s_destroyed; }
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
