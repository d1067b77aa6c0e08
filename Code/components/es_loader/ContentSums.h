#pragma once

// A file's size, CRC-32 and XXH3-128 (ManifestContent), taken over its bytes in order, a
// stretch at a time: all at once (MeasureContent), or behind a walk that lets the file's
// pages go (WalkedPages.h), each stretch just before its pages leave, so that the file is
// brought into memory once. Both sums run on from one stretch to the next, so either way
// gives the same values. The pass over a stretch is built twice: for every x86-64
// processor (SSE2) and for those with AVX2, on which XXH3 reads about five times as fast.
// Each build is a translation unit of its own, compiled with its own instruction set;
// ContentSums picks one at run time. Both give the same sums. One thread at a time.

#include <es_loader/Manifest.h>

#include <cstddef>
#include <cstdint>

// What one pass reads at a time: well inside the second-level cache, so that the CRC-32
// and the XXH3-128 take each piece while it is there and the bytes are read from memory once.
inline constexpr size_t kMeasureStretch = size_t(128) << 10;

// The running sums of one file's bytes, from its first byte to where they stand.
class ContentSums
{
public:
    // The bytes of an XXH3_state_t, whose layout only the units that compile xxHash in
    // see: each checks that it fits.
    static constexpr size_t kStateSize = 576;
    static constexpr size_t kStateAlignment = 64;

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
    alignas(kStateAlignment) unsigned char m_state[kStateSize];
    const uint8_t* m_bytes = nullptr;
    size_t m_measured = 0;
    uint32_t m_crc32 = 0;
    [[maybe_unused]] bool m_avx2 = false;
};

// MeasureContent's sums, with the pass that serves processors without AVX2.
ManifestContent MeasureContentPortably(const uint8_t* aData, size_t aSize) noexcept;

// The pass, written once and expanded in each unit: as a function it would be inline code
// the two units share, of which the linker keeps one copy, perhaps the AVX2 one. Needs
// <isa-l/crc.h> and <xxhash.h> compiled in (XXH_INLINE_ALL); takes the aSize bytes at aData
// into aCrc32 (uint32_t) and the XXH3-128 state at aState (XXH3_state_t*).
#define KESTREL_MEASURE_CONTENT(aState, aCrc32, aData, aSize)                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        for (size_t done = 0; done < (aSize);)                                                                         \
        {                                                                                                              \
            const size_t left = (aSize)-done;                                                                          \
            const size_t stretch = left < kMeasureStretch ? left : kMeasureStretch;                                    \
            (aCrc32) = crc32_gzip_refl((aCrc32), (aData) + done, stretch);                                             \
            XXH3_128bits_update((aState), (aData) + done, stretch);                                                    \
            done += stretch;                                                                                           \
        }                                                                                                              \
    } while (false)

// Only where the processor has AVX2 (and the build has the unit: KESTREL_CONTENT_SUMS_AVX2).
// Plain values in and out: a type with inline code of its own (ContentSums', or
// ManifestContent's constructor) would be compiled there with AVX2 too, and the linker may
// keep that copy for everyone. aState is an XXH3_state_t.
void MeasureContentWithAvx2(void* aState, uint32_t& aCrc32, const uint8_t* aData, size_t aSize) noexcept;
