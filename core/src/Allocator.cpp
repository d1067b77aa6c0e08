#include <Kestrel/Allocator.h>
#include <Kestrel/Sanitizers.h>

#include "Platform.h"

#include <mimalloc.h>

#include <cstdint>
#include <cstdlib>

#if KESTREL_ADDRESS_SANITIZER && defined(__GNUC__)
// Allocate answers null when no block can be had, and its callers cope; the sanitizer's
// malloc would end the process instead. Weak, so a program's own options take precedence
// (and must then say the same).
extern "C" __attribute__((weak, visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace Kestrel
{
namespace
{
#if KESTREL_ADDRESS_SANITIZER
// The sanitizer cannot see into mimalloc's pages; from malloc, an overflow of a buffer,
// a container or a record is reported.
using DefaultAllocator = SystemAllocator;
#else
using DefaultAllocator = MimallocAllocator;
#endif

// Constant-initialised, so valid before any dynamic initialiser, and never destroyed:
// objects with static storage in other units (a static owning pointer, a constant
// map) free through it during exit, whatever order the units are torn down in.
union NeverDestroyed
{
    constexpr NeverDestroyed() noexcept : m_allocator() {}
    ~NeverDestroyed() {}

    DefaultAllocator m_allocator;
};
constinit NeverDestroyed s_default;
thread_local constinit Allocator* s_currentAllocator = nullptr;

// Blocks from this size on are made of whole huge pages.
constexpr size_t kHugePageBlockSize = Platform::kHugePageSize;
} // namespace

void* MimallocAllocator::Allocate(size_t aSize)
{
    if (aSize < kHugePageBlockSize || aSize > SIZE_MAX - Platform::kHugePageSize)
        return mi_malloc(aSize);
    // The large tables of a load (hash maps' bucket arrays) are touched all over as
    // they fill; in huge pages that is one fault per 2 MiB instead of one per 4 KiB.
    // From a boundary, as a block's first pages would otherwise stay small; to the next
    // boundary where the block fills more than half of its last huge page, while a
    // shorter tail stays in small pages (at most 256 faults) rather than leave up to
    // 2 MiB resident and unused (a table sized to its records is seldom a whole number
    // of huge pages).
    const size_t tail = aSize % Platform::kHugePageSize;
    const size_t size = tail > Platform::kHugePageSize / 2 ? Platform::HugePageCeil(aSize) : aSize;
    void* block = mi_malloc_aligned(size, Platform::kHugePageSize);
    if (block)
        Platform::AdviseHugePages(block, size);
    return block;
}

void MimallocAllocator::Free(void* aBlock)
{
    mi_free(aBlock);
}

size_t MimallocAllocator::Size(void* aBlock)
{
    return aBlock ? mi_usable_size(aBlock) : 0;
}

void* SystemAllocator::Allocate(size_t aSize)
{
    return std::malloc(aSize);
}

void SystemAllocator::Free(void* aBlock)
{
    std::free(aBlock);
}

Allocator* Allocator::Get() noexcept
{
    return s_currentAllocator ? s_currentAllocator : &s_default.m_allocator;
}

Allocator* Allocator::GetDefault() noexcept
{
    return &s_default.m_allocator;
}

void Allocator::Set(Allocator* aAllocator) noexcept
{
    s_currentAllocator = aAllocator;
}

ScopedAllocator::ScopedAllocator(Allocator& aAllocator) noexcept : ScopedAllocator(&aAllocator)
{
}

ScopedAllocator::ScopedAllocator(Allocator* aAllocator) noexcept : m_previous(Allocator::Get())
{
    Allocator::Set(aAllocator);
}

ScopedAllocator::~ScopedAllocator()
{
    Allocator::Set(m_previous);
}
} // namespace Kestrel
