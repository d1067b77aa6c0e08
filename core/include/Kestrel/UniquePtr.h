#pragma once

// Objects and arrays on the default allocator (never the current one), and the
// owning pointer that releases them. New and NewArray return null instead of
// throwing when no storage can be had; nothing is constructed then. A constructor's
// exception passes through, and the storage goes back first.
// NewArray stores the element count in the 8 bytes before the first element.

#include <Kestrel/Allocator.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Kestrel
{
inline constexpr size_t kArrayHeaderSize = sizeof(uint64_t);

// Blocks of the default allocator are aligned for any fundamental type, no more.
inline constexpr size_t kMaxNewAlignment = alignof(std::max_align_t);

template <class T, class... Args> T* New(Args&&... aArgs)
{
    static_assert(alignof(T) <= kMaxNewAlignment, "over-aligned types need their own storage");
    Allocator* allocator = Allocator::GetDefault();
    void* block = allocator->Allocate(sizeof(T));
    if (!block)
        return nullptr;
    try
    {
        return new (block) T(std::forward<Args>(aArgs)...);
    }
    catch (...)
    {
        allocator->Free(block);
        throw;
    }
}

template <class T> void Delete(T* aObject)
{
    if (!aObject)
        return;
    Allocator* allocator = Allocator::GetDefault();
    aObject->~T();
    allocator->Free(const_cast<std::remove_cv_t<T>*>(aObject));
}

template <class T> T* NewArray(size_t aCount)
{
    static_assert(alignof(T) <= kArrayHeaderSize, "NewArray places elements 8 bytes into the block");
    if (aCount > (std::numeric_limits<size_t>::max() - kArrayHeaderSize) / sizeof(T))
        return nullptr;

    Allocator* allocator = Allocator::GetDefault();
    auto* block = static_cast<uint8_t*>(allocator->Allocate(aCount * sizeof(T) + kArrayHeaderSize));
    if (!block)
        return nullptr;

    const uint64_t count = aCount;
    std::memcpy(block, &count, sizeof(count));
    T* first = reinterpret_cast<T*>(block + kArrayHeaderSize);
    try
    {
        // Destroys the elements already built when one constructor throws.
        std::uninitialized_value_construct_n(first, aCount);
    }
    catch (...)
    {
        allocator->Free(block);
        throw;
    }
    return first;
}

template <class T> void DeleteArray(T* aFirst)
{
    if (!aFirst)
        return;
    Allocator* allocator = Allocator::GetDefault();
    auto* block = reinterpret_cast<uint8_t*>(aFirst) - kArrayHeaderSize;
    uint64_t count = 0;
    std::memcpy(&count, block, sizeof(count));
    for (uint64_t i = 0; i < count; ++i)
        aFirst[i].~T();
    allocator->Free(block);
}

template <class T, class U> void DeleteAs(T* aObject)
{
    Delete(static_cast<U*>(aObject));
}

// Remembers the type the pointer was made for, so a UniquePtr<Base> built from a
// UniquePtr<Derived> still runs ~Derived (the item classes have no virtual destructor).
template <class T> struct Deleter
{
    Deleter() noexcept = default;
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>> Deleter(const Deleter<U>&) noexcept
        : m_delete(&DeleteAs<T, U>)
    {
    }

    void operator()(T* aObject) const { m_delete(aObject); }

    void (*m_delete)(T*) = &DeleteAs<T, T>;
};

template <class T> struct Deleter<T[]>
{
    void operator()(T* aFirst) const { DeleteArray(aFirst); }
};

template <class T> using UniquePtr = std::unique_ptr<T, Deleter<T>>;

template <class T, class... Args> std::enable_if_t<!std::is_array_v<T>, UniquePtr<T>> MakeUnique(Args&&... aArgs)
{
    return UniquePtr<T>(New<T>(std::forward<Args>(aArgs)...));
}

template <class T> std::enable_if_t<std::is_unbounded_array_v<T>, UniquePtr<T>> MakeUnique(size_t aCount)
{
    return UniquePtr<T>(NewArray<std::remove_extent_t<T>>(aCount));
}
} // namespace Kestrel
