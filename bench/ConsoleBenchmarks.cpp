// Console throughput: a command line from text to its handler, the tokenizer alone, and
// the UTF-8 check that guards every line.
#include <console/ConsoleRegistry.h>
#include <console/ConsoleUtils.h>
#include <console/StringTokenizer.h>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <string>

namespace
{
constexpr const char* kOutputLogger = "ConsoleBench";

// A registry whose user messages go nowhere, with a two-boolean, a numeric and a text command.
class BenchRegistry
{
public:
    // The registry is given only the logger's name, so the logger is created first; the
    // declaration order of the members ensures that.
    BenchRegistry() : m_logger(spdlog::null_logger_mt(kOutputLogger)), m_registry(kOutputLogger)
    {
        // The handlers capture this, so the object has to stay where it was built. Adding to
        // m_sink gives the popped values a use.
        m_registry.RegisterCommand<bool, bool>("name", "", [this](Console::ArgStack& stack) {
            m_sink += stack.Pop<bool>();
            m_sink += stack.Pop<bool>();
        });
        m_registry.RegisterCommand<int>("count", "",
                                        [this](Console::ArgStack& stack) { m_sink += stack.Pop<int64_t>(); });
        m_registry.RegisterSetting<int32_t>("volume", "", 0);
    }
    // spdlog refuses a second logger of the same name, so the name is freed for the next
    // BenchRegistry.
    ~BenchRegistry() { spdlog::drop(kOutputLogger); }

    Console::ConsoleRegistry& Get() { return m_registry; }
    int64_t Sink() const { return m_sink; }

private:
    std::shared_ptr<spdlog::logger> m_logger;
    Console::ConsoleRegistry m_registry;
    int64_t m_sink = 0;
};

void RunLine(benchmark::State& aState, const std::string& aLine)
{
    BenchRegistry registry;
    for (auto _ : aState)
    {
        benchmark::DoNotOptimize(registry.Get().TryExecuteCommand(aLine));
        // Run in the same iteration so that a command queued by the call above is also handled
        // there and does not pile up.
        benchmark::DoNotOptimize(registry.Get().ProcessQueuedCommand());
    }
    benchmark::DoNotOptimize(registry.Sink());
    aState.SetItemsProcessed(aState.iterations());
}

void ExecuteBooleanCommand(benchmark::State& aState)
{
    RunLine(aState, "/name true false");
}
BENCHMARK(ExecuteBooleanCommand);

void ExecuteNumericCommand(benchmark::State& aState)
{
    RunLine(aState, "/count 1234567");
}
BENCHMARK(ExecuteNumericCommand);

void ExecuteSetCommand(benchmark::State& aState)
{
    RunLine(aState, "/set volume 42");
}
BENCHMARK(ExecuteSetCommand);

void RejectUnknownCommand(benchmark::State& aState)
{
    BenchRegistry registry;
    const std::string line = "/nosuch 1 2 3";
    // The name is not registered, so only the path up to the refusal is timed and no queued
    // command is processed.
    for (auto _ : aState)
        benchmark::DoNotOptimize(registry.Get().TryExecuteCommand(line));
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(RejectUnknownCommand);

void TokenizeLine(benchmark::State& aState)
{
    // Runs of spaces and a tab make the tokenizer deal with repeated and mixed separators.
    const std::string line = "set   some_setting_name\tvalue with several more tokens at the end";
    for (auto _ : aState)
    {
        Console::StringTokenizer tokenizer(line);
        // Counting and extracting are both timed, while the line's bytes are counted once per
        // iteration.
        benchmark::DoNotOptimize(tokenizer.CountTokens());
        std::string token;
        while (tokenizer.HasMore())
            tokenizer.GetNext(token);
        benchmark::DoNotOptimize(token);
    }
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * line.size()));
}
BENCHMARK(TokenizeLine);

void CheckUTF8(benchmark::State& aState)
{
    // Grows by whole 37-byte units holding two-, three- and four-byte sequences, so no character
    // is cut at the end. The sizes overshoot the argument: 64 gives 74 bytes and 4096 gives 4107,
    // which is why the throughput uses text.size().
    std::string text;
    while (text.size() < static_cast<size_t>(aState.range(0)))
        text += "plain ascii text, caf\xC3\xA9, \xE2\x82\xAC 5, \xF0\x9F\x98\x80 ";
    for (auto _ : aState)
        benchmark::DoNotOptimize(Console::CheckIsValidUTF8(text));
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * text.size()));
}
BENCHMARK(CheckUTF8)->Arg(64)->Arg(4096);
} // namespace

BENCHMARK_MAIN();
