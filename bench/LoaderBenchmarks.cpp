// Loader throughput. The whole-load benchmark runs on a data set written by
// make_sample_data (scale from KESTREL_BENCH_SCALE, default 1) into a temporary
// folder, or on an existing data directory named by KESTREL_BENCH_DATA.
#include <es_loader/ESLoader.h>
#include <es_loader/WorldRecords.h>

#include "RecordWriter.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace RecordWriting;

namespace
{
uintmax_t FolderBytes(const fs::path& aFolder)
{
    uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(aFolder))
        bytes += entry.is_regular_file() ? entry.file_size() : 0;
    return bytes;
}

fs::path SampleData()
{
    if (const char* given = std::getenv("KESTREL_BENCH_DATA"))
        return given;

    static const fs::path s_generated = [] {
        const char* scale = std::getenv("KESTREL_BENCH_SCALE");
        const fs::path folder = fs::temp_directory_path() / "kestrel-bench" / ("scale-" + std::string(scale ? scale : "1"));
        if (fs::exists(folder / "loadorder.txt"))
            return folder;
        const std::string command = std::string("\"") + KESTREL_MAKE_SAMPLE_DATA + "\" \"" + (folder).string() +
                                    "\" --scale " + (scale ? scale : "1");
        if (std::system(command.c_str()) != 0)
            return fs::path();
        return folder;
    }();
    return s_generated;
}

void BM_BuildRecordCollection(benchmark::State& aState)
{
    const fs::path data = SampleData();
    if (data.empty())
    {
        aState.SkipWithError("no sample data");
        return;
    }
    spdlog::set_level(spdlog::level::err);
    size_t records = 0;
    for (auto _ : aState)
    {
        ESLoader loader(data);
        auto collection = loader.BuildRecordCollection();
        records = collection ? collection->m_allRecords.size() : 0;
        benchmark::DoNotOptimize(collection.get());
    }
    aState.counters["records"] = double(records);
    aState.SetBytesProcessed(int64_t(aState.iterations() * FolderBytes(data)));
}
BENCHMARK(BM_BuildRecordCollection)->Unit(benchmark::kMillisecond);

// One navigation mesh record with aState.range(0) vertices, compressed or not.
Kestrel::Buffer NavMeshRecord(int64_t aVertices, bool aCompressed)
{
    const Bytes navMesh = Cat({U32(12), U32(0xA5B5C5D5), U32(0x3C), I16(-2), I16(3), I32(int32_t(aVertices)),
                               Fill(size_t(aVertices) * 12, 1), I32(int32_t(aVertices / 2)),
                               Fill(size_t(aVertices / 2) * 16, 2), I32(0), I32(0), I32(0), U32(0),
                               Fill(8 + 24, 0)});
    RecordWriter file;
    auto body = [&] {
        file.Chunk("EDID", Z("NavMeshBench"));
        file.Chunk("NVNM", navMesh);
    };
    if (aCompressed)
        file.CompressedRecord("NAVM", 0x00001234, body);
    else
        file.Record("NAVM", 0x00001234, body);
    return file.Finish();
}

void BM_ParseNavMesh(benchmark::State& aState)
{
    const Kestrel::Buffer bytes = NavMeshRecord(aState.range(0), aState.range(1) != 0);
    const Record& source = RecordAt(bytes);
    FormIdPrefixMap prefixes;
    prefixes[0] = 0;
    for (auto _ : aState)
    {
        NAVM navMesh;
        navMesh.ParseChunks(source, prefixes);
        benchmark::DoNotOptimize(navMesh.m_navMesh.m_vertices.data());
    }
    aState.SetBytesProcessed(int64_t(aState.iterations() * bytes.GetSize()));
}
BENCHMARK(BM_ParseNavMesh)->ArgsProduct({{64, 4096}, {0, 1}});
} // namespace

BENCHMARK_MAIN();
