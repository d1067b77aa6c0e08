#pragma once

// The data the whole-load benchmarks read: the master set that make_sample_data writes
// (--master-set), the percentage of the full size from KESTREL_BENCH_MASTER_SET (default
// 5; 100 is about 350 MB and 1.2 million records), kept between runs in a temporary
// folder; or the data directory KESTREL_BENCH_DATA names. One thread.

#include <benchmark/benchmark.h>

#include <filesystem>

namespace BenchData
{
// The data directory; empty when the master set cannot be written.
std::filesystem::path SampleData();
// The same, or an empty path once aState is marked skipped.
std::filesystem::path SampleDataFor(benchmark::State& aState);
} // namespace BenchData
