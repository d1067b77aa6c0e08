// Runs arbitrary text through a registry as command lines (one per input line),
// then processes what was queued.
#include "FuzzSupport.h"

#include <console/ConsoleRegistry.h>

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    // The comma expression yields true after the call, and the static makes it run once per
    // process, on the first input.
    static const bool s_setUp = (Fuzzing::Silence("FuzzOut"), true);
    (void)s_setUp;

    Console::ConsoleRegistry registry("FuzzOut");
    registry.RegisterCommand<bool, int>("pair", "a boolean and a number", [](Console::ArgStack& aStack) {
        (void)aStack.Pop<bool>();
        (void)aStack.Pop<int64_t>();
    });
    registry.RegisterCommand<std::string>("echo", "one word",
                                          [](Console::ArgStack& aStack) { (void)aStack.Pop<std::string>(); });
    registry.RegisterSetting<int32_t>("i32", "", 1);
    registry.RegisterSetting<uint64_t>("u64", "", 2);
    registry.RegisterSetting<float>("f", "", 0.5f);
    registry.RegisterSetting<const char*>("text", "", "hello");
    registry.RegisterSetting<bool>("locked", "", true, Console::SettingBase::kLocked);

    std::string_view input(reinterpret_cast<const char*>(aData), aSize);
    while (!input.empty())
    {
        // Without a newline, end is npos: substr takes the whole rest and the input is emptied by
        // hand, because npos + 1 wraps to 0 and the loop would never end. "a\n\nb" gives "a", an
        // empty line and "b"; a final newline adds no further line.
        const size_t end = input.find('\n');
        const std::string line(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (registry.TryExecuteCommand(line) != Console::ExecuteResult::kRejected)
            registry.ProcessQueuedCommand();
    }
    return 0;
}
