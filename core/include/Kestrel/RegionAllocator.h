#pragma once

// An allocator for data built once, on one thread, and read afterwards: a load's records.
// Blocks are carved one after the other from one reservation of address space, committed
// in steps as it fills and backed by huge pages where the system gives them, so that
// filling it costs one page fault per 2 MiB rather than one per 4 KiB; a freed block is
// kept for the next block of its size class.
//
// Threads: until Seal, blocks come from the region only on the thread that created it;
// on any other thread, and on every thread after Seal, Allocate hands out blocks of the
// default allocator, so a container built in the region may grow anywhere, at any time.
// Free and Size take a block from any thread. Seal is called on the creating thread.
//
// Lifetime: the owner's Release gives the region's memory back to the system once no
// block of it is left: at once when the owner's containers were all destroyed first.
// The system takes it back as it needs it; until then the next region of the same size
// takes over the pages (and the address space) of the one given back last, as a load
// after a load finds the default allocator's pages ready.
// The allocator object itself (under a hundred bytes) is never freed, so a container
// copied out of the region, which still names it, can grow or be destroyed after the
// region is gone.

#include <Kestrel/Allocator.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace Kestrel
{
class RegionAllocator final : public Allocator
{
public:
    // Larger blocks come from the default allocator. Large enough for the tables of a
    // big load's maps.
    static constexpr size_t kMaxBlockSize = sizeof(void*) >= 8 ? size_t(256) << 20 : size_t(16) << 20;
    // What a load reserves: address space only; memory is committed as blocks are carved.
    static constexpr size_t kDefaultReserve = sizeof(void*) >= 8 ? size_t(16) << 30 : size_t(256) << 20;

    // A region of up to aReserve bytes (rounded up to whole huge pages) owned by the
    // calling thread; null when the system gives no address space for it.
    static RegionAllocator* Create(size_t aReserve = kDefaultReserve) noexcept;

    RegionAllocator(const RegionAllocator&) = delete;
    RegionAllocator& operator=(const RegionAllocator&) = delete;

    // Aligned to 16 bytes.
    void* Allocate(size_t aSize) override;
    void Free(void* aBlock) override;
    size_t Size(void* aBlock) override;

    // From now on every block comes from the default allocator; the region's own blocks
    // are still freed here. On the creating thread.
    void Seal() noexcept;
    // The owner is done with the region (Seal included): its memory goes back to the
    // system when its last block is freed, at once when none is left. Call once, when the
    // creating thread no longer allocates from it.
    void Release() noexcept;

    // Whether aBlock lies in the region's memory (false once it is given back).
    bool Owns(const void* aBlock) const noexcept;
    // Bytes carved so far, blocks handed out and freed alike; 0 once given back. On the
    // creating thread.
    size_t GetUsedBytes() const noexcept;
    // The address space held, 0 once given back.
    size_t GetReservedBytes() const noexcept { return m_reserved.load(std::memory_order_acquire); }

private:
    struct CarveState;

    RegionAllocator(uint8_t* aBase, size_t aReserved, CarveState* aState) noexcept;
    ~RegionAllocator() override = default;

    // The region's blocks, on the creating thread before Seal.
    void* Carve(size_t aSize) noexcept;
    void Reclaim(uint8_t* aBlock) noexcept;
    // A block freed elsewhere: counted, and kept for the creating thread while it still
    // carves.
    void FreeRemote(uint8_t* aBlock) noexcept;
    bool IsOwnerCarving() const noexcept;
    // Gives the memory back; nothing of the region is used afterwards.
    void Retire() noexcept;

    uint8_t* const m_base;
    std::atomic<size_t> m_reserved;
    const std::thread::id m_owner;
    std::atomic<bool> m_sealed{false};
    // The carving point, the free lists and the creating thread's counts: touched by the
    // creating thread only, until Seal; freed with the memory.
    CarveState* m_state;
    // Blocks freed on other threads, not yet taken back by the creating thread.
    std::atomic<uint8_t*> m_remoteFreed{nullptr};
    // A large bias minus every block freed off the creating thread or after Seal; Release
    // adds the blocks the creating thread left live, less the bias, so that it reaches 0
    // exactly when the last block goes.
    std::atomic<int64_t> m_unfreed;
    // Kept for the life of the process: every region ever made, newest first.
    RegionAllocator* m_older = nullptr;
};

// Releases a region when the owning pointer goes.
struct RegionRelease
{
    void operator()(RegionAllocator* aRegion) const noexcept { aRegion->Release(); }
};
using RegionPtr = std::unique_ptr<RegionAllocator, RegionRelease>;
} // namespace Kestrel
