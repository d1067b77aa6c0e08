// The one platform-specific piece of the core library: finding an attached
// debugger and stopping in it.
#include <Kestrel/Assert.h>

#if defined(_WIN32)
#include <intrin.h>
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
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
#endif
} // namespace Kestrel
