#pragma once

// Lets a mapped file's pages go behind a pass over it, so that a large file is resident
// only around where it is being read while its records are built, not whole. The pass
// reports how far it has read (Passed), and every kStep bytes the pages behind it go.
// Where the thread inflating ahead reads the same file, it is told where the walk is
// (it reads no further than its lead ahead of that), and the pages go only behind
// whichever of the two is further back. A page let go reads the same when read again:
// the file's bytes come back from the system's cache, so a reader that goes back costs
// a page fault, never a wrong byte. A file read into a block keeps its bytes. When the
// file's sums are to be taken (ContentSums.h), each stretch is taken just before its
// pages go, so that the file's bytes are brought in once; those of a file read into a
// block are left for after the pass. Belongs to the thread of the pass.

#include <Kestrel/MappedFile.h>

#include <cstddef>

class ContentSums;
class InflateAhead;

class WalkedPages
{
public:
    static constexpr size_t kStep = size_t(1) << 20;

    // aAhead, when not null, reads the same file on its thread; aSums, when not null, are
    // the file's, started at its first byte (or further), and are taken up to every page
    // let go. All must outlive this.
    explicit WalkedPages(const Kestrel::MappedFile& aFile, InflateAhead* aAhead = nullptr,
                         ContentSums* aSums = nullptr) noexcept
        : m_file(aFile)
        , m_ahead(aAhead)
        , m_sums(aFile.IsMapped() ? aSums : nullptr)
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
    ContentSums* const m_sums;
    size_t m_released = 0;
    size_t m_next = kStep;
};
