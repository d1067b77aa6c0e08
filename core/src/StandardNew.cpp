// The global operator new and delete of a program, on mimalloc, as the standard has them.
// Debian's shared mimalloc, which the library links, takes over malloc and operator new
// for the whole process, and its operator new ends the process when no memory is left
// (it cannot throw, and never asks std::new_handler). Linked into a program
// (Kestrel::StandardNew), these replace it: mimalloc's blocks, the new handler called
// while one is set, and std::bad_alloc when none is, which the containers and the
// programs' callers expect. A library never links them: the program's operator new is
// the program's to choose. Builds with AddressSanitizer keep the sanitizer's own.
//
// A destructor that runs while an exception unwinds may allocate (nlohmann's json does,
// to take a container apart); when memory has run out, its std::bad_alloc would end the
// program. Such allocations are served from a reserve set aside for them, never given
// back: a program out of memory has only its error to report.
#include <Kestrel/Sanitizers.h>

#if !KESTREL_ADDRESS_SANITIZER
#include <mimalloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

namespace
{
// Untouched, it costs no memory.
constexpr std::size_t kReserveBytes = std::size_t(4) << 20;
alignas(std::max_align_t) unsigned char s_reserve[kReserveBytes];
std::atomic<std::size_t> s_reserveUsed{0};

void* FromReserve(std::size_t aSize, std::size_t aAlignment) noexcept
{
    if (std::uncaught_exceptions() == 0 || aSize > kReserveBytes || aAlignment > kReserveBytes)
        return nullptr;
    const std::size_t rounded = (aSize + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    // Room for moving the block up to its alignment.
    const std::size_t needed = rounded + (aAlignment > alignof(std::max_align_t) ? aAlignment : 0);
    const std::size_t start = s_reserveUsed.fetch_add(needed);
    if (start > kReserveBytes - needed)
        return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(s_reserve + start);
    return reinterpret_cast<void*>((address + aAlignment - 1) & ~(std::uintptr_t(aAlignment) - 1));
}

bool IsFromReserve(const void* aBlock) noexcept
{
    const auto* block = static_cast<const unsigned char*>(aBlock);
    return block >= s_reserve && block < s_reserve + kReserveBytes;
}

void Free(void* aBlock) noexcept
{
    if (!IsFromReserve(aBlock))
        mi_free(aBlock);
}

void* Allocate(std::size_t aSize, std::size_t aAlignment)
{
    for (;;)
    {
        if (void* block =
                aAlignment <= alignof(std::max_align_t) ? mi_malloc(aSize) : mi_malloc_aligned(aSize, aAlignment))
            return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler)
        {
            handler();
            continue;
        }
        if (void* block = FromReserve(aSize, aAlignment))
            return block;
        throw std::bad_alloc();
    }
}

void* Allocate(std::size_t aSize)
{
    return Allocate(aSize, alignof(std::max_align_t));
}

void* AllocateAligned(std::size_t aSize, std::align_val_t aAlignment)
{
    return Allocate(aSize, static_cast<std::size_t>(aAlignment));
}

template <class Allocation> void* WithoutThrowing(Allocation aAllocation) noexcept
{
    try
    {
        return aAllocation();
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

void* operator new(std::size_t aSize)
{
    return Allocate(aSize);
}
void* operator new[](std::size_t aSize)
{
    return Allocate(aSize);
}
void* operator new(std::size_t aSize, const std::nothrow_t&) noexcept
{
    return WithoutThrowing([&] { return Allocate(aSize); });
}
void* operator new[](std::size_t aSize, const std::nothrow_t&) noexcept
{
    return WithoutThrowing([&] { return Allocate(aSize); });
}
void* operator new(std::size_t aSize, std::align_val_t aAlignment)
{
    return AllocateAligned(aSize, aAlignment);
}
void* operator new[](std::size_t aSize, std::align_val_t aAlignment)
{
    return AllocateAligned(aSize, aAlignment);
}
void* operator new(std::size_t aSize, std::align_val_t aAlignment, const std::nothrow_t&) noexcept
{
    return WithoutThrowing([&] { return AllocateAligned(aSize, aAlignment); });
}
void* operator new[](std::size_t aSize, std::align_val_t aAlignment, const std::nothrow_t&) noexcept
{
    return WithoutThrowing([&] { return AllocateAligned(aSize, aAlignment); });
}

void operator delete(void* aBlock) noexcept
{
    Free(aBlock);
}
void operator delete[](void* aBlock) noexcept
{
    Free(aBlock);
}
void operator delete(void* aBlock, std::size_t) noexcept
{
    Free(aBlock);
}
void operator delete[](void* aBlock, std::size_t) noexcept
{
    Free(aBlock);
}
void operator delete(void* aBlock, const std::nothrow_t&) noexcept
{
    Free(aBlock);
}
void operator delete[](void* aBlock, const std::nothrow_t&) noexcept
{
    Free(aBlock);
}
void operator delete(void* aBlock, std::align_val_t) noexcept
{
    Free(aBlock);
}
void operator delete[](void* aBlock, std::align_val_t) noexcept
{
    Free(aBlock);
}
void operator delete(void* aBlock, std::size_t, std::align_val_t) noexcept
{
    Free(aBlock);
}
void operator delete[](void* aBlock, std::size_t, std::align_val_t) noexcept
{
    Free(aBlock);
}
void operator delete(void* aBlock, std::align_val_t, const std::nothrow_t&) noexcept
{
    Free(aBlock);
}
void operator delete[](void* aBlock, std::align_val_t, const std::nothrow_t&) noexcept
{
    Free(aBlock);
}
#endif
