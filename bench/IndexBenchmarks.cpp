// The record index and reading records again, at the size users have (BenchData.h).
// BM_HeaderFloor is the header floor alone (LoadFloor.h: the walk and the remap, nothing
// inflated). BM_IndexOnlyLoad times ESLoader::SetIndexOnly's load and the header floor as
// pairs, taking turns to go first after one load that brings the files into memory, and
// reports the median of the pairs' ratios ("vs_header_floor", with the lowest and highest
// pair): a median of pairs drifts less on a shared machine than a sum of times.
// BM_ReadRecords reads every record the index keeps through RecordReader, one call each,
// the uncompressed ones alone (compressed:0) or the compressed ones (compressed:1), and
// BM_EditorIds finds every editor id in one pass ("ns_per_record"). BM_OrderRecordIndex
// times the ordering of the index after the last file alone.
#include "BenchData.h"
#include "LoadFloor.h"
#include "Timing.h"

#include <es_loader/ESLoader.h>
#include <es_loader/EditorIds.h>
#include <es_loader/IndexOrder.h>
#include <es_loader/RecordReader.h>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using BenchTiming::Clock;
using BenchTiming::SecondsSince;

double Median(std::vector<double>& aValues)
{
    std::ranges::sort(aValues);
    const size_t half = aValues.size() / 2;
    return aValues.size() % 2 ? aValues[half] : (aValues[half - 1] + aValues[half]) / 2;
}

Kestrel::UniquePtr<RecordCollection> LoadIndex(const fs::path& aData, bool aStoreThread)
{
    ESLoader loader(aData);
    loader.SetIndexOnly(true);
    loader.SetStoreThread(aStoreThread);
    return loader.BuildRecordCollection();
}

void BM_HeaderFloor(benchmark::State& aState)
{
    const fs::path data = BenchData::SampleDataFor(aState);
    if (data.empty())
        return;
    LoadFloor::Totals floor;
    for (auto _ : aState)
    {
        floor = LoadFloor::Walk(data, LoadFloor::Inflater::kNone);
        benchmark::DoNotOptimize(floor.m_formIdSum);
    }
    aState.SetItemsProcessed(int64_t(aState.iterations() * floor.m_records));
    aState.SetBytesProcessed(int64_t(aState.iterations() * floor.m_bytes));
}
BENCHMARK(BM_HeaderFloor)->Unit(benchmark::kMillisecond);

// store_thread:1 as plugin_dump loads, store_thread:0 on the calling thread alone.
void BM_IndexOnlyLoad(benchmark::State& aState)
{
    const fs::path data = BenchData::SampleDataFor(aState);
    if (data.empty())
        return;
    const bool storeThread = aState.range(0) != 0;
    spdlog::set_level(spdlog::level::err);
    // The time of the load alone, not of freeing the collection.
    const auto timeLoad = [&] {
        const Clock::time_point start = Clock::now();
        auto collection = LoadIndex(data, storeThread);
        const double seconds = SecondsSince(start);
        benchmark::DoNotOptimize(collection.get());
        return std::pair{seconds, collection ? collection->m_allRecords.size() : 0};
    };
    const auto timeFloor = [&] {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(LoadFloor::Walk(data, LoadFloor::Inflater::kNone).m_formIdSum);
        return SecondsSince(start);
    };
    timeLoad();
    std::vector<double> ratios;
    double floorSeconds = 0;
    size_t records = 0;
    bool loadFirst = false;
    for (auto _ : aState)
    {
        std::pair<double, size_t> load;
        if (loadFirst)
            load = timeLoad();
        const double floor = timeFloor();
        if (!loadFirst)
            load = timeLoad();
        loadFirst = !loadFirst;
        aState.SetIterationTime(load.first);
        ratios.push_back(load.first / floor);
        floorSeconds += floor;
        records = load.second;
    }
    aState.counters["vs_header_floor"] = Median(ratios);
    aState.counters["vs_header_floor_low"] = ratios.front();
    aState.counters["vs_header_floor_high"] = ratios.back();
    aState.counters["header_floor_ms"] = floorSeconds * 1000 / double(aState.iterations());
    aState.counters["records"] = double(records);
}
// An even number of pairs, so that each goes first as often as the other.
BENCHMARK(BM_IndexOnlyLoad)
    ->ArgName("store_thread")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The ordering of the record index alone: the full set's records in the order read
// (those an override replaced left out), put in form-id order as the load does after
// its last file; counter ns_per_record. The records are copied outside the timed part.
void BM_OrderRecordIndex(benchmark::State& aState)
{
    const fs::path data = BenchData::SampleDataFor(aState);
    if (data.empty())
        return;
    std::vector<IndexedRecord> read;
    {
        const auto collection = LoadIndex(data, false);
        for (const auto& [formId, record] : collection->m_allRecords)
            read.push_back(record);
    }
    std::ranges::sort(read, {}, &IndexedRecord::m_definition);
    std::vector<IndexedRecord> records(read.size());
    double seconds = 0;
    for (auto _ : aState)
    {
        std::ranges::copy(read, records.begin());
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(OrderByFormId(records.data(), records.size(), Kestrel::Allocator::GetDefault()));
        const double took = SecondsSince(start);
        seconds += took;
        aState.SetIterationTime(took);
    }
    aState.counters["records"] = double(read.size());
    aState.counters["ns_per_record"] = seconds * 1e9 / double(aState.iterations() * read.size());
}
BENCHMARK(BM_OrderRecordIndex)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadRecords(benchmark::State& aState)
{
    const fs::path data = BenchData::SampleDataFor(aState);
    if (data.empty())
        return;
    const bool compressed = aState.range(0) != 0;
    const auto collection = LoadIndex(data, true);
    std::vector<uint32_t> formIds;
    for (const auto& [formId, record] : collection->m_allRecords)
    {
        if (bool(record.m_flags & Record::kCompressed) == compressed)
            formIds.push_back(formId);
    }
    RecordReader reader(*collection);
    RecordContents contents;
    size_t chunks = 0;
    for (auto _ : aState)
    {
        for (const uint32_t formId : formIds)
        {
            reader.Read(formId, contents);
            chunks += contents.GetChunks().size();
        }
    }
    benchmark::DoNotOptimize(chunks);
    aState.counters["records"] = double(formIds.size());
    aState.counters["ns_per_record"] = benchmark::Counter(double(formIds.size()) * double(aState.iterations()),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadRecords)->ArgName("compressed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EditorIds(benchmark::State& aState)
{
    const fs::path data = BenchData::SampleDataFor(aState);
    if (data.empty())
        return;
    const auto collection = LoadIndex(data, true);
    RecordReader reader(*collection);
    size_t found = 0;
    for (auto _ : aState)
    {
        const EditorIdIndex editorIds(reader);
        found = editorIds.GetSize();
        benchmark::DoNotOptimize(editorIds.Find("Tamriel"));
    }
    aState.counters["editor_ids"] = double(found);
    aState.counters["ns_per_record"] =
        benchmark::Counter(double(collection->m_allRecords.size()) * double(aState.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EditorIds)->Unit(benchmark::kMillisecond);
} // namespace
