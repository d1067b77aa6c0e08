#pragma once

// Lets a mapped file's pages go behind a pass over it, so that a large file is resident
// only around where it is being read while its records are built, not whole. The pass
// reports how far it has read (Passed), and every kStep bytes the pages behind it go.
// Where the thread inflating ahead reads the same file, it is told where the walk is
// (it reads no further than its lead ahead of that), and the pages go only behind
// whichever of the two is further back. A page let go reads the same when read again:
// the file's bytes come back from the system's cache, so a reader that goes back costs
// a page fault, never a wrong byte. A file read into a block keeps its bytes. Belongs
// to the thread of the pass.

#include <Kestrel/MappedFile.h>

#include <cstddef>

class InflateAhead;

class WalkedPages
{
public:
    static constexpr size_t kStep = size_t(1) << 20;

    // aAhead, when not null, reads the same file on its thread; both must outlive this.
    explicit WalkedPages(const Kestrel::MappedFile& aFile, InflateAhead* aAhead = nullptr) noexcept
        : m_file(aFile)
        , m_ahead(aAhead)
    {
    }
    WalkedPages(const WalkedPages&) = delete;
    WalkedPages& operator=(const WalkedPages&) = delete;

    // The pass will read nothing before aOffset again.
    void Passed(size_t aOffset)
    {
        if (aOffset >= m_next) [[unlikely]]
            Step(aOffset);
    }

private:
    void Step(size_t aOffset);

    const Kestrel::MappedFile& m_file;
    InflateAhead* const m_ahead;
    size_t m_released = 0;
    size_t m_next = kStep;
};
