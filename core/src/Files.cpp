#include <Kestrel/Files.h>

#include "Platform.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <fstream>

namespace Kestrel
{
std::string ToUtf8(const std::filesystem::path& aPath)
{
    const std::u8string text = aPath.u8string();
    return std::string(text.begin(), text.end());
}

bool ReadFileStart(const std::filesystem::path::value_type* aPath, size_t aSize, Buffer& aStart,
                   uint64_t& aFileSize) noexcept
{
    aStart = Buffer();
    Platform::ReadOnlyFile file;
    if (!file.Open(aPath))
        return false;
    const size_t size = size_t(std::min<uint64_t>(file.GetSize(), aSize));
    if (size > 0 && (!aStart.Resize(size) || !file.Read(aStart.GetWriteData(), size)))
    {
        aStart = Buffer();
        return false;
    }
    aFileSize = file.GetSize();
    return true;
}

std::error_code ReadSmallFile(const std::filesystem::path& aPath, size_t aMaxSize, String& aText)
{
    aText.clear();
    Platform::ReadOnlyFile file;
    std::error_code error;
    if (!file.Open(aPath.c_str(), error))
        return error;
    // The size of what was opened, so nothing past the bound is ever read.
    if (file.GetSize() > aMaxSize)
        return std::make_error_code(std::errc::file_too_large);
    aText.resize(size_t(file.GetSize()));
    if (!aText.empty() && !file.Read(reinterpret_cast<uint8_t*>(aText.data()), aText.size()))
    {
        aText.clear();
        return std::make_error_code(std::errc::io_error);
    }
    return {};
}

String ReadWholeFile(const std::filesystem::path& aPath)
{
    String text;
    std::ifstream file(aPath, std::ios::binary);
    if (!file)
    {
        spdlog::error("Failed to open {} for reading", ToUtf8(aPath));
        return text;
    }

    // A directory opens fine on some systems and seeks to a bogus end; a failed seek
    // yields -1. Neither may become a length.
    std::error_code error;
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    if (length < 0 || !std::filesystem::is_regular_file(aPath, error))
    {
        spdlog::error("Failed to measure {}", ToUtf8(aPath));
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

    // The temporary file has a name of its own, made only where nothing has it: whatever
    // another program or an earlier crash left beside the file is never written or removed.
    // Its name is unique among the processes running; one left by a process gone takes the
    // next number.
    static std::atomic<uint64_t> s_counter{0};
    constexpr int kAttempts = 100;
    fs::path temporary;
    Platform::NewFile written = Platform::NewFile::kNameTaken;
    for (int attempt = 0; attempt < kAttempts && written == Platform::NewFile::kNameTaken; ++attempt)
    {
        temporary = target;
        temporary += fmt::format(".{:x}-{:x}.tmp", Platform::ProcessId(), s_counter.fetch_add(1));
        written = Platform::WriteNewFile(temporary, aText.data(), aText.size());
    }

    if (written == Platform::NewFile::kWritten)
    {
        const fs::file_status old = fs::status(target, error);
        if (fs::is_regular_file(old))
            fs::permissions(temporary, old.permissions(), error);
        const Platform::Renamed renamed = Platform::RenameOver(temporary, target);
        // Once the file holds the new text the save has succeeded; only whether it
        // survives a power cut is in doubt.
        if (renamed == Platform::Renamed::kNotSynced)
            spdlog::warn("Wrote {}, but could not sync its folder: a power cut may bring the old file back",
                         ToUtf8(aPath));
        if (renamed != Platform::Renamed::kFailed)
            return true;
        // Only the file this call made is removed.
        fs::remove(temporary, error);
    }
    spdlog::error("Failed to write {}", ToUtf8(aPath));
    return false;
}
} // namespace Kestrel
