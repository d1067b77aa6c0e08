// The SIGBUS handler behind MappingGuard: a fixed table of watched mappings that the
// handler reads without a lock, and the pages it puts in place of the ones a file lost.
// Platform-specific: compiled alone, with the system's headers.
#include <Kestrel/MappingGuard.h>

#if defined(_WIN32)
namespace Kestrel
{
// A file with a view mapped cannot be cut short here: there is nothing to watch.
bool MappingGuard::Watch(const void*, size_t, intptr_t) noexcept
{
    return true;
}

void MappingGuard::Stop() noexcept
{
}

bool MappingGuard::Holds(size_t) const noexcept
{
    return true;
}

size_t MappingGuard::GetCut() const noexcept
{
    return kWhole;
}
} // namespace Kestrel
#else
#include <atomic>
#include <cerrno>
#include <csignal>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kestrel
{
namespace
{
// One watched mapping. m_begin is published last and cleared first: the handler reads a
// slot whose m_begin it sees set as a whole.
struct Slot
{
    std::atomic<bool> m_taken{false};
    std::atomic<uintptr_t> m_begin{0};
    // The end of the mapping's last page.
    std::atomic<uintptr_t> m_end{0};
    std::atomic<int> m_file{-1};
    std::atomic<size_t> m_cut{MappingGuard::kWhole};
};

Slot s_slots[MappingGuard::kMaxWatched];
// Set once, before the handler is installed.
struct sigaction s_previous = {};
size_t s_pageSize = 0;

void LowerCut(std::atomic<size_t>& aCut, size_t aOffset) noexcept
{
    size_t cut = aCut.load(std::memory_order_relaxed);
    while (aOffset < cut && !aCut.compare_exchange_weak(cut, aOffset, std::memory_order_acq_rel))
    {
    }
}

// The file's size now when it is below aLimit, else aLimit. Safe in a signal handler.
size_t SizeBelow(int aFile, size_t aLimit) noexcept
{
    struct stat status = {};
    if (aFile < 0 || fstat(aFile, &status) != 0 || status.st_size < 0 || uintmax_t(status.st_size) >= aLimit)
        return aLimit;
    return size_t(status.st_size);
}

// A fault at aAddress inside a watched mapping: records the cut and puts zero pages in
// place of the rest of the mapping, so that the faulting read, run again, and every later
// one there, read zeros. False when aAddress is watched by nobody, or the pages cannot be
// replaced. Only calls that are safe in a signal handler.
bool TakeFault(uintptr_t aAddress) noexcept
{
    for (Slot& slot : s_slots)
    {
        const uintptr_t begin = slot.m_begin.load(std::memory_order_acquire);
        if (begin == 0 || aAddress < begin || aAddress >= slot.m_end.load(std::memory_order_acquire))
            continue;
        const uintptr_t page = aAddress & ~uintptr_t(s_pageSize - 1);
        LowerCut(slot.m_cut, SizeBelow(slot.m_file.load(std::memory_order_acquire), size_t(page - begin)));
        void* const zeros = mmap(reinterpret_cast<void*>(page), slot.m_end.load(std::memory_order_acquire) - page,
                                 PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        return zeros != MAP_FAILED;
    }
    return false;
}

// What would have happened without this handler.
void PassOn(int aSignal, siginfo_t* aInfo, void* aContext) noexcept
{
    if (s_previous.sa_flags & SA_SIGINFO)
    {
        s_previous.sa_sigaction(aSignal, aInfo, aContext);
        return;
    }
    const bool sent = !aInfo || aInfo->si_code <= 0;
    if (s_previous.sa_handler == SIG_IGN && sent)
        return;
    if (s_previous.sa_handler != SIG_DFL && s_previous.sa_handler != SIG_IGN)
    {
        s_previous.sa_handler(aSignal);
        return;
    }
    // The default action; a fault cannot be ignored, it would only come again. The
    // faulting read runs again on return and ends the process; a signal sent by kill is
    // raised again, and arrives once this handler returns.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(aSignal, &fallback, nullptr);
    if (sent)
        raise(aSignal);
}

void OnBusError(int aSignal, siginfo_t* aInfo, void* aContext)
{
    const int error = errno;
    // Only a fault the system raised names the address read; kill can name none.
    const bool taken = aInfo && aInfo->si_code > 0 && TakeFault(reinterpret_cast<uintptr_t>(aInfo->si_addr));
    errno = error;
    if (!taken)
        PassOn(aSignal, aInfo, aContext);
}

bool Install() noexcept
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return false;
    s_pageSize = size_t(pageSize);
    struct sigaction action = {};
    action.sa_sigaction = &OnBusError;
    // On the thread's alternate stack when it has one, as a crash reporter chained behind
    // may expect; calls interrupted by a fault elsewhere go on.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &s_previous) == 0;
}

bool IsInstalled() noexcept
{
    // Once per process, whichever thread asks first.
    static const bool s_installed = Install();
    return s_installed;
}
} // namespace

bool MappingGuard::Watch(const void* aData, size_t aSize, intptr_t aFile) noexcept
{
    Stop();
    if (!aData || aSize == 0 || !IsInstalled())
        return false;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(aData);
    const size_t pages = (aSize + s_pageSize - 1) / s_pageSize;
    for (size_t i = 0; i < kMaxWatched; ++i)
    {
        Slot& slot = s_slots[i];
        bool taken = false;
        if (!slot.m_taken.compare_exchange_strong(taken, true, std::memory_order_acq_rel))
            continue;
        slot.m_cut.store(kWhole, std::memory_order_relaxed);
        slot.m_file.store(int(aFile), std::memory_order_relaxed);
        slot.m_end.store(begin + pages * s_pageSize, std::memory_order_relaxed);
        slot.m_begin.store(begin, std::memory_order_release);
        m_slot = int(i);
        m_data = static_cast<const uint8_t*>(aData);
        m_size = aSize;
        return true;
    }
    return false;
}

void MappingGuard::Stop() noexcept
{
    if (m_slot < 0)
        return;
    Slot& slot = s_slots[m_slot];
    slot.m_begin.store(0, std::memory_order_release);
    slot.m_end.store(0, std::memory_order_relaxed);
    slot.m_file.store(-1, std::memory_order_relaxed);
    slot.m_taken.store(false, std::memory_order_release);
    m_slot = -1;
    m_data = nullptr;
    m_size = 0;
}

bool MappingGuard::Holds(size_t aEnd) const noexcept
{
    if (m_slot < 0 || aEnd == 0)
        return true;
    if (aEnd > m_size)
        return false;
    Slot& slot = s_slots[m_slot];
    // The bytes asked about are read before the look below.
    std::atomic_thread_fence(std::memory_order_acquire);
    // A cut below aEnd takes every page from the one behind aEnd's with it: reading that
    // page faults, and the handler lowers the cut. Behind the last page there is none to
    // read, so the file is asked.
    const size_t behind = ((aEnd - 1) / s_pageSize + 1) * s_pageSize;
    if (behind < m_size)
        (void)*static_cast<const volatile uint8_t*>(m_data + behind);
    else if (const size_t size = SizeBelow(slot.m_file.load(std::memory_order_relaxed), aEnd); size < aEnd)
        LowerCut(slot.m_cut, size);
    return aEnd <= slot.m_cut.load(std::memory_order_acquire);
}

size_t MappingGuard::GetCut() const noexcept
{
    return m_slot < 0 ? kWhole : s_slots[m_slot].m_cut.load(std::memory_order_acquire);
}
} // namespace Kestrel
#endif
