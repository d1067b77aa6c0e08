// The one platform-specific piece of the core library: finding an attached
// debugger and stopping in it, and mapping files into memory.
#include <Kestrel/Assert.h>

#include "Platform.h"

#include <fstream>
#include <limits>
#include <new>

#if defined(_WIN32)
#include <intrin.h>
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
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
    std::raise(SIGTRAP);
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
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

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
