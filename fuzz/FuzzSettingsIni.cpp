// Loads arbitrary text as a settings ini into a registry holding one setting of
// every type, then saves it again.
#include <console/ConsoleRegistry.h>
#include <console/SettingsPersistence.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static const std::filesystem::path s_path = [] {
        spdlog::set_level(spdlog::level::off);
        spdlog::register_logger(std::make_shared<spdlog::logger>("FuzzIni", std::make_shared<spdlog::sinks::null_sink_mt>()));
        return std::filesystem::temp_directory_path() / ("kestrel-fuzz-" + std::to_string(getpid()) + ".ini");
    }();

    {
        std::ofstream file(s_path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(aData), std::streamsize(aSize));
    }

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
