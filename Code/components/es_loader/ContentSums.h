#pragma once

// The one pass of MeasureContent (Manifest.h) over a file's bytes, built twice: for every
// x86-64 processor (SSE2) and for those with AVX2, on which XXH3 reads about five times as
// fast. Each build is a translation unit of its own, compiled with its own instruction
// set; MeasureContent picks one at run time. Both give the same sums. Any thread.

#include <es_loader/Manifest.h>

#include <cstddef>
#include <cstdint>

// What one pass reads at a time: well inside the second-level cache, so that the CRC-32
// and the XXH3-128 take each stretch while it is there and the file is read from memory once.
inline constexpr size_t kMeasureStretch = size_t(128) << 10;

// The pass, written once and expanded in each unit: as a function it would be inline code
// the two units share, of which the linker keeps one copy, perhaps the AVX2 one. Needs
// <isa-l/crc.h> and <xxhash.h> compiled in (XXH_INLINE_ALL); sets aCrc32 (uint32_t) and
// aHash (XXH128_hash_t) for the aSize bytes at aData.
#define KESTREL_MEASURE_CONTENT(aData, aSize, aCrc32, aHash)                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        XXH3_state_t state;                                                                                            \
        XXH3_INITSTATE(&state);                                                                                        \
        XXH3_128bits_reset(&state);                                                                                    \
        (aCrc32) = 0;                                                                                                  \
        for (size_t done = 0; done < (aSize);)                                                                         \
        {                                                                                                              \
            const size_t left = (aSize)-done;                                                                          \
            const size_t stretch = left < kMeasureStretch ? left : kMeasureStretch;                                    \
            (aCrc32) = crc32_gzip_refl((aCrc32), (aData) + done, stretch);                                             \
            XXH3_128bits_update(&state, (aData) + done, stretch);                                                      \
            done += stretch;                                                                                           \
        }                                                                                                              \
        (aHash) = XXH3_128bits_digest(&state);                                                                         \
    } while (false)

ManifestContent MeasureContentPortably(const uint8_t* aData, size_t aSize) noexcept;
// Only where the processor has AVX2 (and the build has the unit: KESTREL_CONTENT_SUMS_AVX2).
// Plain values out: a type with inline code of its own (ManifestContent's constructor)
// would be compiled there with AVX2 too, and the linker may keep that copy for everyone.
void MeasureContentWithAvx2(const uint8_t* aData, size_t aSize, uint32_t& aCrc32, uint64_t& aHigh,
                            uint64_t& aLow) noexcept;
