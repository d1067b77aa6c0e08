// The platform-specific pieces of the core library: finding an attached debugger and
// stopping in it, the usable size of a system heap block, opening, reading and mapping
// files, listing a directory, and replacing one file by another in a single step.
#include <Kestrel/Allocator.h>
#include <Kestrel/Assert.h>
#include <Kestrel/Files.h>

#include "Platform.h"

#include <limits>

#if defined(_WIN32)
#include <intrin.h>
#include <malloc.h>
#include <windows.h>
#else
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <dirent.h>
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

Platform::NewFile Platform::WriteNewFile(const std::filesystem::path& aPath, const char* aData, size_t aSize) noexcept
{
    // Others may open the file meanwhile (scanners and indexers do), and even have it
    // renamed or removed under them.
    const HANDLE file =
        CreateFileW(aPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::kNameTaken : NewFile::kFailed;
    }
    // WriteFile takes a 32-bit count.
    constexpr size_t kMaxStep = size_t(1) << 30;
    bool written = true;
    while (written && aSize > 0)
    {
        DWORD wrote = 0;
        const DWORD step = DWORD(aSize < kMaxStep ? aSize : kMaxStep);
        written = ::WriteFile(file, aData, step, &wrote, nullptr) && wrote == step;
        aData += step;
        aSize -= step;
    }
    // The bytes reach the disk before the name does, so a power cut cannot leave the new
    // name on an empty file.
    written = written && FlushFileBuffers(file) != 0;
    CloseHandle(file);
    if (!written)
    {
        DeleteFileW(aPath.c_str());
        return NewFile::kFailed;
    }
    return NewFile::kWritten;
}

Platform::Renamed Platform::RenameOver(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) noexcept
{
    // The rename and its trip to the disk are one call here, with no folder to sync after
    // it, so it is durable or it failed. A scanner that has just opened either file without
    // sharing its deletion holds the rename off for a moment; it is tried again briefly
    // before it counts as failed.
    constexpr int kAttempts = 10;
    constexpr DWORD kPauseMilliseconds = 20;
    for (int attempt = 1;; ++attempt)
    {
        if (MoveFileExW(aFrom.c_str(), aTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return Renamed::kDurable;
        const DWORD error = GetLastError();
        if (attempt == kAttempts || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            return Renamed::kFailed;
        Sleep(kPauseMilliseconds);
    }
}

uint64_t Platform::ProcessId() noexcept
{
    return GetCurrentProcessId();
}

namespace Platform
{
ReadOnlyFile::~ReadOnlyFile()
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

namespace
{
constexpr DWORD kShareEveryone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& aInformation) noexcept
{
    FileIdentity identity;
    identity.m_size = uint64_t(aInformation.nFileSizeHigh) << 32 | aInformation.nFileSizeLow;
    identity.m_modified = int64_t(uint64_t(aInformation.ftLastWriteTime.dwHighDateTime) << 32 |
                                  aInformation.ftLastWriteTime.dwLowDateTime);
    identity.m_volume = aInformation.dwVolumeSerialNumber;
    identity.m_file = uint64_t(aInformation.nFileIndexHigh) << 32 | aInformation.nFileIndexLow;
    return identity;
}
} // namespace

bool ReadOnlyFile::Open(const std::filesystem::path::value_type* aPath, std::error_code& aError,
                        Sharing aSharing) noexcept
{
    aError.clear();
    if (m_handle != -1)
    {
        aError = std::make_error_code(std::errc::device_or_resource_busy);
        return false;
    }
    // Without backup semantics a directory does not open, so only files get further.
    const DWORD share = aSharing == Sharing::kEveryone ? kShareEveryone : FILE_SHARE_READ;
    const DWORD hint = aSharing == Sharing::kEveryone ? FILE_FLAG_RANDOM_ACCESS : FILE_FLAG_SEQUENTIAL_SCAN;
    const HANDLE file =
        CreateFileW(aPath, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | hint, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        // Only to say why: a directory fails as access denied.
        const DWORD attributes = GetFileAttributesW(aPath);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            aError = std::make_error_code(std::errc::is_a_directory);
        else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            aError = std::make_error_code(std::errc::no_such_file_or_directory);
        else
            aError = std::error_code(int(error), std::system_category());
        return false;
    }
    // A pipe, a console or another device is no file on disk.
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK)
        aError = std::make_error_code(std::errc::invalid_argument);
    else if (!GetFileSizeEx(file, &size))
        aError = std::error_code(int(GetLastError()), std::system_category());
    if (aError)
    {
        CloseHandle(file);
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(file);
    m_size = uint64_t(size.QuadPart);
    return true;
}

bool ReadOnlyFile::Read(uint8_t* aData, size_t aSize) noexcept
{
    // ReadFile takes a 32-bit count.
    constexpr size_t kMaxStep = size_t(1) << 30;
    while (aSize > 0)
    {
        DWORD read = 0;
        const DWORD step = DWORD(aSize < kMaxStep ? aSize : kMaxStep);
        if (!::ReadFile(reinterpret_cast<HANDLE>(m_handle), aData, step, &read, nullptr) || read == 0)
            return false;
        aData += read;
        aSize -= read;
    }
    return true;
}

void ReadOnlyFile::Close() noexcept
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
    m_size = 0;
}

bool ReadOnlyFile::Identify(FileIdentity& aIdentity, bool& aUnlinked) const noexcept
{
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_STANDARD_INFO standard{};
    const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    if (m_handle == -1 || !GetFileInformationByHandle(file, &information) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard)))
        return false;
    aIdentity = IdentityOf(information);
    // Renamed over or deleted while open: gone from its folder, or going once the last
    // handle closes.
    aUnlinked = standard.DeletePending || information.nNumberOfLinks == 0;
    return true;
}

