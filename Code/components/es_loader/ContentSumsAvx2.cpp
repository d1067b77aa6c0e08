// MeasureContent's pass for processors with AVX2 (ContentSums.h). Compiled alone with AVX2
// enabled; nothing here may be inline code shared with other units (the linker keeps one
// copy of such code, which could then be this one), so the pass is written out here, as
// in Manifest.cpp, and xxHash's functions are compiled in as this unit's own.
#include <es_loader/ContentSums.h>

#include <isa-l/crc.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

void MeasureContentWithAvx2(const uint8_t* aData, size_t aSize, uint32_t& aCrc32, uint64_t& aHigh,
                            uint64_t& aLow) noexcept
{
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset(&state);
    uint32_t crc32 = 0;
    for (size_t done = 0; done < aSize;)
    {
        const size_t left = aSize - done;
        const size_t stretch = left < kMeasureStretch ? left : kMeasureStretch;
        crc32 = crc32_gzip_refl(crc32, aData + done, stretch);
        XXH3_128bits_update(&state, aData + done, stretch);
        done += stretch;
    }
    const XXH128_hash_t hash = XXH3_128bits_digest(&state);
    aCrc32 = crc32;
    aHigh = hash.high64;
    aLow = hash.low64;
}
