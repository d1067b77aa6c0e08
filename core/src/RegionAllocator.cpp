#include <Kestrel/RegionAllocator.h>
#include <Kestrel/Sanitizers.h>

#include "Platform.h"

#include <bit>
#include <mutex>
#include <new>
#include <utility>

#if KESTREL_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define KESTREL_POISON(aStart, aSize) ASAN_POISON_MEMORY_REGION(aStart, aSize)
#define KESTREL_UNPOISON(aStart, aSize) ASAN_UNPOISON_MEMORY_REGION(aStart, aSize)
#else
#define KESTREL_POISON(aStart, aSize) ((void)(aStart), (void)(aSize))
#define KESTREL_UNPOISON(aStart, aSize) ((void)(aStart), (void)(aSize))
#endif

namespace Kestrel
{
namespace
{
// A slot is an 8-byte header naming its size class, then the block: slots start 8 bytes
// past a multiple of 16, so blocks are aligned to 16, as the default allocator's are.
constexpr size_t kAlignment = 16;
constexpr size_t kHeaderSize = 8;
// Classes of slot sizes: every 16 bytes up to 1 KiB, then 64 steps per doubling, so a
// block wastes at most a sixty-fourth of its size to rounding (a navigation mesh's
// arrays are most of a load, in blocks of a few KiB each).
constexpr size_t kSmallSlotLimit = 1024;
constexpr uint32_t kSmallClasses = kSmallSlotLimit / kAlignment;
constexpr unsigned kStepsShift = 6;
constexpr unsigned kSmallSlotShift = 10;
static_assert(kSmallSlotLimit >> kStepsShift == kAlignment, "the first stepped class steps by the alignment");
// Committed in steps: a fresh step is address space the system backs as it is touched.
constexpr size_t kCommitStep = size_t(32) << 20;
// Under AddressSanitizer a freed block stays poisoned for good, so that a use after free
// is reported rather than hidden by the block's next owner.
constexpr bool kReuseFreedBlocks = !KESTREL_ADDRESS_SANITIZER;
// Larger than any count of blocks, so that the count of blocks left is never 0 before
// Release has added the blocks the creating thread left.
constexpr int64_t kUnreleasedBias = int64_t(1) << 62;

constexpr size_t SlotSizeFor(size_t aSize) noexcept
{
    return (aSize + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
}

// The smallest class whose slots hold aSlot bytes (a multiple of 16).
constexpr uint32_t ClassOf(size_t aSlot) noexcept
{
    if (aSlot <= kSmallSlotLimit)
        return uint32_t(aSlot / kAlignment - 1);
    // 2^power < aSlot <= 2^(power + 1)
    const unsigned power = unsigned(std::bit_width(aSlot - 1)) - 1;
    const size_t step = size_t(1) << (power - kStepsShift);
    const size_t steps = (aSlot - (size_t(1) << power) + step - 1) / step;
    return uint32_t(kSmallClasses + ((power - kSmallSlotShift) << kStepsShift) + (steps - 1));
}

constexpr size_t ClassSize(uint32_t aClass) noexcept
{
    if (aClass < kSmallClasses)
        return (aClass + 1) * kAlignment;
    const uint32_t large = aClass - kSmallClasses;
    const unsigned power = kSmallSlotShift + (large >> kStepsShift);
    const size_t steps = (large & ((1u << kStepsShift) - 1)) + 1;
    return (size_t(1) << power) + steps * (size_t(1) << (power - kStepsShift));
}

constexpr uint32_t kClassCount = ClassOf(SlotSizeFor(RegionAllocator::kMaxBlockSize)) + 1;

static_assert(ClassSize(ClassOf(16)) == 16 && ClassSize(ClassOf(1024)) == 1024);
static_assert(ClassOf(1040) == kSmallClasses && ClassSize(kSmallClasses) == 1040);
static_assert(ClassSize(ClassOf(SlotSizeFor(RegionAllocator::kMaxBlockSize))) >=
              SlotSizeFor(RegionAllocator::kMaxBlockSize));
static_assert(ClassSize(ClassOf(4096)) == 4096 && ClassSize(ClassOf(4112)) == 4160);

uint32_t ReadClass(const uint8_t* aBlock) noexcept
{
    uint8_t* const header = const_cast<uint8_t*>(aBlock) - kHeaderSize;
    KESTREL_UNPOISON(header, kHeaderSize);
    const uint32_t sizeClass = *reinterpret_cast<const uint32_t*>(header);
    KESTREL_POISON(header, kHeaderSize);
    return sizeClass;
}

// A freed block's first 8 bytes link it to the next one of its list.
uint8_t*& NextFreed(uint8_t* aBlock) noexcept
{
    return *reinterpret_cast<uint8_t**>(aBlock);
}

// Every region ever made, so that none is taken for lost.
std::atomic<RegionAllocator*> s_regions{nullptr};

// The reservation of the region retired last, its memory discarded but still committed,
// kept for the next region of its size: the system takes the memory back as it needs it,
// and a load that follows another finds the pages it left ready, as it would in the
// default allocator's.
struct KeptReservation
{
    uint8_t* m_base = nullptr;
    size_t m_reserved = 0;
    size_t m_committed = 0;
};
constinit KeptReservation s_kept;

// Never destroyed: a collection with static storage may give its region back during exit.
std::mutex& KeptLock() noexcept
{
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* const lock = new (storage) std::mutex;
    return *lock;
}

KeptReservation TakeKept(size_t aReserved) noexcept
{
    const std::lock_guard lock(KeptLock());
    if (s_kept.m_reserved != aReserved)
        return {};
    return std::exchange(s_kept, {});
}

// Keeps aReservation in place of the one kept before, which goes back to the system.
void Keep(const KeptReservation& aReservation) noexcept
{
    Platform::DiscardPages(aReservation.m_base, aReservation.m_committed);
    KeptReservation older;
    {
        const std::lock_guard lock(KeptLock());
        older = std::exchange(s_kept, aReservation);
    }
    if (older.m_base)
        Platform::ReleaseAddressSpace(older.m_base, older.m_reserved);
}
} // namespace

struct RegionAllocator::CarveState
{
    // Where the next slot starts, and the end of the memory committed so far.
    uint8_t* m_next;
    uint8_t* m_committedEnd;
    uint8_t* m_reservedEnd;
    // The region's blocks handed out on the creating thread, and those of them freed there
    // before Seal.
    uint64_t m_handedOut = 0;
    uint64_t m_freedHere = 0;
    uint8_t* m_freed[kClassCount] = {};
};

RegionAllocator* RegionAllocator::Create(size_t aReserve) noexcept
{
    const size_t hugePage = size_t(Platform::kHugePageSize);
    if (aReserve > SIZE_MAX - hugePage)
        return nullptr;
    const size_t reserve = Platform::HugePageCeil(aReserve < hugePage ? hugePage : aReserve);
    KeptReservation reservation = TakeKept(reserve);
    if (!reservation.m_base)
        reservation = {static_cast<uint8_t*>(Platform::ReserveAddressSpace(reserve)), reserve, 0};
    uint8_t* const base = reservation.m_base;
    if (!base)
        return nullptr;
    Allocator* const heap = GetDefault();
    void* const stateBlock = heap->Allocate(sizeof(CarveState));
    void* const regionBlock = heap->Allocate(sizeof(RegionAllocator));
    if (!stateBlock || !regionBlock)
    {
        heap->Free(stateBlock);
        heap->Free(regionBlock);
        Platform::ReleaseAddressSpace(base, reserve);
        return nullptr;
    }
    // What is committed and not carved is poisoned, as a fresh step is.
    KESTREL_POISON(base, reservation.m_committed);
    auto* const state = new (stateBlock) CarveState{base + kHeaderSize, base + reservation.m_committed, base + reserve};
    auto* const region = new (regionBlock) RegionAllocator(base, reserve, state);
    region->m_older = s_regions.load(std::memory_order_relaxed);
    while (
        !s_regions.compare_exchange_weak(region->m_older, region, std::memory_order_release, std::memory_order_relaxed))
    {
    }
    return region;
}

RegionAllocator::RegionAllocator(uint8_t* aBase, size_t aReserved, CarveState* aState) noexcept
    : m_base(aBase)
    , m_reserved(aReserved)
    , m_owner(std::this_thread::get_id())
    , m_state(aState)
    , m_unfreed(kUnreleasedBias)
{
}

void* RegionAllocator::Allocate(size_t aSize)
{
    if (aSize <= kMaxBlockSize && IsOwnerCarving())
    {
        if (void* block = Carve(aSize))
            return block;
    }
    return GetDefault()->Allocate(aSize);
}

void RegionAllocator::Free(void* aBlock)
{
    if (!aBlock)
        return;
    if (!Owns(aBlock))
    {
        GetDefault()->Free(aBlock);
        return;
    }
    if (IsOwnerCarving())
        Reclaim(static_cast<uint8_t*>(aBlock));
    else
        FreeRemote(static_cast<uint8_t*>(aBlock));
}

size_t RegionAllocator::Size(void* aBlock)
{
    if (!aBlock)
        return 0;
    if (!Owns(aBlock))
        return GetDefault()->Size(aBlock);
    return ClassSize(ReadClass(static_cast<uint8_t*>(aBlock))) - kHeaderSize;
}

void RegionAllocator::Seal() noexcept
{
    m_sealed.store(true, std::memory_order_relaxed);
}

void RegionAllocator::Release() noexcept
{
    Seal();
    const int64_t left = int64_t(m_state->m_handedOut - m_state->m_freedHere) - kUnreleasedBias;
    if (m_unfreed.fetch_add(left, std::memory_order_acq_rel) + left == 0)
        Retire();
}

bool RegionAllocator::Owns(const void* aBlock) const noexcept
{
    return reinterpret_cast<uintptr_t>(aBlock) - reinterpret_cast<uintptr_t>(m_base) <
           m_reserved.load(std::memory_order_acquire);
}

size_t RegionAllocator::GetUsedBytes() const noexcept
{
    return m_state ? size_t(m_state->m_next - (m_base + kHeaderSize)) : 0;
}

bool RegionAllocator::IsOwnerCarving() const noexcept
{
    return std::this_thread::get_id() == m_owner && !m_sealed.load(std::memory_order_relaxed);
}

void* RegionAllocator::Carve(size_t aSize) noexcept
{
    CarveState& state = *m_state;
    const uint32_t sizeClass = ClassOf(SlotSizeFor(aSize));
    const size_t slotSize = ClassSize(sizeClass);
    if constexpr (kReuseFreedBlocks)
    {
        if (!state.m_freed[sizeClass] && m_remoteFreed.load(std::memory_order_relaxed))
        {
            // Blocks freed elsewhere go back to their lists here, where the lists are kept.
            uint8_t* block = m_remoteFreed.exchange(nullptr, std::memory_order_acquire);
            while (block)
            {
                uint8_t* const next = NextFreed(block);
                uint8_t*& list = state.m_freed[ReadClass(block)];
                NextFreed(block) = list;
                list = block;
                block = next;
            }
        }
        if (uint8_t* const block = state.m_freed[sizeClass])
        {
            state.m_freed[sizeClass] = NextFreed(block);
            ++state.m_handedOut;
            return block;
        }
    }

    // The carving point runs 8 bytes ahead of the committed end before the first step.
    const uintptr_t slotEnd = reinterpret_cast<uintptr_t>(state.m_next) + slotSize;
    if (slotEnd > reinterpret_cast<uintptr_t>(state.m_committedEnd))
    {
        const size_t left = size_t(state.m_reservedEnd - state.m_committedEnd);
        // Whole steps, as many as the slot needs.
        const size_t needed = size_t(slotEnd - reinterpret_cast<uintptr_t>(state.m_committedEnd));
        const size_t steps = (needed + kCommitStep - 1) / kCommitStep * kCommitStep;
        const size_t step = left < steps ? left : steps;
        if (slotEnd > reinterpret_cast<uintptr_t>(state.m_committedEnd + step) ||
            !Platform::CommitAddressSpace(state.m_committedEnd, step))
            return nullptr;
        KESTREL_POISON(state.m_committedEnd, step);
        state.m_committedEnd += step;
    }
    uint8_t* const slot = state.m_next;
    state.m_next += slotSize;
    // The header stays poisoned, but for the moment it is written.
    KESTREL_UNPOISON(slot, kHeaderSize);
    *reinterpret_cast<uint32_t*>(slot) = sizeClass;
    KESTREL_POISON(slot, kHeaderSize);
    uint8_t* const block = slot + kHeaderSize;
    KESTREL_UNPOISON(block, slotSize - kHeaderSize);
    ++state.m_handedOut;
    return block;
}

void RegionAllocator::Reclaim(uint8_t* aBlock) noexcept
{
    CarveState& state = *m_state;
    ++state.m_freedHere;
    if constexpr (kReuseFreedBlocks)
    {
        uint8_t*& list = state.m_freed[ReadClass(aBlock)];
        NextFreed(aBlock) = list;
        list = aBlock;
    }
    else
        KESTREL_POISON(aBlock, ClassSize(ReadClass(aBlock)) - kHeaderSize);
}

void RegionAllocator::FreeRemote(uint8_t* aBlock) noexcept
{
    if (kReuseFreedBlocks && !m_sealed.load(std::memory_order_relaxed))
    {
        NextFreed(aBlock) = m_remoteFreed.load(std::memory_order_relaxed);
        while (!m_remoteFreed.compare_exchange_weak(NextFreed(aBlock), aBlock, std::memory_order_release,
                                                    std::memory_order_relaxed))
        {
        }
    }
    else
        KESTREL_POISON(aBlock, ClassSize(ReadClass(aBlock)) - kHeaderSize);
    if (m_unfreed.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Retire();
}

void RegionAllocator::Retire() noexcept
{
    CarveState* const state = m_state;
    m_state = nullptr;
    const size_t reserved = m_reserved.exchange(0, std::memory_order_acq_rel);
    const size_t committed = size_t(state->m_committedEnd - m_base);
    // Whatever is mapped here next must not inherit the poison.
    KESTREL_UNPOISON(m_base, committed);
    Keep({m_base, reserved, committed});
    state->~CarveState();
    GetDefault()->Free(state);
}
} // namespace Kestrel
