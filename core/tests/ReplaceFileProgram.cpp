// Saves one file with ReplaceWholeFile, for the tests that disturb the save from outside
// (faults injected by a tracer). Arguments: the file and its new text. Log lines go to
// standard output as "level: text"; the exit status is 0 when the save reports success.
#include <Kestrel/Files.h>
#include <Kestrel/Sanitizers.h>

#include <spdlog/spdlog.h>

#if KESTREL_ADDRESS_SANITIZER && defined(__GNUC__)
// The leak checker stops the world through ptrace, which a traced process cannot.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1:detect_leaks=0";
}
#endif

int main(int aCount, char** aArguments)
{
    constexpr int kUsage = 2;
    if (aCount != 3)
        return kUsage;
    spdlog::set_pattern("%l: %v");
    return Kestrel::ReplaceWholeFile(aArguments[1], Kestrel::String(aArguments[2])) ? 0 : 1;
}
