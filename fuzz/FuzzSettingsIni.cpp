// Loads arbitrary text as a settings ini into a registry holding one setting of
// every type, then saves it over the text it came from.
#include "FuzzSettings.h"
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
    Fuzzing::AddEverySettingType(registry);

    Console::LoadSettingsFromIni(registry, s_path);
    Console::SaveSettingsToIni(registry, s_path);
    return 0;
}
