#include <Kestrel/Allocator.h>

#include <mimalloc.h>

namespace Kestrel
{
namespace
{
// constinit: valid before any dynamic initialiser and never destroyed in a way that matters.
constinit MimallocAllocator s_defaultAllocator;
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
    return s_currentAllocator ? s_currentAllocator : &s_defaultAllocator;
}

Allocator* Allocator::GetDefault() noexcept
{
    return &s_defaultAllocator;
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
