// Reader and writer throughput on whole-byte and bit-level work.
#include <Kestrel/Buffer.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
void BM_ReadBytes(benchmark::State& aState)
{
    const size_t width = size_t(aState.range(0));
    std::vector<uint8_t> bytes(1 << 20, 0x5A);
    Kestrel::Buffer buffer(bytes.data(), bytes.size());
    // Sized for the largest width registered below; a wider Arg would write past its end.
    uint8_t value[16] = {};
    for (auto _ : aState)
    {
        // A new reader starts at the front again; reusing one would leave later iterations with
        // nothing to read.
        Kestrel::Buffer::Reader reader(&buffer);
        while (reader.ReadBytes(value, width))
            benchmark::DoNotOptimize(value);
    }
    aState.SetBytesProcessed(int64_t(aState.iterations() * bytes.size()));
}
// These widths divide 1 << 20 evenly, so the byte count reported is exactly what was read.
BENCHMARK(BM_ReadBytes)->Arg(2)->Arg(4)->Arg(16);

void BM_ReadBits(benchmark::State& aState)
{
    std::vector<uint8_t> bytes(1 << 20, 0xA5);
    Kestrel::Buffer buffer(bytes.data(), bytes.size());
    // Holds at most 64 bits, which is the largest Arg registered for this benchmark.
    uint64_t value = 0;
    for (auto _ : aState)
    {
        Kestrel::Buffer::Reader reader(&buffer);
        while (reader.ReadBits(value, size_t(aState.range(0))))
            benchmark::DoNotOptimize(value);
    }
    aState.SetBytesProcessed(int64_t(aState.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadBits)->Arg(3)->Arg(13)->Arg(64);

void BM_WriteBytes(benchmark::State& aState)
{
    const uint32_t value = 0x12345678;
    for (auto _ : aState)
    {
        // Starts empty in each iteration, so any growth during the writes is part of the measured
        // time.
        Kestrel::Buffer buffer;
        Kestrel::Buffer::Writer writer(&buffer);
        for (int i = 0; i < 1 << 16; ++i)
            writer.WriteBytes(reinterpret_cast<const uint8_t*>(&value), sizeof(value));
        benchmark::DoNotOptimize(buffer.GetData());
    }
    // 1 << 16 writes of 4 bytes each are 4 << 16 = 262,144 bytes per iteration.
    aState.SetBytesProcessed(int64_t(aState.iterations() * (4 << 16)));
}
BENCHMARK(BM_WriteBytes);
} // namespace

BENCHMARK_MAIN();
