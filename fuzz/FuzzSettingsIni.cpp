// Loads arbitrary text as a settings ini into a registry holding one setting of
// every type, then saves it again.
#include "FuzzSupport.h"

#include <console/ConsoleRegistry.h>
#include <console/SettingsPersistence.h>

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static const std::filesystem::path s_path = [] {
        Fuzzing::Silence("FuzzIni");
        return Fuzzing::ScratchPath(".ini");
    }();
    Fuzzing::WriteInput(s_path, aData, aSize);

    Console::ConsoleRegistry registry("FuzzIni");
    registry.RegisterSetting<bool>("b", "", false);
    registry.RegisterSetting<int32_t>("i", "", 1);
    registry.RegisterSetting<int64_t>("section:i64", "", -2);
    registry.RegisterSetting<uint32_t>("u", "", 3);
    registry.RegisterSetting<uint64_t>("u64", "", 4);
    registry.RegisterSetting<float>("f", "", 0.1f);
    registry.RegisterSetting<const char*>("a:b:text", "", "text");

    Console::LoadSettingsFromIni(registry, s_path);
    Console::SaveSettingsToIni(registry, s_path);
    return 0;
}
