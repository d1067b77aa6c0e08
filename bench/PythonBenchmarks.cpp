// The Python module against the library it is made of, in one process with an embedded
// interpreter, on the data of BenchData.h (the master set). BM_PythonLoad times
// kestrel.load and ESLoader::BuildRecordCollection one after the other in every
// iteration, each with the same store-thread setting, and reports the ratio of the two
// ("vs_cpp"): a ratio taken side by side drifts less than absolute times on a shared
// machine. Each collection is freed outside the timed part; the benchmark's time is the
// Python load's. BM_PythonReadRefFields
// reads three fields of every placed reference of one load from Python ("ns_per_ref");
// BM_PythonReadChunks reads every uncompressed record's chunks again ("us_per_record");
// BM_PythonEditorIds takes every editor id from loaded.editor_ids on its first use.
#include "BenchData.h"
#include "Timing.h"

#include <es_loader/ESLoader.h>
#include <es_loader/RecordCollection.h>

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
namespace py = pybind11;

namespace
{
using BenchTiming::Clock;
using BenchTiming::SecondsSince;

// What a script does with every placed reference: the record, its id, its base, its marker.
constexpr const char* kReadRefFields = R"(
def read_ref_fields(loaded):
    count = 0
    for ref in loaded.object_refs.values():
        ref.form_id
        ref.basic_object.base_id
        ref.marker_data.is_marker
        count += 1
    return count
)";

// The records of a load from C++, its time added to aSeconds.
size_t LoadFromCpp(const fs::path& aData, bool aStoreThread, double& aSeconds)
{
    const Clock::time_point start = Clock::now();
    ESLoader loader(aData);
    loader.SetStoreThread(aStoreThread);
    const auto collection = loader.BuildRecordCollection();
    aSeconds += SecondsSince(start);
    return collection ? collection->m_allRecords.size() : 0;
}

// The same from Python.
size_t LoadFromPython(const py::object& aLoad, const fs::path& aData, bool aStoreThread, double& aSeconds)
{
    const Clock::time_point start = Clock::now();
    const py::object loaded = aLoad(aData.string(), py::arg("threads") = aStoreThread);
    aSeconds += SecondsSince(start);
    return py::len(loaded.attr("records"));
}

// store_thread:1 loads as plugin_dump does and kestrel.load does by default. The two
// loads take turns to go first, after one load that brings the files into memory.
void BM_PythonLoad(benchmark::State& aState)
{
    const fs::path data = BenchData::SampleDataFor(aState);
    if (data.empty())
        return;
    const bool storeThread = aState.range(0) != 0;
    spdlog::set_level(spdlog::level::err);
    const py::object load = py::module_::import("kestrel").attr("load");
    double unused = 0;
    LoadFromCpp(data, storeThread, unused);
    double pythonSeconds = 0;
    double cppSeconds = 0;
    size_t records = 0;
    bool pythonFirst = false;
    for (auto _ : aState)
    {
        const double pythonBefore = pythonSeconds;
        size_t fromPython = 0;
        if (pythonFirst)
            fromPython = LoadFromPython(load, data, storeThread, pythonSeconds);
        records = LoadFromCpp(data, storeThread, cppSeconds);
        if (!pythonFirst)
            fromPython = LoadFromPython(load, data, storeThread, pythonSeconds);
        pythonFirst = !pythonFirst;
        aState.SetIterationTime(pythonSeconds - pythonBefore);
        if (fromPython != records)
        {
            aState.SkipWithError("the two loads hold different numbers of records");
            return;
        }
    }
    aState.counters["vs_cpp"] = pythonSeconds / cppSeconds;
    aState.counters["cpp_ms"] = cppSeconds * 1000 / double(aState.iterations());
    aState.counters["records"] = double(records);
}
// An even number of iterations, so that each load goes first as often as the other.
BENCHMARK(BM_PythonLoad)
    ->ArgName("store_thread")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_PythonReadRefFields(benchmark::State& aState)
{
    const fs::path data = BenchData::SampleDataFor(aState);
    if (data.empty())
        return;
    py::dict scope;
    py::exec(kReadRefFields, scope);
    const py::object read = scope["read_ref_fields"];
    const py::object loaded = py::module_::import("kestrel").attr("load")(data.string());
    double seconds = 0;
    size_t refs = 0;
    for (auto _ : aState)
    {
        const Clock::time_point start = Clock::now();
        refs = read(loaded).cast<size_t>();
        const double took = SecondsSince(start);
        seconds += took;
        aState.SetIterationTime(took);
    }
    aState.counters["ns_per_ref"] = seconds * 1e9 / double(refs * aState.iterations());
    aState.counters["refs"] = double(refs);
}
BENCHMARK(BM_PythonReadRefFields)->Unit(benchmark::kMillisecond)->UseManualTime();
// Every uncompressed record's chunks read again from its file, from Python, one call
// each, on a load of the index alone ("us_per_record").
constexpr const char* kReadChunks = R"(
def uncompressed(loaded):
    return [header for header in loaded.records.values() if not header.flags & 0x40000]

def read_chunks(headers):
    count = 0
    for header in headers:
        count += len(header.chunks())
    return count
)";

void BM_PythonReadChunks(benchmark::State& aState)
{
    const fs::path data = BenchData::SampleDataFor(aState);
    if (data.empty())
        return;
    py::dict scope;
    py::exec(kReadChunks, scope);
    const py::object loaded = py::module_::import("kestrel").attr("load")(data.string(), py::arg("decode") = false);
    const py::object headers = scope["uncompressed"](loaded);
    const size_t records = py::len(headers);
    double seconds = 0;
    for (auto _ : aState)
    {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(scope["read_chunks"](headers).cast<size_t>());
        const double took = SecondsSince(start);
        seconds += took;
        aState.SetIterationTime(took);
    }
    aState.counters["us_per_record"] = seconds * 1e6 / double(records * aState.iterations());
    aState.counters["records"] = double(records);
}
BENCHMARK(BM_PythonReadChunks)->Unit(benchmark::kMillisecond)->UseManualTime();

// loaded.editor_ids on its first use (every editor id read from the files) and every
// editor id taken from it, on a fresh load of the index alone each time.
void BM_PythonEditorIds(benchmark::State& aState)
{
    const fs::path data = BenchData::SampleDataFor(aState);
    if (data.empty())
        return;
    const py::object load = py::module_::import("kestrel").attr("load");
    size_t editorIds = 0;
    for (auto _ : aState)
    {
        const py::object loaded = load(data.string(), py::arg("decode") = false);
        const Clock::time_point start = Clock::now();
        const py::object mapping = loaded.attr("editor_ids");
        editorIds = py::len(mapping.attr("items")());
        benchmark::DoNotOptimize(mapping.attr("get")("Tamriel"));
        aState.SetIterationTime(SecondsSince(start));
    }
    aState.counters["editor_ids"] = double(editorIds);
}
BENCHMARK(BM_PythonEditorIds)->Unit(benchmark::kMillisecond)->UseManualTime();
} // namespace

// The interpreter lives as long as the program, and finds the module where it was built.
int main(int aArgc, char** aArgv)
{
    const py::scoped_interpreter interpreter;
    py::module_::import("sys").attr("path").attr("insert")(0, KESTREL_PYTHON_MODULE_DIR);
    benchmark::Initialize(&aArgc, aArgv);
    if (benchmark::ReportUnrecognizedArguments(aArgc, aArgv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
