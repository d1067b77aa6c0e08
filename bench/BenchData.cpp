#include "BenchData.h"

#include <MasterSet.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace BenchData
{
namespace
{
constexpr uint32_t kDefaultMasterSetPercent = 5;

// KESTREL_BENCH_MASTER_SET as a whole number, or the default when it is unset or no number.
uint32_t MasterSetPercent()
{
    const char* given = std::getenv("KESTREL_BENCH_MASTER_SET");
    if (!given)
        return kDefaultMasterSetPercent;
    const std::string_view text(given);
    uint32_t percent = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
    return error == std::errc() && end == text.data() + text.size() ? percent : kDefaultMasterSetPercent;
}
} // namespace

fs::path SampleData()
{
    if (const char* given = std::getenv("KESTREL_BENCH_DATA"))
        return given;

    // Kept between runs: writing the full size takes longer than the benchmarks.
    static const fs::path s_generated = [] {
        const uint32_t percent = MasterSetPercent();
        const fs::path folder = fs::temp_directory_path() / "kestrel-bench" / ("master-set-" + std::to_string(percent));
        if (fs::exists(folder / "loadorder.txt"))
            return folder;
        if (!SampleData::WriteMasterSet(folder, percent))
            return fs::path();
        return folder;
    }();
    return s_generated;
}

fs::path SampleDataFor(benchmark::State& aState)
{
    const fs::path data = SampleData();
    if (data.empty())
        aState.SkipWithError("no sample data");
    return data;
}
} // namespace BenchData
