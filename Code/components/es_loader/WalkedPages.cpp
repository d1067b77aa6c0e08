/*
 * Releases a mapped file's pages in whole steps behind the slower reader, summing each stretch
 * first.
 */
#include <es_loader/WalkedPages.h>

#include <es_loader/ContentSums.h>
#include <es_loader/InflateAhead.h>

#include <algorithm>

void WalkedPages::Step(size_t aOffset)
{
    size_t upTo = aOffset;
    if (m_ahead)
    {
        m_ahead->WalkReached(aOffset);
        upTo = std::min(upTo, m_ahead->GetPosition().load(std::memory_order_relaxed));
    }
    // Rounded down: at 2.5 MiB, pages go up to 2 MiB.
    upTo -= upTo % kStep;
    if (upTo > m_released)
    {
        if (m_sums)
            m_sums->MeasureTo(upTo);
        m_file.ReleasePages(m_released, upTo - m_released);
        m_released = upTo;
    }
    m_next = aOffset + kStep;
}
