// Built into the ThreadSanitizer programs only (cmake/ThreadSanitizer.cmake), in place
// of the mimalloc library. The packaged mimalloc is not instrumented, so ThreadSanitizer
// cannot see the synchronisation inside it: a block freed on one thread and handed out
// again on another looks like one object touched by two threads without order (in
// console_shell, every command line's argument array was reported as a race on that
// account). Served by malloc, which the sanitizer intercepts, each block starts clean as
// any other allocation does. Kestrel's own allocator code is unchanged and still
// instrumented; only the library behind it is swapped.
#include <mimalloc.h>

#include <cstdlib>

#include <malloc.h>

extern "C"
{
    void* mi_malloc(size_t aSize)
    {
        return std::malloc(aSize);
    }

    void mi_free(void* aBlock)
    {
        std::free(aBlock);
    }

    void* mi_malloc_aligned(size_t aSize, size_t aAlignment)
    {
        void* block = nullptr;
        return posix_memalign(&block, aAlignment, aSize) == 0 ? block : nullptr;
    }

    size_t mi_usable_size(const void* aBlock)
    {
        return malloc_usable_size(const_cast<void*>(aBlock));
    }
}
