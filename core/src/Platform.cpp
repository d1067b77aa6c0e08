// The platform-specific pieces of the core library: finding an attached debugger and
// stopping in it, and the usable size of a system heap block.
#include <Kestrel/Allocator.h>
#include <Kestrel/Assert.h>

#if defined(_WIN32)
#define NOMINMAX
#include <intrin.h>
#include <malloc.h>
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#if defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif
#endif

namespace Kestrel
{
#if defined(_WIN32)
bool IsDebuggerAttached() noexcept
{
    return IsDebuggerPresent() != 0;
}

void TriggerBreakpoint() noexcept
{
    __debugbreak();
}

size_t SystemAllocator::Size(void* aBlock)
{
    return aBlock ? _msize(aBlock) : 0;
}
#else
bool IsDebuggerAttached() noexcept
{
    // A traced process shows its tracer's pid here; 0 means nobody is attached.
    std::ifstream status("/proc/self/status");
    std::string line;
    constexpr std::string_view kTracerPid = "TracerPid:";
    while (std::getline(status, line))
    {
        if (line.compare(0, kTracerPid.size(), kTracerPid) != 0)
            continue;
        return std::strtol(line.c_str() + kTracerPid.size(), nullptr, 10) != 0;
    }
    return false;
}

void TriggerBreakpoint() noexcept
{
    std::raise(SIGTRAP);
}

size_t SystemAllocator::Size(void* aBlock)
{
#if defined(__APPLE__)
    return aBlock ? malloc_size(aBlock) : 0;
#else
    return aBlock ? malloc_usable_size(aBlock) : 0;
#endif
}
#endif
} // namespace Kestrel
