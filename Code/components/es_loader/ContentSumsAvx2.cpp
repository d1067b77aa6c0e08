// MeasureContent's pass for processors with AVX2 (ContentSums.h). Compiled alone with AVX2
// enabled; nothing here may be inline code shared with other units (the linker keeps one
// copy of such code, which could then be this one), so the pass is the macro's expansion
// and xxHash's functions are compiled in as this unit's own.
#include <es_loader/ContentSums.h>

#include <isa-l/crc.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

void MeasureContentWithAvx2(const uint8_t* aData, size_t aSize, uint32_t& aCrc32, uint64_t& aHigh,
                            uint64_t& aLow) noexcept
{
    uint32_t crc32 = 0;
    XXH128_hash_t hash;
    KESTREL_MEASURE_CONTENT(aData, aSize, crc32, hash);
    aCrc32 = crc32;
    aHigh = hash.high64;
    aLow = hash.low64;
}
