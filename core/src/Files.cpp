#include <Kestrel/Files.h>

#include <spdlog/spdlog.h>

#include <fstream>

namespace Kestrel
{
String ReadWholeFile(const std::filesystem::path& aPath)
{
    String text;
    std::ifstream file(aPath, std::ios::binary);
    if (!file)
    {
        spdlog::error("Failed to open {} for reading", aPath.string());
        return text;
    }

    // A directory opens fine on some systems and seeks to a bogus end; a failed seek
    // yields -1. Neither may become a length.
    std::error_code error;
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    if (length < 0 || !std::filesystem::is_regular_file(aPath, error))
    {
        spdlog::error("Failed to measure {}", aPath.string());
        return text;
    }

    file.seekg(0, std::ios::beg);
    text.resize(static_cast<size_t>(length));
    file.read(text.data(), length);
    text.resize(static_cast<size_t>(file.gcount()));
    return text;
}

bool WriteWholeFile(const std::filesystem::path& aPath, const String& aText)
{
    std::ofstream file(aPath, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(aText.data(), static_cast<std::streamsize>(aText.size()));
    return static_cast<bool>(file);
}
} // namespace Kestrel
