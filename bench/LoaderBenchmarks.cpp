// Loader throughput at the size users have. The whole-load benchmarks run on the
// master set that make_sample_data writes (--master-set; the percentage of the full
// size from KESTREL_BENCH_MASTER_SET, default 5; 100 is about 350 MB and 1.2 million
// records) into a temporary folder, or on the data directory KESTREL_BENCH_DATA
// names. Each times the floors of the same files (LoadFloor.h) in every iteration
// and reports its own time as a ratio to them, "vs_floor" (zlib) and "vs_fast_floor"
// (libdeflate): absolute times on shared machines drift between runs, a ratio taken
// side by side much less. BM_PluginDumpJson takes its ratio to a --counts process
// instead ("vs_counts").
#include "BenchData.h"
#include "CollectionFootprint.h"
#include "LoadFloor.h"
#include "Timing.h"

#include <es_loader/BucketHints.h>
#include <es_loader/Cleaning.h>
#include <es_loader/ESLoader.h>
#include <es_loader/RecordCollection.h>
#include <es_loader/WorldRecords.h>

#include <plugin_writer/PluginWriter.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/RegionAllocator.h>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;
using namespace PluginWriting;

namespace
{
using BenchData::SampleDataFor;
using BenchTiming::Clock;
using BenchTiming::SecondsSince;

double CpuSecondsSince(std::clock_t aStart)
{
    return double(std::clock() - aStart) / CLOCKS_PER_SEC;
}

// Times aLoad and the two floors of the same files, one after the other in every
// iteration; the benchmark's time is aLoad's. On a machine shared with other work
// the wall-clock ratio "vs_floor" varies more than "vs_floor_cpu", the ratio of the
// processor time this process used (which leaves out a child process's). A load that
// marks aState skipped ends the run there.
void RunBesideTheFloor(benchmark::State& aState, const std::function<size_t(const fs::path&)>& aLoad)
{
    const fs::path data = SampleDataFor(aState);
    if (data.empty())
        return;
    spdlog::set_level(spdlog::level::err);
    double loadSeconds = 0;
    double floorSeconds = 0;
    double fastFloorSeconds = 0;
    double loadCpuSeconds = 0;
    double floorCpuSeconds = 0;
    LoadFloor::Totals floor;
    size_t records = 0;
    for (auto _ : aState)
    {
        const Clock::time_point floorStart = Clock::now();
        const std::clock_t floorCpuStart = std::clock();
        floor = LoadFloor::Walk(data);
        floorCpuSeconds += CpuSecondsSince(floorCpuStart);
        floorSeconds += SecondsSince(floorStart);
        benchmark::DoNotOptimize(floor.m_formIdSum);

        const Clock::time_point fastFloorStart = Clock::now();
        benchmark::DoNotOptimize(LoadFloor::Walk(data, LoadFloor::Inflater::kLibdeflate).m_formIdSum);
        fastFloorSeconds += SecondsSince(fastFloorStart);

        const Clock::time_point loadStart = Clock::now();
        const std::clock_t loadCpuStart = std::clock();
        records = aLoad(data);
        if (aState.error_occurred())
            break;
        loadCpuSeconds += CpuSecondsSince(loadCpuStart);
        const double seconds = SecondsSince(loadStart);
        loadSeconds += seconds;
        aState.SetIterationTime(seconds);
    }
    if (aState.error_occurred())
        return;
    aState.counters["vs_floor"] = loadSeconds / floorSeconds;
    aState.counters["vs_fast_floor"] = loadSeconds / fastFloorSeconds;
    if (loadCpuSeconds > 0.01 * floorCpuSeconds)
        aState.counters["vs_floor_cpu"] = loadCpuSeconds / floorCpuSeconds;
    aState.counters["floor_ms"] = floorSeconds * 1000 / double(aState.iterations());
    aState.counters["fast_floor_ms"] = fastFloorSeconds * 1000 / double(aState.iterations());
    aState.counters["records"] = double(records);
    aState.counters["files"] = double(floor.m_files);
    aState.SetItemsProcessed(int64_t(aState.iterations() * floor.m_records));
    aState.SetBytesProcessed(int64_t(aState.iterations() * floor.m_bytes));
}

// A floor alone: its own speed, and what it walked.
void RunFloor(benchmark::State& aState, LoadFloor::Inflater aInflater)
{
    const fs::path data = SampleDataFor(aState);
    if (data.empty())
        return;
    LoadFloor::Totals floor;
    for (auto _ : aState)
    {
        floor = LoadFloor::Walk(data, aInflater);
        benchmark::DoNotOptimize(floor.m_formIdSum);
    }
    aState.counters["inflated_MB"] = double(floor.m_inflatedBytes) / 1e6;
    aState.counters["chunks"] = double(floor.m_chunks);
    aState.SetItemsProcessed(int64_t(aState.iterations() * floor.m_records));
    aState.SetBytesProcessed(int64_t(aState.iterations() * floor.m_bytes));
}

void BM_LoadFloor(benchmark::State& aState)
{
    RunFloor(aState, LoadFloor::Inflater::kZlib);
}
BENCHMARK(BM_LoadFloor)->Unit(benchmark::kMillisecond);

// The same walk with libdeflate.
void BM_FastLoadFloor(benchmark::State& aState)
{
    RunFloor(aState, LoadFloor::Inflater::kLibdeflate);
}
BENCHMARK(BM_FastLoadFloor)->Unit(benchmark::kMillisecond);

// store_thread:1 is the load with SetStoreThread(true), its map stores on a second
// thread, as plugin_dump runs it; store_thread:0 is the default, the whole load on
// the calling thread.
void BM_BuildRecordCollection(benchmark::State& aState)
{
    const bool storeThread = aState.range(0) != 0;
    RunBesideTheFloor(aState, [storeThread](const fs::path& aData) {
        ESLoader loader(aData);
        loader.SetStoreThread(storeThread);
        const auto collection = loader.BuildRecordCollection();
        benchmark::DoNotOptimize(collection.get());
        return collection ? collection->m_allRecords.size() : 0;
    });
}
BENCHMARK(BM_BuildRecordCollection)
    ->ArgName("store_thread")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The load on the calling thread with a record observer: observer:0 sets none (the
// default load, as BM_BuildRecordCollection/store_thread:0), observer:1 one that only
// counts the records, observer:2 one that also inflates every payload, as plugin_dump
// --overrides does before it hashes them. "observed" is the number of calls.
void BM_ObservedLoad(benchmark::State& aState)
{
    const int64_t mode = aState.range(0);
    size_t observed = 0;
    RunBesideTheFloor(aState, [mode, &observed](const fs::path& aData) {
        ESLoader loader(aData);
        observed = 0;
        if (mode == 1)
            loader.SetRecordObserver([&observed](const ObservedRecord&) { ++observed; });
        if (mode == 2)
        {
            loader.SetRecordObserver([&observed](const ObservedRecord& aRecord) {
                const Kestrel::Buffer payload = aRecord.m_source.ReadPayload();
                benchmark::DoNotOptimize(payload.GetData());
                ++observed;
            });
        }
        const auto collection = loader.BuildRecordCollection();
        benchmark::DoNotOptimize(collection.get());
        return collection ? collection->m_allRecords.size() : 0;
    });
    aState.counters["observed"] = double(observed);
}
BENCHMARK(BM_ObservedLoad)->ArgName("observer")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

struct LoadTimes
{
    double m_seconds = 0;
    double m_cpuSeconds = 0;
};

// Times aTimeA(aData) and aTimeB(aData) side by side: every iteration is one pair, the
// two taking turns to go first, after one run of aTimeB that brings the files into
// memory. The benchmark's time is A's. "vs_<aName>" is the median over the pairs of A's
// time over B's, with the lowest and highest pair beside it ("_low", "_high"): a median
// of pairs stands still where a sum of times moves with one slow load. "vs_<aName>_cpu"
// is the same median of the processor time this process used (all its threads), and
// "<aName>_ms" B's mean time.
void RunInPairs(benchmark::State& aState, const std::string& aName,
                const std::function<LoadTimes(const fs::path&)>& aTimeA,
                const std::function<LoadTimes(const fs::path&)>& aTimeB)
{
    const fs::path data = SampleDataFor(aState);
    if (data.empty())
        return;
    spdlog::set_level(spdlog::level::err);
    aTimeB(data);
    std::vector<double> ratios;
    std::vector<double> cpuRatios;
    double secondsB = 0;
    bool firstA = false;
    for (auto _ : aState)
    {
        LoadTimes a;
        if (firstA)
            a = aTimeA(data);
        const LoadTimes b = aTimeB(data);
        if (!firstA)
            a = aTimeA(data);
        firstA = !firstA;
        aState.SetIterationTime(a.m_seconds);
        ratios.push_back(a.m_seconds / b.m_seconds);
        cpuRatios.push_back(a.m_cpuSeconds / b.m_cpuSeconds);
        secondsB += b.m_seconds;
    }
    const auto median = [](std::vector<double>& aValues) {
        std::ranges::sort(aValues);
        const size_t half = aValues.size() / 2;
        return aValues.size() % 2 ? aValues[half] : (aValues[half - 1] + aValues[half]) / 2;
    };
    aState.counters["vs_" + aName] = median(ratios);
    aState.counters["vs_" + aName + "_low"] = ratios.front();
    aState.counters["vs_" + aName + "_high"] = ratios.back();
    aState.counters["vs_" + aName + "_cpu"] = median(cpuRatios);
    aState.counters[aName + "_ms"] = secondsB * 1000 / double(aState.iterations());
}

// BuildRecordCollection alone (not freeing the collection), with the store thread on as
// plugin_dump runs it, after aPrepare(loader); then aFinish(loader, collection), timed with it.
LoadTimes TimeLoad(const fs::path& aData, const std::function<void(ESLoader&)>& aPrepare,
                   const std::function<void(ESLoader&, const RecordCollection&)>& aFinish = {})
{
    ESLoader loader(aData);
    loader.SetStoreThread(true);
    aPrepare(loader);
    const Clock::time_point start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    const auto collection = loader.BuildRecordCollection();
    if (aFinish && collection)
        aFinish(loader, *collection);
    LoadTimes times{SecondsSince(start), CpuSecondsSince(cpuStart)};
    benchmark::DoNotOptimize(collection.get());
    return times;
}

// The load with its manifest and the load without, side by side (RunInPairs):
// "vs_without" is the manifest's whole cost.
void BM_ManifestLoad(benchmark::State& aState)
{
    const auto load = [](bool aManifest) {
        return [aManifest](const fs::path& aData) {
            return TimeLoad(
                aData, [aManifest](ESLoader& aLoader) { aLoader.SetManifest(aManifest); },
                [](ESLoader& aLoader, const RecordCollection&) {
                    benchmark::DoNotOptimize(aLoader.GetManifest().m_files.data());
                });
        };
    };
    RunInPairs(aState, "without", load(true), load(false));
}
// An even number of pairs, so that each load goes first as often as the other.
BENCHMARK(BM_ManifestLoad)->Iterations(10)->Unit(benchmark::kMillisecond)->UseManualTime();

// The cleaning pass as plugin_dump --cleaning runs it (the scan as the record observer,
// the manifest for the CRC-32s, then Finish) beside the plain load of --counts, side by
// side (RunInPairs): "vs_load" is the cleaning's whole cost. "itm" counts what it found.
void BM_CleaningLoad(benchmark::State& aState)
{
    size_t itm = 0;
    const auto cleaning = [&itm](const fs::path& aData) {
        CleaningScan scan;
        return TimeLoad(
            aData,
            [&scan](ESLoader& aLoader) {
                aLoader.SetRecordObserver([&scan](const ObservedRecord& aRecord) { scan.Observe(aRecord); });
                aLoader.SetManifest(true);
            },
            [&scan, &itm](ESLoader& aLoader, const RecordCollection& aCollection) {
                itm = 0;
                RecordReader reader(aCollection);
                for (const FileCleaning& file :
                     scan.Finish(aLoader.GetLoadOrder(), aLoader.GetManifest(), reader).m_files)
                    itm += file.m_itm;
            });
    };
    const auto load = [](const fs::path& aData) { return TimeLoad(aData, [](ESLoader&) {}); };
    RunInPairs(aState, "load", cleaning, load);
    aState.counters["itm"] = double(itm);
}
BENCHMARK(BM_CleaningLoad)->Iterations(20)->Unit(benchmark::kMillisecond)->UseManualTime();

// Serves blocks from the default allocator and counts the bytes asked for that are
// still live, and the most that were live at once. Unlike the tests' counting
// allocator, which keeps every call, it stays quick over millions of blocks.
class LiveBytesAllocator final : public Kestrel::Allocator
{
public:
    void* Allocate(size_t aSize) override
    {
        void* block = GetDefault()->Allocate(aSize);
        if (!block)
            return nullptr;
        m_sizes[block] = aSize;
        m_live += aSize;
        m_peak = std::max(m_peak, m_live);
        return block;
    }
    void Free(void* aBlock) override
    {
        const auto found = m_sizes.find(aBlock);
        if (found == m_sizes.end())
            return;
        m_live -= found->second;
        m_sizes.erase(found);
        GetDefault()->Free(aBlock);
    }
    size_t Size(void* aBlock) override { return GetDefault()->Size(aBlock); }

    size_t GetLive() const noexcept { return m_live; }
    size_t GetPeak() const noexcept { return m_peak; }

private:
    std::unordered_map<void*, size_t> m_sizes;
    size_t m_live = 0;
    size_t m_peak = 0;
};

// How far the load carved its record region ("region_MB"), read off any record that
// holds an array; 0 when none does.
double RegionMegabytes(const RecordCollection& aCollection)
{
    for (const auto& [id, mesh] : aCollection.m_navMeshes)
    {
        if (mesh.m_navMesh.m_vertices.empty())
            continue;
        const auto* region =
            dynamic_cast<const Kestrel::RegionAllocator*>(mesh.m_navMesh.m_vertices.get_allocator().GetAllocator());
        return region ? double(region->GetUsedBytes()) / 1e6 : 0;
    }
    return 0;
}

// Where a load's memory goes, on the data of the whole-load benchmarks. First a load as
// users get it (the store thread on): how much of its region the records' strings and
// arrays took ("region_MB"; the store thread makes the maps' tables outside it), and
// on Linux the memory resident once it is done, anonymous ("anon_MB") and the files'
// pages ("file_MB"), and the most at once ("peak_rss_MB", the benchmark's own start-up
// and data check included). Then the heap the final collection holds ("collection_MB")
// and the most the load held at once ("peak_heap_MB"), the files aside (they are
// mapped, not allocated), counted with an allocator of the benchmark's own, with the
// largest file beside them. Last, where the region goes (CollectionFootprint.h): every
// map's table ("table_MB_all" for the record index, "table_MB_REFR", ...) and each
// type's strings and arrays ("records_MB_NAVM", ...).
void BM_CollectionMemory(benchmark::State& aState)
{
    const fs::path data = SampleDataFor(aState);
    if (data.empty())
        return;
    spdlog::set_level(spdlog::level::err);
    uintmax_t largestFile = 0;
    for (const auto& entry : fs::directory_iterator(data))
        largestFile = std::max(largestFile, entry.is_regular_file() ? entry.file_size() : 0);
    // First, so that no load before it has left memory behind.
    {
        const bool peakReset = CollectionFootprint::ResetPeak();
        ESLoader loader(data);
        loader.SetStoreThread(true);
        const auto collection = loader.BuildRecordCollection();
        if (collection)
            aState.counters["region_MB"] = RegionMegabytes(*collection);
        const CollectionFootprint::Resident resident = CollectionFootprint::ReadResident();
        aState.counters["anon_MB"] = double(resident.m_anonymousBytes) / 1e6;
        aState.counters["file_MB"] = double(resident.m_fileBytes) / 1e6;
        if (peakReset)
            aState.counters["peak_rss_MB"] = double(resident.m_peakBytes) / 1e6;
    }
    for (auto _ : aState)
    {
        LiveBytesAllocator counting;
        Kestrel::ScopedAllocator scope(counting);
        ESLoader loader(data);
        auto collection = loader.BuildRecordCollection();
        aState.counters["collection_MB"] = double(counting.GetLive()) / 1e6;
        aState.counters["peak_heap_MB"] = double(counting.GetPeak()) / 1e6;
        collection.reset();
    }
    const CollectionFootprint::Totals footprint = CollectionFootprint::Measure(data);
    for (const CollectionFootprint::Part& part : footprint.m_parts)
    {
        aState.counters["table_MB_" + part.m_name] = double(part.m_tableBytes) / 1e6;
        if (part.m_name != "all")
            aState.counters["records_MB_" + part.m_name] = double(part.m_recordBytes) / 1e6;
    }
    aState.counters["other_MB"] = double(footprint.m_otherBytes) / 1e6;
    aState.counters["largest_file_MB"] = double(largestFile) / 1e6;
}
BENCHMARK(BM_CollectionMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The folder for the programs' output, or an empty path once aState is marked skipped.
fs::path OutputFolder(benchmark::State& aState)
{
    const fs::path folder = fs::temp_directory_path() / "kestrel-bench";
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error)
        return folder;
    aState.SkipWithError(("cannot create " + folder.string() + ": " + error.message()).c_str());
    return fs::path();
}

// Runs plugin_dump on aData with aMode ("--counts" or "--json"), its output to
// aOutput, and gives the records it counted ("all" in its counts, which come before
// any list). A command that fails, or counts nothing, marks aState skipped and gives 0.
size_t RunPluginDump(benchmark::State& aState, const fs::path& aData, const char* aMode, const fs::path& aOutput)
{
    const std::string command = std::string("\"") + KESTREL_PLUGIN_DUMP + "\" --data \"" + aData.string() + "\" " +
                                aMode + " > \"" + aOutput.string() + "\"";
    if (const int status = std::system(command.c_str()); status != 0)
    {
        aState.SkipWithError(("plugin_dump exited with status " + std::to_string(status)).c_str());
        return 0;
    }
    // The counts are near the start: the document itself may be a gigabyte.
    constexpr std::string_view kAll = "\"all\":";
    constexpr size_t kPiece = size_t(64) << 10;
    constexpr size_t kMostRead = size_t(16) << 20;
    std::ifstream output(aOutput, std::ios::binary);
    std::string text;
    size_t at = std::string::npos;
    while (at == std::string::npos && output && text.size() < kMostRead)
    {
        const size_t size = text.size();
        text.resize(size + kPiece);
        output.read(text.data() + size, std::streamsize(kPiece));
        text.resize(size + size_t(output.gcount()));
        at = text.find(kAll);
    }
    const size_t records =
        at == std::string::npos ? size_t(0) : size_t(std::strtoull(text.c_str() + at + kAll.size(), nullptr, 10));
    if (records == 0)
        aState.SkipWithError(("plugin_dump counted no records in " + aOutput.string()).c_str());
    return records;
}

// The whole program a user runs, in a process of its own: start-up, the load into
// fresh memory, the counts written and the collection released.
void BM_PluginDumpCounts(benchmark::State& aState)
{
    const fs::path folder = OutputFolder(aState);
    if (folder.empty())
        return;
    const fs::path output = folder / "counts.json";
    RunBesideTheFloor(
        aState, [&aState, &output](const fs::path& aData) { return RunPluginDump(aState, aData, "--counts", output); });
}
BENCHMARK(BM_PluginDumpCounts)->Unit(benchmark::kMillisecond)->UseManualTime();

// The whole document (--json) to a file, beside a --counts process run just before it
// in every iteration: the time is --json's, "vs_counts" the ratio of the two wall
// times (what the document costs over the load alone, taken side by side as the
// floors are), "document_MB" its size. The file is removed at the end.
void BM_PluginDumpJson(benchmark::State& aState)
{
    const fs::path data = SampleDataFor(aState);
    const fs::path folder = data.empty() ? fs::path() : OutputFolder(aState);
    if (folder.empty())
        return;
    spdlog::set_level(spdlog::level::err);
    const fs::path counts = folder / "counts.json";
    const fs::path document = folder / "dump.json";
    double countsSeconds = 0;
    double jsonSeconds = 0;
    size_t records = 0;
    for (auto _ : aState)
    {
        const Clock::time_point countsStart = Clock::now();
        if (RunPluginDump(aState, data, "--counts", counts) == 0)
            break;
        countsSeconds += SecondsSince(countsStart);

        const Clock::time_point jsonStart = Clock::now();
        records = RunPluginDump(aState, data, "--json", document);
        if (records == 0)
            break;
        const double seconds = SecondsSince(jsonStart);
        jsonSeconds += seconds;
        aState.SetIterationTime(seconds);
    }
    std::error_code error;
    if (!aState.error_occurred())
    {
        aState.counters["vs_counts"] = jsonSeconds / countsSeconds;
        aState.counters["counts_ms"] = countsSeconds * 1000 / double(aState.iterations());
        aState.counters["document_MB"] = double(fs::file_size(document, error)) / 1e6;
        aState.counters["records"] = double(records);
    }
    fs::remove(document, error);
}
BENCHMARK(BM_PluginDumpJson)->Unit(benchmark::kMillisecond)->UseManualTime();

// One navigation mesh record with aState.range(0) vertices, compressed or not.
Kestrel::Buffer NavMeshRecord(int64_t aVertices, bool aCompressed)
{
    const Bytes navMesh = Cat({U32(12), U32(0xA5B5C5D5), U32(0x3C), I16(-2), I16(3), I32(int32_t(aVertices)),
                               Fill(size_t(aVertices) * 12, 1), I32(int32_t(aVertices / 2)),
                               Fill(size_t(aVertices / 2) * 16, 2), I32(0), I32(0), I32(0), U32(0), Fill(8 + 24, 0)});
    PluginWriter file;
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
    // The writer wrote exactly one whole record, header and payload.
    if (bytes.GetSize() < kRecordHeaderSize)
    {
        aState.SkipWithError("no record written");
        return;
    }
    const Record& source = *reinterpret_cast<const Record*>(bytes.GetData());
    FormIdPrefixMap prefixes;
    prefixes[0] = 0;
    for (auto _ : aState)
    {
        NAVM navMesh;
        navMesh.ParseChunks(SourceRecord::InPlace(source), prefixes);
        benchmark::DoNotOptimize(navMesh.m_navMesh.m_vertices.data());
    }
    aState.SetBytesProcessed(int64_t(aState.iterations() * bytes.GetSize()));
}
BENCHMARK(BM_ParseNavMesh)->ArgsProduct({{64, 4096}, {0, 1}});

// What fetching buckets ahead buys a map's stores: the full master set's 1,190,904
// distinct ids (five masters each numbering from 0x800), as a decoded map of that size
// receives them, stored into a Kestrel::Map sized for them (2^21 buckets, 84 MB; the
// record index was such a map before it became an array), with the bucket of the record
// eight ahead fetched before each store (fetch_ahead:1) or not. The map is made outside
// the timed part; counter ns_per_store.
void BM_StoreRecordIndex(benchmark::State& aState)
{
    constexpr uint32_t kMasters = 5;
    constexpr uint32_t kPerMaster = 1190904 / kMasters;
    constexpr size_t kAhead = 8;
    std::vector<uint32_t> ids;
    ids.reserve(size_t(kMasters) * kPerMaster);
    for (uint32_t master = 0; master < kMasters; ++master)
        for (uint32_t i = 0; i < kPerMaster; ++i)
            ids.push_back((master << 24) | (0x800 + i));
    const bool fetchAhead = aState.range(0) != 0;
    double seconds = 0;
    for (auto _ : aState)
    {
        Kestrel::Map<uint32_t, Record> index;
        ReserveRecords(index, ids.size());
        BucketHints hints;
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < ids.size(); ++i)
        {
            if (fetchAhead && i + kAhead < ids.size())
                hints.Prefetch(index, ids[i + kAhead]);
            hints.Learn(index, PutRecord(index, Record{.m_formId = ids[i]}));
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds += took.count();
        aState.SetIterationTime(took.count());
        benchmark::DoNotOptimize(index.size());
    }
    aState.counters["ns_per_store"] = seconds * 1e9 / double(aState.iterations() * ids.size());
}
BENCHMARK(BM_StoreRecordIndex)->ArgName("fetch_ahead")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
