#pragma once

// Standard-container adapter over a Kestrel::Allocator. It captures the current
// allocator when default-constructed; copies (also across element types) share
// the pointer, so a container and its internal node allocators use one allocator
// for life. Two adapters compare equal when they use the same allocator.

#include <Kestrel/Allocator.h>

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>

namespace Kestrel
{
template <class T> class StlAllocator
{
public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    // Containers keep their own allocator: storage never crosses allocators.
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    StlAllocator() noexcept : m_allocator(Allocator::Get()) {}
    explicit StlAllocator(Allocator* aAllocator) noexcept : m_allocator(aAllocator) {}
    StlAllocator(const StlAllocator&) noexcept = default;
    template <class U> StlAllocator(const StlAllocator<U>& aOther) noexcept : m_allocator(aOther.GetAllocator()) {}
    StlAllocator& operator=(const StlAllocator&) noexcept = default;

    T* allocate(size_t aCount)
    {
        if (aCount > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_alloc();

        void* block = m_allocator->Allocate(aCount * sizeof(T));
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    void deallocate(T* aBlock, size_t) noexcept { m_allocator->Free(aBlock); }

    Allocator* GetAllocator() const noexcept { return m_allocator; }

    template <class U> bool operator==(const StlAllocator<U>& aOther) const noexcept
    {
        return m_allocator == aOther.GetAllocator();
    }

private:
    Allocator* m_allocator;
};
} // namespace Kestrel
