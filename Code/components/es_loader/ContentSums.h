#pragma once

// A file's size, CRC-32 and XXH3-128 (ManifestContent), taken over its bytes in order, a
// stretch at a time: all at once (MeasureContent), or behind a walk that lets the file's
// pages go (WalkedPages.h), each stretch just before its pages leave, so that the file is
// brought into memory once. Both sums run on from one stretch to the next, so either way
// gives the same values. The pass over a stretch is built twice: for every x86-64
// processor (SSE2) and for those with AVX2, on which XXH3 reads about five times as fast.
// Each build is a translation unit of its own, compiled with its own instruction set;
// ContentSums picks one at run time (ContentSumsPass.h). Both give the same sums. One
// thread at a time.

#include <es_loader/ContentSumsPass.h>
#include <es_loader/Manifest.h>

#include <cstddef>
#include <cstdint>

// The running sums of one file's bytes, from its first byte to where they stand.
class ContentSums
{
public:
    // The pass this processor reads fastest with.
    ContentSums() noexcept : ContentSums(false) {}
    // aPortable: the pass that serves processors without AVX2, wherever this runs.
    explicit ContentSums(bool aPortable) noexcept;
    ContentSums(const ContentSums&) = delete;
    ContentSums& operator=(const ContentSums&) = delete;

    // Begins again at the first byte of the file at aBytes (null: of none yet).
    void Start(const uint8_t* aBytes) noexcept;
    // Takes the file's bytes from where the sums stand up to aEnd; nothing when they stand
    // there or beyond. Whether the bytes came from the file is the reader's to ask after
    // (a mapping cut short reads zeros past the cut).
    void MeasureTo(size_t aEnd) noexcept;
    // The file the sums were started at.
    const uint8_t* GetStart() const noexcept { return m_bytes; }
    // The sums of the bytes taken so far: m_size is how many.
    ManifestContent GetContent() const noexcept;

private:
    alignas(kContentStateAlignment) unsigned char m_state[kContentStateSize];
    const uint8_t* m_bytes = nullptr;
    size_t m_measured = 0;
    uint32_t m_crc32 = 0;
    [[maybe_unused]] bool m_avx2 = false;
};

// MeasureContent's sums, with the pass that serves processors without AVX2.
ManifestContent MeasureContentPortably(const uint8_t* aData, size_t aSize) noexcept;