bool ReadOnlyFile::ReadAt(uint64_t aOffset, uint8_t* aData, size_t aSize, size_t& aRead) const noexcept
{
    return ReadFileAt(m_handle, aOffset, aData, aSize, aRead);
}

uint8_t* ReadOnlyFile::Map() noexcept
{
    // An empty file cannot be mapped.
    if (m_handle == -1 || m_size == 0 || m_size > std::numeric_limits<size_t>::max())
        return nullptr;
    const HANDLE mapping =
        CreateFileMappingW(reinterpret_cast<HANDLE>(m_handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping)
        return nullptr;
    // The view keeps the mapping object alive.
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    return static_cast<uint8_t*>(view);
}

bool ReadFileAt(intptr_t aFile, uint64_t aOffset, uint8_t* aData, size_t aSize, size_t& aRead) noexcept
{
    // ReadFile takes a 32-bit count; the offset goes in the OVERLAPPED of each call.
    constexpr size_t kMaxStep = size_t(1) << 30;
    aRead = 0;
    while (aRead < aSize)
    {
        OVERLAPPED at{};
        const uint64_t offset = aOffset + aRead;
        at.Offset = DWORD(offset & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD read = 0;
        const DWORD step = DWORD(aSize - aRead < kMaxStep ? aSize - aRead : kMaxStep);
        if (!::ReadFile(reinterpret_cast<HANDLE>(aFile), aData + aRead, step, &read, &at))
            return GetLastError() == ERROR_HANDLE_EOF;
        if (read == 0)
            return true;
        aRead += read;
    }
    return true;
}

void UnmapFile(uint8_t* aData, size_t) noexcept
{
    UnmapViewOfFile(aData);
}
} // namespace Platform

bool IdentifyFile(const std::filesystem::path::value_type* aPath, FileIdentity& aIdentity) noexcept
{
    // No access asked for, and everything shared: nobody else is held up meanwhile.
    const HANDLE file = CreateFileW(aPath, FILE_READ_ATTRIBUTES, Platform::kShareEveryone, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known =
        GetFileInformationByHandle(file, &information) && !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(file);
    if (known)
        aIdentity = Platform::IdentityOf(information);
    return known;
}

namespace Platform
{

void ReleaseMappedPages(const uint8_t* aStart, size_t aSize) noexcept
{
    // Unlocking pages that were never locked takes them out of the working set (and
    // reports ERROR_NOT_LOCKED); a view of a file is read back from it when touched again.
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const uintptr_t page = system.dwPageSize;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(aStart) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(aStart) + aSize) & ~(page - 1);
    if (begin < end)
        VirtualUnlock(reinterpret_cast<void*>(begin), end - begin);
}

intptr_t ReadOnlyFile::KeepForMapping() noexcept
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
    return -1;
}

void CloseFile(intptr_t aFile) noexcept
{
    if (aFile != -1)
        CloseHandle(reinterpret_cast<HANDLE>(aFile));
}

void* ReserveAddressSpace(size_t aSize) noexcept
{
    // Reservations start at the allocation granularity (64 KiB); the huge-page boundary
    // matters only where huge pages are given, which is not here.
    return VirtualAlloc(nullptr, aSize, MEM_RESERVE, PAGE_NOACCESS);
}

bool CommitAddressSpace(void* aStart, size_t aSize) noexcept
{
    // Large pages would need a privilege that a game does not hold: plain pages.
    return VirtualAlloc(aStart, aSize, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void ReleaseAddressSpace(void* aStart, size_t) noexcept
{
    VirtualFree(aStart, 0, MEM_RELEASE);
}

void DiscardPages(void* aStart, size_t aSize) noexcept
{
    VirtualAlloc(aStart, aSize, MEM_RESET, PAGE_READWRITE);
}
} // namespace Platform

std::error_code ListDirectory(const std::filesystem::path& aDirectory, const std::function<void(NativeName)>& aVisit)
{
    std::error_code error;
    for (std::filesystem::directory_iterator entry(aDirectory, error), end; !error && entry != end;
         entry.increment(error))
        aVisit(entry->path().filename().native());
    return error;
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

Platform::NewFile Platform::WriteNewFile(const std::filesystem::path& aPath, const char* aData, size_t aSize) noexcept
{
    const int file = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (file < 0)
        return errno == EEXIST ? NewFile::kNameTaken : NewFile::kFailed;
    bool written = true;
    while (written && aSize > 0)
    {
        const ssize_t wrote = ::write(file, aData, aSize);
        if (wrote < 0 && errno == EINTR)
            continue;
        written = wrote > 0;
        if (written)
        {
            aData += wrote;
            aSize -= size_t(wrote);
        }
    }
    // The bytes reach the disk before the name does, so a power cut cannot leave the new
    // name on an empty file.
    written = written && ::fsync(file) == 0;
    written = ::close(file) == 0 && written;
    if (!written)
    {
        ::unlink(aPath.c_str());
        return NewFile::kFailed;
    }
    return NewFile::kWritten;
}

Platform::Renamed Platform::RenameOver(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) noexcept
{
    if (std::rename(aFrom.c_str(), aTo.c_str()) != 0)
        return Renamed::kFailed;
    // The new name is an entry of the folder: it is on disk once the folder is.
    std::filesystem::path folder = aTo.parent_path();
    if (folder.empty())
        folder = ".";
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return Renamed::kNotSynced;
    // Some file systems cannot sync a folder at all (EINVAL); there is nothing more to do.
    const bool synced = ::fsync(directory) == 0 || errno == EINVAL;
    ::close(directory);
    return synced ? Renamed::kDurable : Renamed::kNotSynced;
}

uint64_t Platform::ProcessId() noexcept
{
    return uint64_t(::getpid());
}

namespace Platform
{
ReadOnlyFile::~ReadOnlyFile()
{
    if (m_handle != -1)
        close(int(m_handle));
}

namespace
{
FileIdentity IdentityOf(const struct stat& aStatus) noexcept
{
    FileIdentity identity;
    identity.m_size = uint64_t(aStatus.st_size);
#if defined(__APPLE__)
    const struct timespec& modified = aStatus.st_mtimespec;
#else
    const struct timespec& modified = aStatus.st_mtim;
#endif
    constexpr int64_t kNanoseconds = 1000000000;
    identity.m_modified = int64_t(modified.tv_sec) * kNanoseconds + int64_t(modified.tv_nsec);
    identity.m_volume = uint64_t(aStatus.st_dev);
    identity.m_file = uint64_t(aStatus.st_ino);
    return identity;
}
} // namespace

bool ReadOnlyFile::Open(const std::filesystem::path::value_type* aPath, std::error_code& aError, Sharing) noexcept
{
    aError.clear();
    if (m_handle != -1)
    {
        aError = std::make_error_code(std::errc::device_or_resource_busy);
        return false;
    }
    // Not blocking, so that a pipe of the file's name cannot stall the open; it is
    // turned away below, and reads of a regular file ignore the flag.
    const int file = open(aPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0)
    {
        aError = std::error_code(errno, std::generic_category());
        return false;
    }
    struct stat status = {};
    if (fstat(file, &status) != 0)
        aError = std::error_code(errno, std::generic_category());
    else if (S_ISDIR(status.st_mode))
        aError = std::make_error_code(std::errc::is_a_directory);
    else if (!S_ISREG(status.st_mode))
        aError = std::make_error_code(std::errc::invalid_argument);
    if (aError)
    {
        close(file);
        return false;
    }
    m_handle = file;
    m_size = uint64_t(status.st_size);
    return true;
}

bool ReadOnlyFile::Read(uint8_t* aData, size_t aSize) noexcept
{
    while (aSize > 0)
    {
        const ssize_t read = ::read(int(m_handle), aData, aSize);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        aData += read;
        aSize -= size_t(read);
    }
    return true;
}

void ReadOnlyFile::Close() noexcept
{
    if (m_handle != -1)
        close(int(m_handle));
    m_handle = -1;
    m_size = 0;
}

bool ReadOnlyFile::Identify(FileIdentity& aIdentity, bool& aUnlinked) const noexcept
{
    struct stat status = {};
    if (m_handle == -1 || fstat(int(m_handle), &status) != 0)
        return false;
    aIdentity = IdentityOf(status);
    // A rename over the file, or its deletion, takes its last name.
    aUnlinked = status.st_nlink == 0;
    return true;
}

bool ReadOnlyFile::ReadAt(uint64_t aOffset, uint8_t* aData, size_t aSize, size_t& aRead) const noexcept
{
    return ReadFileAt(m_handle, aOffset, aData, aSize, aRead);
}

uint8_t* ReadOnlyFile::Map() noexcept
{
    // An empty file cannot be mapped.
    if (m_handle == -1 || m_size == 0 || m_size > std::numeric_limits<size_t>::max())
        return nullptr;
    // Read-only and private. Pages come in as they are first read, a fault bringing a
    // whole run of cached pages (as many faults as populating them up front takes),
    // rather than all at once: the walk lets them go again behind it (ReleaseMappedPages),
    // so that a large file is never resident whole, and a large file that is no plugin
    // costs the pages its header takes.
    void* data = mmap(nullptr, size_t(m_size), PROT_READ, MAP_PRIVATE, int(m_handle), 0);
    return data == MAP_FAILED ? nullptr : static_cast<uint8_t*>(data);
}

bool ReadFileAt(intptr_t aFile, uint64_t aOffset, uint8_t* aData, size_t aSize, size_t& aRead) noexcept
{
    aRead = 0;
    while (aRead < aSize)
    {
        const ssize_t read = pread(int(aFile), aData + aRead, aSize - aRead, off_t(aOffset + aRead));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return false;
        if (read == 0)
            return true;
        aRead += size_t(read);
    }
    return true;
}

void UnmapFile(uint8_t* aData, size_t aSize) noexcept
{
    munmap(aData, aSize);
}
} // namespace Platform

bool IdentifyFile(const std::filesystem::path::value_type* aPath, FileIdentity& aIdentity) noexcept
{
    struct stat status = {};
    if (stat(aPath, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    aIdentity = Platform::IdentityOf(status);
    return true;
}

namespace Platform
{

void ReleaseMappedPages(const uint8_t* aStart, size_t aSize) noexcept
{
    // The mapping is private but never written, so its pages are the file's own: dropping
    // them loses nothing, and the next read maps them from the cache again.
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(aStart) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(aStart) + aSize) & ~(page - 1);
    if (begin < end)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

intptr_t ReadOnlyFile::KeepForMapping() noexcept
{
    const intptr_t file = m_handle;
    m_handle = -1;
    return file;
}

void CloseFile(intptr_t aFile) noexcept
{
    if (aFile != -1)
        close(int(aFile));
}

void* ReserveAddressSpace(size_t aSize) noexcept
{
    // Inaccessible and without backing, so no commit charge: one huge page more than
    // asked for, and the ends trimmed to a huge-page boundary.
    const size_t mapped = aSize + kHugePageSize;
    void* const start = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (start == MAP_FAILED)
        return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(start);
    const uintptr_t aligned = HugePageCeil(first);
    if (aligned > first)
        munmap(start, aligned - first);
    if (const size_t tail = first + mapped - (aligned + aSize); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + aSize), tail);
    return reinterpret_cast<void*>(aligned);
}

bool CommitAddressSpace(void* aStart, size_t aSize) noexcept
{
    if (mprotect(aStart, aSize, PROT_READ | PROT_WRITE) != 0)
        return false;
    AdviseHugePages(aStart, aSize);
    return true;
}

void ReleaseAddressSpace(void* aStart, size_t aSize) noexcept
{
    munmap(aStart, aSize);
}

void DiscardPages(void* aStart, size_t aSize) noexcept
{
#if defined(MADV_FREE)
    if (madvise(aStart, aSize, MADV_FREE) == 0)
        return;
#endif
    madvise(aStart, aSize, MADV_DONTNEED);
}
} // namespace Platform

std::error_code ListDirectory(const std::filesystem::path& aDirectory, const std::function<void(NativeName)>& aVisit)
{
    // Read directly: the standard iteration builds and splits a full path per entry,
    // which costs more than the system's own reading in a folder of thousands.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(aDirectory.c_str()), closedir);
    if (!directory)
        return {errno, std::generic_category()};
    for (;;)
    {
        errno = 0;
        const dirent* entry = readdir(directory.get());
        if (!entry)
            return errno == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            aVisit(name);
    }
}
#endif

namespace Platform
{
bool ReadOnlyFile::Open(const std::filesystem::path::value_type* aPath, Sharing aSharing) noexcept
{
    std::error_code error;
    return Open(aPath, error, aSharing);
}

void AdviseHugePages(void* aBlock, size_t aSize) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only the whole huge pages inside the block: the advice covers the pages it names.
    const uintptr_t begin = HugePageCeil(reinterpret_cast<uintptr_t>(aBlock));
    const uintptr_t end = (reinterpret_cast<uintptr_t>(aBlock) + aSize) & ~(kHugePageSize - 1);
    if (begin < end)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    // Large pages on Windows need a privilege that a game does not hold.
    (void)aBlock;
    (void)aSize;
#endif
}
} // namespace Platform
} // namespace Kestrel
