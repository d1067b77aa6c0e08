#pragma once

// Asks for the cache line at an address ahead of its use, so that a read or a store
// there a little later does not wait on memory. Only a hint: it reads nothing, cannot
// fault, and does nothing where the compiler offers no way to give it.

#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

inline void PrefetchLine(uintptr_t aAddress) noexcept
{
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(reinterpret_cast<const char*>(aAddress), _MM_HINT_T0);
#elif !defined(_MSC_VER)
    __builtin_prefetch(reinterpret_cast<const void*>(aAddress));
    // GCC takes a function whose only effect is a prefetch for one without effects
    // and drops its calls; this empty statement is an effect it keeps.
    asm volatile("" : : "r"(aAddress));
#else
    (void)aAddress;
#endif
}
