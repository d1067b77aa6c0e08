// A heavily modded game's load order: one master, a few hundred plugins and
// thousands of light files, in a data directory of thousands of entries. The load
// is timed beside its floor, reading those same files whole and nothing else, in
// the same run; the ratio counter is load time over floor time.
#include <es_loader/ESLoader.h>

#include <plugin_writer/PluginWriter.h>

#include <Kestrel/Buffer.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace PluginWriting;

namespace
{
constexpr int kPlugins = 200;
constexpr int kLightFiles = 3000;
// Archives, readme files and the like that share the directory with the plugins.
constexpr int kOtherEntries = 4000;
constexpr int kRecordsPerFile = 8;
constexpr const char* kMaster = "Heavy.esm";

// File 0 is the master; every other file is a small plugin of it with a few records
// of its own and one overriding the master's.
Kestrel::Buffer PluginBytes(int aFile)
{
    const bool isMaster = aFile == 0;
    PluginWriter file;
    file.Record("TES4", 0, [&] {
        file.Chunk("HEDR", Cat({F32(1.7f), U32(kRecordsPerFile), U32(0x800)}));
        if (isMaster)
            return;
        file.Chunk("MAST", Z(kMaster));
        file.Chunk("DATA", U64(0));
    });
    // The file's own records carry the index after its masters.
    const uint32_t ownPrefix = isMaster ? 0 : 0x01000000;
    file.Group([&] {
        for (int i = 0; i < kRecordsPerFile; ++i)
        {
            const uint32_t own = ownPrefix + 0x800 + uint32_t(i);
            if (i % 2)
                file.Record("CONT", own, [&] {
                    file.Chunk("EDID", Z("Chest" + std::to_string(aFile) + "_" + std::to_string(i)));
                    file.Chunk("CNTO", Cat({U32(0x00000F), U32(5)}));
                    file.Chunk("CNTO", Cat({U32(ownPrefix + 0x801), U32(1)}));
                });
            else
                file.Record("NPC_", own, [&] {
                    file.Chunk("EDID", Z("Actor" + std::to_string(aFile) + "_" + std::to_string(i)));
                    file.Chunk("ACBS", Fill(24, 1));
                    file.Chunk("DOFT", U32(ownPrefix + 0x801));
                });
        }
        file.Record("STAT", 0x00000D62, [&] { file.Chunk("EDID", Z("Overridden")); });
    });
    return file.Finish();
}

void Write(const fs::path& aPath, const uint8_t* aBytes, size_t aSize)
{
    std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(aBytes), std::streamsize(aSize));
}

// The data directory, written once per run and removed at its end.
class HeavyList
{
public:
    HeavyList() : m_scratch("kestrel-heavy-list"), m_directory(m_scratch.Path())
    {
        std::string loadOrder = std::string(kMaster) + "\n";
        m_files.push_back(m_directory / kMaster);
        for (int i = 0; i < kPlugins + kLightFiles; ++i)
        {
            const std::string name = "Mod" + std::to_string(i) + (i < kPlugins ? ".esp" : ".esl");
            loadOrder += name + "\n";
            m_files.push_back(m_directory / name);
        }
        for (size_t i = 0; i < m_files.size(); ++i)
        {
            const Kestrel::Buffer bytes = PluginBytes(int(i));
            Write(m_files[i], bytes.GetData(), bytes.GetSize());
        }
        for (int i = 0; i < kOtherEntries; ++i)
            Write(m_directory / ("Archive" + std::to_string(i) + ".bsa"), nullptr, 0);
        Write(m_directory / "loadorder.txt", reinterpret_cast<const uint8_t*>(loadOrder.data()), loadOrder.size());
    }
    const fs::path& Directory() const noexcept { return m_directory; }
    const std::vector<fs::path>& Files() const noexcept { return m_files; }

private:
    Kestrel::Testing::TempDirectory m_scratch;
    fs::path m_directory;
    std::vector<fs::path> m_files;
};

// The floor: every listed file read whole into a buffer, as the loader reads it.
uint64_t ReadFiles(const std::vector<fs::path>& aFiles)
{
    uint64_t bytes = 0;
    for (const fs::path& path : aFiles)
    {
        const uintmax_t size = fs::file_size(path);
        Kestrel::Buffer buffer{static_cast<size_t>(size)};
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(buffer.GetWriteData()), std::streamsize(size));
        benchmark::DoNotOptimize(buffer.GetData());
        bytes += uint64_t(in.gcount());
    }
    return bytes;
}

void BM_HeavyListLoad(benchmark::State& aState)
{
    static const HeavyList s_list;
    spdlog::set_level(spdlog::level::err);
    using Clock = std::chrono::steady_clock;
    Clock::duration load{};
    Clock::duration floor{};
    size_t records = 0;
    uint64_t bytes = 0;
    for (auto _ : aState)
    {
        const auto start = Clock::now();
        ESLoader loader(s_list.Directory());
        loader.SetStoreThread(aState.range(0) != 0);
        auto collection = loader.BuildRecordCollection();
        const auto loaded = Clock::now();
        bytes = ReadFiles(s_list.Files());
        const auto read = Clock::now();

        records = collection ? collection->m_allRecords.size() : 0;
        load += loaded - start;
        floor += read - loaded;
        aState.SetIterationTime(std::chrono::duration<double>(loaded - start).count());
    }
    const auto perIteration = [&](Clock::duration aTotal) {
        return std::chrono::duration<double, std::milli>(aTotal).count() / double(aState.iterations());
    };
    aState.counters["files"] = double(s_list.Files().size());
    aState.counters["records"] = double(records);
    aState.counters["floor_ms"] = perIteration(floor);
    aState.counters["load_ms"] = perIteration(load);
    aState.counters["load/floor"] = perIteration(load) / perIteration(floor);
    aState.SetBytesProcessed(int64_t(aState.iterations() * bytes));
}
// store_thread:1 is the load with SetStoreThread(true), its map stores on a second
// thread, as plugin_dump runs it; store_thread:0 is the default, the whole load on
// the calling thread.
BENCHMARK(BM_HeavyListLoad)->ArgName("store_thread")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
