#include <es_loader/InflateAhead.h>

#include <es_loader/RecordCollection.h>

#include <Kestrel/Allocator.h>

#include <algorithm>
#include <new>

InflateAhead::InflateAhead(const uint8_t* aData, size_t aSize) noexcept : m_data(aData), m_size(aSize)
{
}

InflateAhead::~InflateAhead()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool InflateAhead::Start() noexcept
{
    try
    {
        m_thread = std::thread(&InflateAhead::Work, this);
    }
    catch (...)
    {
        // No thread (std::system_error) or no memory for its start: the walk inflates alone.
        return false;
    }
    return true;
}

Kestrel::Buffer InflateAhead::Take(const uint8_t* aPayload)
{
    const size_t offset = size_t(aPayload - m_data);
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        // Made for records the walk did not ask for (it stopped early in a malformed file).
        bool freed = false;
        while (!m_queue.empty() && m_queue.front().m_payload < aPayload)
        {
            m_queuedBytes -= m_queue.front().m_bytes.GetSize();
            m_queue.pop_front();
            freed = true;
        }
        if (!m_queue.empty() && m_queue.front().m_payload == aPayload)
        {
            Kestrel::Buffer bytes = std::move(m_queue.front().m_bytes);
            m_queuedBytes -= bytes.GetSize();
            m_queue.pop_front();
            m_changed.notify_all();
            return bytes;
        }
        if (freed)
            m_changed.notify_all();
        if (m_at == aPayload && m_inflating)
        {
            // The walk has caught up: it waits for this record, and then inflates the
            // stretch behind it itself while the thread goes on past it.
            m_walkTakes = std::max(m_walkTakes, offset + kWalkStretch);
            m_changed.wait(lock);
            continue;
        }
        // The thread is past the record without a payload for it, or has ended, or
        // the record lies in a stretch the walk took.
        if (!m_queue.empty() || m_done || offset < m_walkTakes || (m_at && m_at >= aPayload))
            return {};
        // The thread is behind: the walk inflates this stretch itself.
        m_walkTakes = offset + kWalkStretch;
        return {};
    }
}

void InflateAhead::WalkReached(size_t aOffset)
{
    const std::lock_guard lock(m_mutex);
    m_walkAt.store(aOffset, std::memory_order_relaxed);
    if (m_waitingForWalk)
        m_changed.notify_all();
}

bool InflateAhead::WaitForWalk(size_t aOffset)
{
    // The walk never waits for a record the thread has not taken up, so it goes on, and
    // says so, while the thread waits here.
    std::unique_lock lock(m_mutex);
    m_waitingForWalk = true;
    m_changed.wait(lock,
                   [&] { return m_stopping || aOffset <= m_walkAt.load(std::memory_order_relaxed) + kLeadBytes; });
    m_waitingForWalk = false;
    return !m_stopping;
}

void InflateAhead::Work() noexcept
{
    // The blocks come and go 4 MiB ahead of the walk: in a region of the thread's own they
    // are a few huge pages, used again as the walk frees them.
    m_blocks.reset(Kestrel::RegionAllocator::Create(kBlocksReserve));
    const Kestrel::ScopedAllocator scope(m_blocks ? m_blocks.get() : Kestrel::Allocator::Get());
    ForEachUnitHeader(m_data, m_size, [&](const Record& aHeader, const uint8_t* aPayload) {
        // The header is read: only what lies behind it is read from now on.
        const size_t offset = size_t(aPayload - m_data);
        m_position.store(offset - kRecordHeaderSize, std::memory_order_relaxed);
        if (offset > m_walkAt.load(std::memory_order_relaxed) + kLeadBytes && !WaitForWalk(offset))
            return false;
        if (!(aHeader.m_flags & Record::kCompressed) || aHeader.m_type == RecordType::kGRUP ||
            !IsDecodedType(aHeader.m_type))
            return true;
        {
            const std::lock_guard lock(m_mutex);
            if (offset < m_walkTakes)
                return true;
            m_at = aPayload;
            m_inflating = true;
        }
        return Publish(aPayload, InflateQuietly(aPayload, aHeader.m_dataSize));
    });
    m_position.store(m_size, std::memory_order_relaxed);
    const std::lock_guard lock(m_mutex);
    m_done = true;
    m_changed.notify_all();
}

bool InflateAhead::Publish(const uint8_t* aPayload, Kestrel::Buffer&& aBytes)
{
    std::unique_lock lock(m_mutex);
    m_inflating = false;
    if (aBytes.GetSize() == 0)
    {
        // The walk inflates it, as it does a record the thread did not reach.
        m_changed.notify_all();
        return true;
    }
    // One block larger than the whole allowance still goes, alone.
    m_changed.wait(lock,
                   [&] { return m_stopping || m_queue.empty() || m_queuedBytes + aBytes.GetSize() <= kAheadBytes; });
    if (m_stopping)
        return false;
    try
    {
        m_queue.push_back({aPayload, std::move(aBytes)});
    }
    catch (const std::bad_alloc&)
    {
        // The walk inflates the rest itself.
        return false;
    }
    m_queuedBytes += m_queue.back().m_bytes.GetSize();
    m_changed.notify_all();
    return true;
}
