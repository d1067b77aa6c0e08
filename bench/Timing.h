#pragma once

// The clock of the benchmarks that time their own passes (manual time, or a figure of
// their own beside Google Benchmark's).

#include <chrono>

namespace BenchTiming
{
using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point aStart)
{
    return std::chrono::duration<double>(Clock::now() - aStart).count();
}
} // namespace BenchTiming
