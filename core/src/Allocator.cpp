#include <Kestrel/Allocator.h>

#include <mimalloc.h>

namespace Kestrel
{
namespace
{
// Constant-initialised, so valid before any dynamic initialiser, and never destroyed:
// objects with static storage in other units (a static owning pointer, a constant
// map) free through it during exit, whatever order the units are torn down in.
union NeverDestroyed
{
    constexpr NeverDestroyed() noexcept : m_allocator() {}
    ~NeverDestroyed() {}

    MimallocAllocator m_allocator;
};
constinit NeverDestroyed s_default;
thread_local constinit Allocator* s_currentAllocator = nullptr;
} // namespace

void* MimallocAllocator::Allocate(size_t aSize)
{
    return mi_malloc(aSize);
}

void MimallocAllocator::Free(void* aBlock)
{
    mi_free(aBlock);
}

size_t MimallocAllocator::Size(void* aBlock)
{
    return aBlock ? mi_usable_size(aBlock) : 0;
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

ScopedAllocator::ScopedAllocator(Allocator& aAllocator) noexcept
    : ScopedAllocator(&aAllocator)
{
}

ScopedAllocator::ScopedAllocator(Allocator* aAllocator) noexcept
    : m_previous(Allocator::Get())
{
    Allocator::Set(aAllocator);
}

ScopedAllocator::~ScopedAllocator()
{
    Allocator::Set(m_previous);
}
} // namespace Kestrel
