// The platform-specific pieces of the core library: finding an attached debugger and
// stopping in it, the usable size of a system heap block, mapping files into memory, and
// replacing one file by another in a single step.
#include <Kestrel/Allocator.h>
#include <Kestrel/Assert.h>
#include <Kestrel/Sanitizers.h>

#include "Platform.h"

#include <fstream>
#include <limits>
#include <new>

#if defined(_WIN32)
#include <intrin.h>
#include <malloc.h>
#include <windows.h>
#else
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

bool Platform::RenameOver(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) noexcept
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

static bool MapView(const std::filesystem::path& aPath, uint8_t*& aData, size_t& aSize) noexcept
{
    // Without backup semantics a directory does not open, so only files get further.
    const HANDLE file = CreateFileW(aPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || uint64_t(size.QuadPart) > std::numeric_limits<size_t>::max())
    {
        CloseHandle(file);
        return false;
    }
    // An empty file cannot be mapped, and needs no bytes.
    if (size.QuadPart == 0)
    {
        CloseHandle(file);
        return true;
    }
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (!mapping)
        return false;
    // The view keeps the mapping object alive.
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (!view)
        return false;
    aData = static_cast<uint8_t*>(view);
    aSize = size_t(size.QuadPart);
    return true;
}

static void UnmapView(uint8_t* aData, size_t) noexcept
{
    UnmapViewOfFile(aData);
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

bool Platform::RenameOver(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) noexcept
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

static bool MapView(const std::filesystem::path& aPath, uint8_t*& aData, size_t& aSize) noexcept
{
#if defined(MAP_POPULATE)
    // Maps every page up front, in one call, rather than one fault at a time during the walk.
    constexpr int kPopulate = MAP_POPULATE;
#else
    constexpr int kPopulate = 0;
#endif
    const int file = open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat status = {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) ||
        uintmax_t(status.st_size) > std::numeric_limits<size_t>::max())
    {
        close(file);
        return false;
    }
    // An empty file cannot be mapped, and needs no bytes.
    if (status.st_size == 0)
    {
        close(file);
        return true;
    }
    // Read-only and private: populating a writable private mapping would copy every page.
    void* data = mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE | kPopulate, file, 0);
    close(file);
    if (data == MAP_FAILED)
        return false;
    aData = static_cast<uint8_t*>(data);
    aSize = size_t(status.st_size);
    return true;
}

static void UnmapView(uint8_t* aData, size_t aSize) noexcept
{
    munmap(aData, aSize);
}
#endif

namespace
{
constexpr bool kAddressSanitizer = KESTREL_ADDRESS_SANITIZER != 0;

// A read past the end of a mapped file lands on the rest of its last page and goes
// unseen; past the end of an allocated block, AddressSanitizer reports it. Sanitized
// builds therefore read files into a block of their exact size.
bool ReadCopy(const std::filesystem::path& aPath, uint8_t*& aData, size_t& aSize) noexcept
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(aPath, error))
        return false;
    const uintmax_t size = std::filesystem::file_size(aPath, error);
    if (error || size > std::numeric_limits<size_t>::max())
        return false;
    if (size == 0)
        return true;
    auto* data = new (std::nothrow) uint8_t[size_t(size)];
    std::ifstream stream(aPath, std::ios::binary);
    if (data && stream.read(reinterpret_cast<char*>(data), std::streamsize(size)) && uintmax_t(stream.gcount()) == size)
    {
        aData = data;
        aSize = size_t(size);
        return true;
    }
    delete[] data;
    return false;
}
} // namespace

bool Platform::MapFile(const std::filesystem::path& aPath, uint8_t*& aData, size_t& aSize) noexcept
{
    aData = nullptr;
    aSize = 0;
    return kAddressSanitizer ? ReadCopy(aPath, aData, aSize) : MapView(aPath, aData, aSize);
}

void Platform::UnmapFile(uint8_t* aData, size_t aSize) noexcept
{
    if (kAddressSanitizer)
        delete[] aData;
    else
        UnmapView(aData, aSize);
}
} // namespace Kestrel
