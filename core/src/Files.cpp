#include <Kestrel/Files.h>

#include "Platform.h"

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
    // Buffered bytes are written on close, so a full disk may only show there.
    file.close();
    return !file.fail();
}

bool ReplaceWholeFile(const std::filesystem::path& aPath, const String& aText)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // A link stays a link: the file it leads to is the one replaced.
    fs::path target = aPath;
    if (fs::is_symlink(aPath, error))
    {
        fs::path linked = fs::canonical(aPath, error);
        if (!error)
            target = std::move(linked);
    }

    fs::path temporary = target;
    temporary += ".tmp";
    const fs::file_status old = fs::status(target, error);
    if (WriteWholeFile(temporary, aText))
    {
        if (fs::is_regular_file(old))
            fs::permissions(temporary, old.permissions(), error);
        if (Platform::RenameOver(temporary, target))
            return true;
    }

    // Only a file this call wrote is removed, never something else of that name.
    if (fs::is_regular_file(temporary, error))
        fs::remove(temporary, error);
    spdlog::error("Failed to write {}", aPath.string());
    return false;
}
} // namespace Kestrel
