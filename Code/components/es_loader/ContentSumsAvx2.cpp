// ContentSums' pass for processors with AVX2 (ContentSumsPass.h). Compiled alone with AVX2
// enabled; nothing here may be inline code shared with other units (the linker keeps one
// copy of such code, which could then be this one), so the pass is the macro's expansion
// and xxHash's functions are compiled in as this unit's own.
#include <es_loader/ContentSumsPass.h>

#include <isa-l/crc.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

static_assert(sizeof(XXH3_state_t) <= kContentStateSize && alignof(XXH3_state_t) <= kContentStateAlignment);

void MeasureContentWithAvx2(void* aState, uint32_t& aCrc32, const uint8_t* aData, size_t aSize) noexcept
{
    auto* const state = static_cast<XXH3_state_t*>(aState);
    uint32_t crc32 = aCrc32;
    KESTREL_MEASURE_CONTENT(state, crc32, aData, aSize);
    aCrc32 = crc32;
}
