#include <es_loader/StoreWorker.h>

#include <Kestrel/Allocator.h>

StoreWorker::~StoreWorker()
{
    if (m_thread.joinable())
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finishing = true;
            m_dropping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // The batch being filled was never handed over.
    Run(*m_filling, false, m_hints);
    Kestrel::Allocator::GetDefault()->Free(m_batches[0].m_bytes);
}

bool StoreWorker::Start() noexcept
{
    // One block for all the batches: a block this large is given whole huge pages.
    auto* const bytes = static_cast<std::byte*>(Kestrel::Allocator::GetDefault()->Allocate(kBatches * kBatchBytes));
    if (!bytes)
        return false;
    for (size_t i = 0; i < kBatches; ++i)
        m_batches[i].m_bytes = bytes + i * kBatchBytes;
    try
    {
        m_thread = std::thread(&StoreWorker::Work, this);
    }
    catch (...)
    {
        // No thread to be had (std::system_error), or no memory for its start
        // (std::bad_alloc): the caller stores on its own thread.
        return false;
    }
    return true;
}

void StoreWorker::HandOver()
{
    std::unique_lock lock(m_mutex);
    ++m_queued;
    m_changed.notify_all();
    // A worker that has given up still empties the batches, so one always comes free.
    m_changed.wait(lock, [this] { return m_queued - m_done < kBatches; });
    m_filling = &m_batches[m_queued % kBatches];
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void StoreWorker::Finish()
{
    {
        const std::lock_guard lock(m_mutex);
        // There is room for it: the batch being filled is never one of those queued.
        if (m_filling->m_used)
            ++m_queued;
        m_finishing = true;
    }
    m_changed.notify_all();
    m_thread.join();
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void StoreWorker::Work() noexcept
{
    bool storing = true;
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        m_changed.wait(lock, [this] { return m_done < m_queued || m_finishing; });
        if (m_done == m_queued)
            return;
        Batch& batch = m_batches[m_done % kBatches];
        storing = storing && !m_dropping;
        lock.unlock();
        const std::exception_ptr failure = Run(batch, storing, m_hints);
        lock.lock();
        if (failure && !m_failure)
            m_failure = failure;
        storing = storing && !failure;
        ++m_done;
        m_changed.notify_all();
    }
}

std::exception_ptr StoreWorker::Run(Batch& aBatch, bool aStore, BucketHints& aHints) noexcept
{
    // How many records ahead of the one stored the buckets are fetched: enough for a
    // fetch to arrive in time, few enough that it is still in the cache when needed.
    constexpr size_t kFetchAhead = 8;
    size_t ahead = 0;
    const auto fetchNext = [&] {
        if (ahead >= aBatch.m_used)
            return;
        const std::byte* bytes = aBatch.m_bytes + ahead;
        const Entry& entry = *std::launder(reinterpret_cast<const Entry*>(bytes));
        ahead += entry.m_kind->m_size;
        if (entry.m_kind->m_prefetch)
            entry.m_kind->m_prefetch(entry.m_map, bytes + sizeof(Entry), aHints);
    };
    for (size_t i = 0; aStore && i < kFetchAhead; ++i)
        fetchNext();

    std::exception_ptr failure;
    for (size_t at = 0; at < aBatch.m_used;)
    {
        std::byte* bytes = aBatch.m_bytes + at;
        const Entry& entry = *std::launder(reinterpret_cast<const Entry*>(bytes));
        at += entry.m_kind->m_size;
        if (aStore && !failure)
            fetchNext();
        try
        {
            entry.m_kind->m_finish(entry.m_map, bytes + sizeof(Entry), aStore && !failure, aHints);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
    }
    aBatch.m_used = 0;
    return failure;
}
