// StoreWorker where its thread cannot be started. Kept apart from the threaded load's
// tests: it replaces the global operator new, which ThreadSanitizer's build must keep.
#include <es_loader/StoreWorker.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace
{
// Set, every operator new on this thread fails as it does when memory runs out.
thread_local bool t_refuseNew = false;
} // namespace

void* operator new(std::size_t aSize)
{
    if (!t_refuseNew)
    {
        if (void* block = std::malloc(aSize ? aSize : 1))
            return block;
    }
    throw std::bad_alloc();
}

// The form that asks for null instead of an exception (std::stable_partition's buffer)
// is replaced too: where a sanitizer serves it, its blocks would reach the free below.
void* operator new(std::size_t aSize, const std::nothrow_t&) noexcept
{
    return t_refuseNew ? nullptr : std::malloc(aSize ? aSize : 1);
}

void operator delete(void* aBlock) noexcept
{
    std::free(aBlock);
}

void operator delete(void* aBlock, const std::nothrow_t&) noexcept
{
    std::free(aBlock);
}

void operator delete(void* aBlock, std::size_t) noexcept
{
    std::free(aBlock);
}

namespace
{
TEST(StoreWorker, StartWithoutMemoryForTheThreadLeavesTheStoresToTheCaller)
{
    StoreWorker worker;
    t_refuseNew = true;
    const bool started = worker.Start();
    t_refuseNew = false;
    EXPECT_FALSE(started);
}
} // namespace
