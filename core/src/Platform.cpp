// The platform-specific pieces of the core library: finding an attached debugger and
// stopping in it, the usable size of a system heap block, and replacing one file by
// another in a single step.
#include <Kestrel/Allocator.h>
#include <Kestrel/Assert.h>

#include "Platform.h"

#if defined(_WIN32)
#include <intrin.h>
#include <malloc.h>
#include <windows.h>
#else
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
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

bool RenameOver(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) noexcept
{
    // The bytes reach the disk before the name does, so a power cut cannot leave the new
    // name on an empty file.
    const HANDLE file =
        CreateFileW(aFrom.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed && MoveFileExW(aFrom.c_str(), aTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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
    // Any tracer counts as a debugger here, and one that only watches (strace) passes the
    // trap on, whose default action ends the process. Raised while ignored, the trap still
    // stops the process for a debugger, and is otherwise discarded. A blocked trap would
    // stay pending until the old action is back, so none is raised then.
    sigset_t blocked;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGTRAP))
        return;
    // The action belongs to the whole process: while one thread has it swapped, a failed
    // assertion on another thread skips its breakpoint rather than restore the wrong action.
    static std::atomic<bool> s_raising{false};
    if (s_raising.exchange(true))
        return;

    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGTRAP, &ignore, &previous) == 0)
    {
        std::raise(SIGTRAP);
        sigaction(SIGTRAP, &previous, nullptr);
    }
    s_raising.store(false);
}

size_t SystemAllocator::Size(void* aBlock)
{
#if defined(__APPLE__)
    return aBlock ? malloc_size(aBlock) : 0;
#else
    return aBlock ? malloc_usable_size(aBlock) : 0;
#endif
}

bool RenameOver(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) noexcept
{
    // The bytes reach the disk before the name does, so a power cut cannot leave the new
    // name on an empty file.
    const int file = ::open(aFrom.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool synced = ::fsync(file) == 0;
    ::close(file);
    return synced && std::rename(aFrom.c_str(), aTo.c_str()) == 0;
}
#endif
} // namespace Kestrel
