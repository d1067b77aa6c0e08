#pragma once

// Shared by the fuzz targets: silencing the logs once, scratch paths of this process
// for files the entry points read by name, and writing an input there. Portable, so the
// entry points also build into the regression programs on every compiler. One thread.

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Fuzzing
{
// Logs at every level are off for the rest of the process; a named logger whose
// messages go nowhere is registered under aOutputLogger when given.
inline void Silence(const char* aOutputLogger = nullptr)
{
    spdlog::set_level(spdlog::level::off);
    if (aOutputLogger && !spdlog::get(aOutputLogger))
        spdlog::register_logger(
            std::make_shared<spdlog::logger>(aOutputLogger, std::make_shared<spdlog::sinks::null_sink_mt>()));
}

// A path in the temporary directory that no other process uses, ending in aSuffix.
// Whatever is made there is removed when the process ends normally.
inline std::filesystem::path ScratchPath(std::string_view aSuffix)
{
    struct Scratch
    {
        ~Scratch()
        {
            std::error_code error;
            for (const std::filesystem::path& path : m_paths)
                std::filesystem::remove_all(path, error);
        }
        std::vector<std::filesystem::path> m_paths;
    };
    static Scratch s_scratch;
    static const std::string s_tag = std::to_string(std::random_device{}());
    const std::string name = "kestrel-fuzz-" + s_tag + std::string(aSuffix);
    s_scratch.m_paths.push_back(std::filesystem::temp_directory_path() / name);
    return s_scratch.m_paths.back();
}

inline void WriteInput(const std::filesystem::path& aPath, const uint8_t* aData, size_t aSize)
{
    std::ofstream file(aPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(aData), std::streamsize(aSize));
}
} // namespace Fuzzing
