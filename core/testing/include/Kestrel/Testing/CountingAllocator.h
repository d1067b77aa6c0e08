#pragma once

// A test allocator that serves blocks from the default allocator and records every
// call, so a test can tell which allocator served which block and how many bytes
// were asked for. It can be told to refuse, to see how callers cope with exhaustion.

#include <Kestrel/Allocator.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace Kestrel::Testing
{
class CountingAllocator final : public Allocator
{
public:
    void* Allocate(size_t aSize) override
    {
        ++m_allocateCalls;
        if (m_refuse)
            return nullptr;
        void* block = GetDefault()->Allocate(aSize);
        m_live.push_back(block);
        m_sizes.push_back(aSize);
        return block;
    }

    void Free(void* aBlock) override
    {
        ++m_freeCalls;
        if (!aBlock)
            return;
        m_freed.push_back(aBlock);
        std::erase(m_live, aBlock);
        GetDefault()->Free(aBlock);
    }

    size_t Size(void* aBlock) override { return GetDefault()->Size(aBlock); }

    bool Owns(const void* aBlock) const { return std::find(m_live.begin(), m_live.end(), aBlock) != m_live.end(); }
    // The bytes of every served request added up, freed or not.
    size_t BytesServed() const { return std::accumulate(m_sizes.begin(), m_sizes.end(), size_t{0}); }

    size_t m_allocateCalls = 0;
    size_t m_freeCalls = 0;
    bool m_refuse = false;
    std::vector<void*> m_live;
    std::vector<void*> m_freed;
    std::vector<size_t> m_sizes;
};
} // namespace Kestrel::Testing
