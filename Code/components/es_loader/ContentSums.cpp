// ContentSums with the portable pass, and the choice of pass (ContentSums.h).
#include <es_loader/ContentSums.h>

// ISA-L's gzip CRC is zlib's. It picks the widest carry-less multiply the processor has
// and reads at memory speed (about 30 GB/s cold here, twice libdeflate's).
#include <isa-l/crc.h>

// Compiled in from its header: the library needs no xxHash library at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <new>

#if KESTREL_CONTENT_SUMS_AVX2 && defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
#endif

static_assert(sizeof(XXH3_state_t) <= kContentStateSize && alignof(XXH3_state_t) <= kContentStateAlignment);

namespace
{
#if KESTREL_CONTENT_SUMS_AVX2 && defined(_MSC_VER)
// CPUID leaf 7 (extended features): EBX bit 5 is AVX2; leaf 1: ECX bits 27 (OSXSAVE) and
// 28 (AVX); XCR0 bits 1 and 2: the system saves the SSE and AVX registers.
constexpr int kCpuidExtendedFeatures = 7;
constexpr int kAvx2Bit = 1 << 5;
constexpr int kOsxsaveBit = 1 << 27;
constexpr int kAvxBit = 1 << 28;
constexpr unsigned long long kYmmStateMask = 0x6;
#endif

#if KESTREL_CONTENT_SUMS_AVX2
// Whether the processor, and the system's saving of its registers, allow AVX2.
bool HasAvx2() noexcept
{
#if defined(_MSC_VER)
    int registers[4] = {};
    __cpuid(registers, 0);
    if (registers[0] < kCpuidExtendedFeatures)
        return false;
    __cpuid(registers, 1);
    const bool osSaves = (registers[2] & kOsxsaveBit) != 0 && (registers[2] & kAvxBit) != 0 &&
                         (_xgetbv(0) & kYmmStateMask) == kYmmStateMask;
    __cpuidex(registers, kCpuidExtendedFeatures, 0);
    return osSaves && (registers[1] & kAvx2Bit) != 0;
#else
    return __builtin_cpu_supports("avx2");
#endif
}
#endif

bool UsesAvx2() noexcept
{
#if KESTREL_CONTENT_SUMS_AVX2
    static const bool s_avx2 = HasAvx2();
    return s_avx2;
#else
    return false;
#endif
}
} // namespace

ContentSums::ContentSums(bool aPortable) noexcept : m_avx2(!aPortable && UsesAvx2())
{
    ::new (static_cast<void*>(m_state)) XXH3_state_t;
    Start(nullptr);
}

void ContentSums::Start(const uint8_t* aBytes) noexcept
{
    m_bytes = aBytes;
    m_measured = 0;
    m_crc32 = 0;
    auto* const state = std::launder(reinterpret_cast<XXH3_state_t*>(m_state));
    XXH3_INITSTATE(state);
    XXH3_128bits_reset(state);
}

void ContentSums::MeasureTo(size_t aEnd) noexcept
{
    if (aEnd <= m_measured)
        return;
    const uint8_t* const from = m_bytes + m_measured;
    const size_t size = aEnd - m_measured;
    auto* const state = std::launder(reinterpret_cast<XXH3_state_t*>(m_state));
#if KESTREL_CONTENT_SUMS_AVX2
    if (m_avx2)
        MeasureContentWithAvx2(state, m_crc32, from, size);
    else
#endif
        KESTREL_MEASURE_CONTENT(state, m_crc32, from, size);
    m_measured = aEnd;
}

ManifestContent ContentSums::GetContent() const noexcept
{
    const XXH128_hash_t hash = XXH3_128bits_digest(std::launder(reinterpret_cast<const XXH3_state_t*>(m_state)));
    return {m_measured, m_crc32, {hash.high64, hash.low64}};
}

ManifestContent MeasureContentPortably(const uint8_t* aData, size_t aSize) noexcept
{
    ContentSums sums(true);
    sums.Start(aData);
    sums.MeasureTo(aSize);
    return sums.GetContent();
}

ManifestContent MeasureContent(const uint8_t* aData, size_t aSize) noexcept
{
    ContentSums sums;
    sums.Start(aData);
    sums.MeasureTo(aSize);
    return sums.GetContent();
}
