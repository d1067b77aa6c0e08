#pragma once

// A bounded multi-producer, multi-consumer ring of four entries, handed out by tickets.
// Push waits (yielding its time slice) while its slot still holds an unconsumed entry;
// TryPop returns false when nothing is queued, else waits (sleeping 1 ms at a time) for
// the entry of its ticket. The counters and every slot sit on cache lines of their own.
// Entries still queued when the ring is destroyed are destroyed with it, never handed out.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>

namespace Console
{
inline constexpr size_t kCacheLineSize = 64;

template <class TEntry> class CommandQueue
{
public:
    static constexpr size_t kCapacity = 4;

    CommandQueue() = default;
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Ticket t uses slot t % kCapacity on lap t / kCapacity. A slot's turn is 2 * lap
    // while it is free for that lap's producer and 2 * lap + 1 while it holds that lap's
    // entry; the consumer hands it to the next lap with 2 * lap + 2. Each slot therefore
    // alternates strictly between its producers and consumers in ticket order, and the
    // release store of a turn publishes the entry (or its removal) to whoever waits on it.
    void Push(TEntry aEntry)
    {
        const uint64_t ticket = m_head.value.fetch_add(1);
        Slot& slot = m_slots[ticket % kCapacity];
        const uint64_t lap = ticket / kCapacity;
        while (slot.turn.load(std::memory_order_acquire) != 2 * lap)
            std::this_thread::yield();

        slot.entry = std::move(aEntry);
        slot.turn.store(2 * lap + 1, std::memory_order_release);
    }

    bool TryPop(TEntry& aEntry)
    {
        // A consumer takes a ticket only while a producer holds it, in one step: checking
        // and incrementing separately would let two consumers share one entry and leave
        // one of them waiting for a line that may never come.
        uint64_t ticket = m_tail.value.load();
        do
        {
            if (ticket == m_head.value.load())
                return false;
        } while (!m_tail.value.compare_exchange_weak(ticket, ticket + 1));

        Slot& slot = m_slots[ticket % kCapacity];
        const uint64_t lap = ticket / kCapacity;
        while (slot.turn.load(std::memory_order_acquire) != 2 * lap + 1)
            std::this_thread::sleep_for(kConsumerPause);

        aEntry = std::move(slot.entry);
        slot.turn.store(2 * lap + 2, std::memory_order_release);
        return true;
    }

private:
    static constexpr std::chrono::milliseconds kConsumerPause{1};

    struct alignas(kCacheLineSize) Counter
    {
        std::atomic<uint64_t> value{0};
    };

    struct alignas(kCacheLineSize) Slot
    {
        std::atomic<uint64_t> turn{0};
        TEntry entry{};
    };

    static_assert(sizeof(Counter) == kCacheLineSize, "a counter fills exactly one cache line");
    static_assert(alignof(Slot) == kCacheLineSize && sizeof(Slot) % kCacheLineSize == 0,
                  "slots start on their own cache lines");

    Counter m_head;
    Counter m_tail;
    Slot m_slots[kCapacity];
};
} // namespace Console
