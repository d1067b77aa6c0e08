#pragma once

// A small seeded generator (SplitMix64). The standard distributions differ between
// standard libraries, so the sample data draws its numbers here to come out the
// same everywhere. Plain value type; one per thread.

#include <cstdint>

namespace SampleData
{
class Random
{
public:
    explicit Random(uint64_t aSeed) noexcept : m_state(aSeed) {}

    uint64_t Next() noexcept
    {
        uint64_t value = (m_state += 0x9E3779B97F4A7C15ull);
        value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
        value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
        return value ^ (value >> 31);
    }

    // A value in [aLow, aHigh]; the tiny modulo bias does not matter here.
    uint32_t Between(uint32_t aLow, uint32_t aHigh) noexcept
    {
        return aLow + uint32_t(Next() % (uint64_t(aHigh) - aLow + 1));
    }

    // A multiple of 1/4 in [aLow, aHigh), like coordinates snapped in the editor.
    float Coordinate(float aLow, float aHigh) noexcept
    {
        const uint32_t steps = uint32_t((aHigh - aLow) * 4.0f);
        return aLow + float(Next() % (steps == 0 ? 1 : steps)) / 4.0f;
    }

private:
    uint64_t m_state;
};

// Mixes values into one seed, so each record's numbers depend only on its identity.
constexpr uint64_t MakeSeed(uint64_t aFirst, uint64_t aSecond) noexcept
{
    return aFirst * 0x100000001B3ull ^ (aSecond + 0x9E3779B97F4A7C15ull + (aFirst << 6) + (aFirst >> 2));
}
} // namespace SampleData
