#pragma once

// The map stores of a load, done on one second thread. The loading thread queues every
// finished record with the map it belongs in, and the room a file's records will need
// in a map; the worker stores and reserves in exactly the order they were queued, so
// the last record read for a form id wins as it does when the loading thread stores
// them itself. The maps are the worker's from Start until Finish returns: nobody else
// may touch them in between. Store, Reserve, Finish and the destructor belong to the
// thread that called Start. The worker fetches the buckets of the records a few
// places ahead of the one it stores (BucketHints.h).

#include <es_loader/BucketHints.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Containers.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

class StoreWorker
{
public:
    // Records travel in batches of this many bytes (a few thousand records), and at
    // most kBatches batches are queued or being stored at once. A hand-over of a batch
    // takes the one mutex, so its cost is spread over the batch. The queue holds tens
    // of thousands of records: the loading thread goes on while the worker sizes a map
    // for a large file, first touching its whole table, or waits for a processor. Its
    // 4 MiB stay resident through the load.
    static constexpr size_t kBatchBytes = 256 * 1024;
    static constexpr size_t kBatches = 16;

    StoreWorker() noexcept = default;
    // Drops whatever is queued and not yet stored, and waits for the thread to end.
    ~StoreWorker();
    StoreWorker(const StoreWorker&) = delete;
    StoreWorker& operator=(const StoreWorker&) = delete;

    // Takes the batches' memory and starts the thread; false, with no thread, when
    // either cannot be had.
    bool Start() noexcept;
    // Queues aRecord for aMap, behind every record queued before it. Waits while
    // kBatches batches are queued. Rethrows the exception a store threw on the worker,
    // once the worker has given up (it then drops everything queued).
    template <class M> void Store(M& aMap, typename M::mapped_type&& aRecord);
    // Queues ReserveRecords(aMap, aCount, aLater), in order with the stores.
    template <class M> void Reserve(M& aMap, size_t aCount, size_t aLater = 0);
    // Waits until every queued record is stored and the thread has ended; rethrows the
    // exception a store threw on the worker, if one did.
    void Finish();

private:
    // What is done with one kind of queued item: a record for a map of one type, or a
    // reservation. One for each, shared by all the entries of that kind.
    struct Kind
    {
        // Stores the record behind the entry into aMap (or makes the room it names)
        // when aStore is set, and destroys it in any case.
        void (*m_finish)(void* aMap, void* aRecord, bool aStore, BucketHints& aHints);
        // Fetches the bucket the record will be stored in; null for a reservation.
        void (*m_prefetch)(const void* aMap, const void* aRecord, const BucketHints& aHints);
        // Of the entry and its item, rounded up to the entry's alignment.
        size_t m_size;
    };

    // In front of each queued record or reservation in a batch: 16 bytes, so that a
    // batch holds half again as many placed objects as with the kind's members here.
    struct Entry
    {
        const Kind* m_kind;
        void* m_map;
    };

    struct Batch
    {
        std::byte* m_bytes = nullptr;
        size_t m_used = 0;
    };

    template <class T> static constexpr size_t EntrySize() noexcept
    {
        return (sizeof(Entry) + sizeof(T) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
    }
    // The room a reservation asks for.
    struct Room
    {
        size_t m_count;
        size_t m_later;
    };

    template <class M> static void FinishRecord(void* aMap, void* aRecord, bool aStore, BucketHints& aHints);
    template <class M>
    static void PrefetchRecord(const void* aMap, const void* aRecord, const BucketHints& aHints) noexcept;
    template <class M> static void FinishReserve(void* aMap, void* aRoom, bool aStore, BucketHints& aHints);
    template <class M>
    static constexpr Kind kRecordKind{&FinishRecord<M>, &PrefetchRecord<M>, EntrySize<typename M::mapped_type>()};
    template <class M> static constexpr Kind kReserveKind{&FinishReserve<M>, nullptr, EntrySize<Room>()};

    // Places aItem behind a new entry of aKind for aMap in the batch being filled.
    template <class P> void Queue(const Kind& aKind, void* aMap, P&& aItem);

    // Queues the batch being filled and takes the next free one.
    void HandOver();
    void Work() noexcept;
    // Stores (aStore) or only destroys every record of aBatch and empties it. The first
    // exception of a store ends the storing; the rest are destroyed, and it is returned.
    static std::exception_ptr Run(Batch& aBatch, bool aStore, BucketHints& aHints) noexcept;

    Batch m_batches[kBatches];
    // The loading thread's own: the batch it fills, number m_queued % kBatches.
    Batch* m_filling = &m_batches[0];
    std::thread m_thread;
    // The worker's own.
    BucketHints m_hints;

    // Everything below is shared and guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Batches handed over and batches the worker is done with, since Start.
    uint64_t m_queued = 0;
    uint64_t m_done = 0;
    // No batch will follow; m_dropping: what is queued is to be destroyed, not stored.
    bool m_finishing = false;
    bool m_dropping = false;
    std::exception_ptr m_failure;
};

template <class M> void StoreWorker::FinishRecord(void* aMap, void* aRecord, bool aStore, BucketHints& aHints)
{
    using T = typename M::mapped_type;
    T* record = std::launder(static_cast<T*>(aRecord));
    // Destroyed even when the store throws.
    const std::unique_ptr<T, void (*)(T*)> destroy(record, [](T* aDestroyed) { std::destroy_at(aDestroyed); });
    if (aStore)
    {
        auto& map = *static_cast<M*>(aMap);
        aHints.Learn(map, PutRecord(map, std::move(*record)));
    }
}

template <class M>
void StoreWorker::PrefetchRecord(const void* aMap, const void* aRecord, const BucketHints& aHints) noexcept
{
    // By value: a reference to a member of the packed Record may be misaligned.
    const uint32_t formId = std::launder(static_cast<const typename M::mapped_type*>(aRecord))->m_formId;
    aHints.Prefetch(*static_cast<const M*>(aMap), formId);
}

template <class M> void StoreWorker::FinishReserve(void* aMap, void* aRoom, bool aStore, BucketHints&)
{
    const Room room = *static_cast<const Room*>(aRoom);
    if (aStore)
        ReserveRecords(*static_cast<M*>(aMap), room.m_count, room.m_later);
}

template <class P> void StoreWorker::Queue(const Kind& aKind, void* aMap, P&& aItem)
{
    using Item = std::remove_cvref_t<P>;
    constexpr size_t kSize = EntrySize<Item>();
    static_assert(alignof(Item) <= alignof(Entry), "an item must be placeable right behind its entry");
    static_assert(kSize <= kBatchBytes);
    if (kBatchBytes - m_filling->m_used < kSize)
        HandOver();

    std::byte* at = m_filling->m_bytes + m_filling->m_used;
    new (at + sizeof(Entry)) Item(std::forward<P>(aItem));
    new (at) Entry{&aKind, aMap};
    m_filling->m_used += kSize;
}

template <class M> void StoreWorker::Store(M& aMap, typename M::mapped_type&& aRecord)
{
    Queue(kRecordKind<M>, &aMap, std::move(aRecord));
}

template <class M> void StoreWorker::Reserve(M& aMap, size_t aCount, size_t aLater)
{
    Queue(kReserveKind<M>, &aMap, Room{aCount, aLater});
}
