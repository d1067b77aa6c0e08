// The ticket ring on its own: order across laps, an empty ring, a full ring holding its
// producer, and many producers and consumers at once. It depends on nothing but the
// standard library so that it also builds alone under ThreadSanitizer.
#include <console/CommandQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace Console
{
namespace
{
struct Entry
{
    uint32_t producer = 0;
    uint32_t sequence = 0;
    // Long enough to live on the heap, so moving it between threads moves real storage.
    std::string payload;
};

std::string PayloadOf(uint32_t aProducer, uint32_t aSequence)
{
    return "producer " + std::to_string(aProducer) + " entry " + std::to_string(aSequence);
}

Entry MakeEntry(uint32_t aProducer, uint32_t aSequence)
{
    return Entry{aProducer, aSequence, PayloadOf(aProducer, aSequence)};
}

using Queue = CommandQueue<Entry>;

TEST(CommandQueue, EmptyRingHasNothingToPop)
{
    Queue queue;
    Entry entry = MakeEntry(9, 9);
    EXPECT_FALSE(queue.TryPop(entry));
    EXPECT_EQ(entry.payload, PayloadOf(9, 9));
}

TEST(CommandQueue, EntriesLeaveInPushOrderOverManyLaps)
{
    constexpr uint32_t kRounds = 5;
    Queue queue;
    uint32_t pushed = 0;
    uint32_t popped = 0;
    // Rounds of one to four entries move the ticket counters across slot and lap boundaries.
    for (uint32_t round = 0; round < kRounds; ++round)
    {
        const uint32_t batch = round % Queue::kCapacity + 1;
        for (uint32_t i = 0; i < batch; ++i)
            queue.Push(MakeEntry(0, pushed++));

        Entry entry;
        while (queue.TryPop(entry))
        {
            EXPECT_EQ(entry.sequence, popped);
            EXPECT_EQ(entry.payload, PayloadOf(0, popped));
            ++popped;
        }
        EXPECT_EQ(popped, pushed);
    }
}

TEST(CommandQueue, FullRingHoldsItsProducerUntilAnEntryIsTaken)
{
    Queue queue;
    for (uint32_t i = 0; i < Queue::kCapacity; ++i)
        queue.Push(MakeEntry(0, i));

    std::atomic<bool> pushing{false};
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        pushing = true;
        queue.Push(MakeEntry(0, Queue::kCapacity));
        pushed = true;
    });

    while (!pushing)
        std::this_thread::yield();
    // However long the producer runs, its slot is still taken, so it cannot have finished.
    constexpr int kChances = 100;
    for (int i = 0; i < kChances; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(pushed);

    std::vector<uint32_t> order;
    Entry entry;
    while (order.size() < Queue::kCapacity + 1)
    {
        if (queue.TryPop(entry))
            order.push_back(entry.sequence);
    }
    producer.join();

    EXPECT_TRUE(pushed);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(queue.TryPop(entry));
}

TEST(CommandQueue, ManyProducersAndConsumersDeliverEveryEntryOnceInTicketOrder)
{
    constexpr uint32_t kProducers = 3;
    constexpr uint32_t kConsumers = 3;
    constexpr uint32_t kEntriesPerProducer = 2000;
    constexpr uint32_t kTotal = kProducers * kEntriesPerProducer;

    Queue queue;
    std::atomic<uint32_t> consumed{0};
    std::vector<std::vector<Entry>> received(kConsumers);

    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kProducers; ++p)
    {
        threads.emplace_back([&queue, p] {
            for (uint32_t i = 0; i < kEntriesPerProducer; ++i)
                queue.Push(MakeEntry(p, i));
        });
    }
    for (uint32_t c = 0; c < kConsumers; ++c)
    {
        threads.emplace_back([&queue, &consumed, &log = received[c]] {
            Entry entry;
            while (consumed.load() < kTotal)
            {
                if (!queue.TryPop(entry))
                {
                    std::this_thread::yield();
                    continue;
                }
                log.push_back(std::move(entry));
                ++consumed;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::vector<std::vector<uint32_t>> seen(kProducers, std::vector<uint32_t>(kEntriesPerProducer, 0));
    for (const std::vector<Entry>& log : received)
    {
        // One consumer takes increasing tickets, and a producer's tickets increase with
        // its sequence, so each consumer sees every producer's entries in order.
        std::vector<int64_t> last(kProducers, -1);
        for (const Entry& entry : log)
        {
            ASSERT_LT(entry.producer, kProducers);
            ASSERT_LT(entry.sequence, kEntriesPerProducer);
            EXPECT_GT(static_cast<int64_t>(entry.sequence), last[entry.producer]);
            EXPECT_EQ(entry.payload, PayloadOf(entry.producer, entry.sequence));
            last[entry.producer] = entry.sequence;
            ++seen[entry.producer][entry.sequence];
        }
    }
    for (uint32_t p = 0; p < kProducers; ++p)
    {
        for (uint32_t i = 0; i < kEntriesPerProducer; ++i)
            ASSERT_EQ(seen[p][i], 1u) << "producer " << p << " entry " << i;
    }

    Entry entry;
    EXPECT_FALSE(queue.TryPop(entry));
}
} // namespace
} // namespace Console
