#pragma once

// The pass over a stretch of a file's bytes that ContentSums (ContentSums.h) builds twice:
// for every x86-64 processor and, in ContentSumsAvx2.cpp, for those with AVX2. Plain
// values and a macro only, nothing of the library's types: whatever inline code the AVX2
// unit compiles could be the copy the linker keeps for every processor.

#include <cstddef>
#include <cstdint>

// What one pass reads at a time: well inside the second-level cache, so that the CRC-32
// and the XXH3-128 take each piece while it is there and the bytes are read from memory once.
inline constexpr size_t kMeasureStretch = size_t(128) << 10;

// The bytes of an XXH3_state_t, whose layout only the units that compile xxHash in see:
// each checks that it fits.
inline constexpr size_t kContentStateSize = 576;
inline constexpr size_t kContentStateAlignment = 64;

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
// Plain values in and out: a type with inline code of its own would be compiled there with
// AVX2 too, and the linker may keep that copy for everyone. aState is an XXH3_state_t.
void MeasureContentWithAvx2(void* aState, uint32_t& aCrc32, const uint8_t* aData, size_t aSize) noexcept;
