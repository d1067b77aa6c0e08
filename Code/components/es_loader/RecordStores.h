#pragma once

// Where a file walk's finished records go: stored into their maps on the walking
// thread, each map's bucket fetched before the record is decoded (BucketHints.h), or
// queued to a StoreWorker that stores them on its own thread in the order given. The
// walk makes room, fetches and stores through this one interface whichever it is;
// with a worker, the maps are the worker's until its Finish. Belongs to the walking
// thread.

#include <es_loader/BucketHints.h>
#include <es_loader/RecordCollection.h>
#include <es_loader/StoreWorker.h>

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <utility>

class RecordStores
{
public:
    // Stores on the calling thread.
    RecordStores() noexcept = default;
    // Queues every store to aWorker, started and outliving this; null stores on the
    // calling thread.
    explicit RecordStores(StoreWorker* aWorker) noexcept : m_worker(aWorker) {}

    // Whether the stores run on a worker's thread: the load may use other threads.
    bool UsesWorker() const noexcept { return m_worker != nullptr; }

    // Makes room in aMap for aCount more records, and aLater where those do not fit
    // (ReserveRecords), in order with the stores; nothing is queued for none.
    template <class M> void Reserve(M& aMap, size_t aCount, size_t aLater = 0)
    {
        if (aCount == 0)
            return;
        if (m_worker)
            m_worker->Reserve(aMap, aCount, aLater);
        else
            ReserveRecords(aMap, aCount, aLater);
    }
    // Fetches the bucket aMap keeps aKey in, ahead of the store, when storing here;
    // the worker fetches its own.
    template <class M> void Prefetch(const M& aMap, uint32_t aKey) const noexcept
    {
        if (!m_worker)
            m_hints.Prefetch(aMap, aKey);
    }
    // Stores aRecord under its form id, the last one stored winning (PutRecord).
    template <class M> void Store(M& aMap, typename M::mapped_type&& aRecord)
    {
        if (m_worker)
            m_worker->Store(aMap, std::move(aRecord));
        else
            m_hints.Learn(aMap, PutRecord(aMap, std::move(aRecord)));
    }
    // The same for a record index entry whose bucket nothing fetched ahead (a walk that
    // decodes nothing): when storing here, it is held back behind the next kHeldBack
    // ones while its bucket is fetched, so that the stores wait on memory together
    // rather than one after the other. The order of the stores stays the order given;
    // Flush stores what is held back.
    void StoreHeldBack(Kestrel::Map<uint32_t, IndexedRecord>& aMap, IndexedRecord&& aRecord)
    {
        if (m_worker)
            return m_worker->Store(aMap, std::move(aRecord));
        if (m_heldCount == kHeldBack)
        {
            m_hints.Learn(aMap, PutRecord(aMap, std::move(m_held[m_heldFirst])));
            m_heldFirst = (m_heldFirst + 1) % kHeldBack;
            --m_heldCount;
        }
        m_hints.Prefetch(aMap, aRecord.m_formId);
        m_held[(m_heldFirst + m_heldCount) % kHeldBack] = std::move(aRecord);
        ++m_heldCount;
        m_heldMap = &aMap;
    }
    void Flush()
    {
        for (; m_heldCount > 0; --m_heldCount, m_heldFirst = (m_heldFirst + 1) % kHeldBack)
            m_hints.Learn(*m_heldMap, PutRecord(*m_heldMap, std::move(m_held[m_heldFirst])));
    }

private:
    static constexpr size_t kHeldBack = 16;

    StoreWorker* m_worker = nullptr;
    // Used only when storing here.
    BucketHints m_hints;
    IndexedRecord m_held[kHeldBack];
    size_t m_heldFirst = 0;
    size_t m_heldCount = 0;
    Kestrel::Map<uint32_t, IndexedRecord>* m_heldMap = nullptr;
};
