/*
 * Builds plugin files one after another, writes them into a directory and adds up what was
 * written. The caller's aBuild fills each builder, chosen by its index in aFiles, and the load
 * order text follows as the last file. The first failure is logged and ends the work with an empty
 * result; files already written stay.
 */
#include "DataDirectory.h"

#include <Kestrel/Files.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <vector>

namespace SampleData
{
namespace
{
namespace fs = std::filesystem;

bool WriteFile(const fs::path& aPath, std::span<const uint8_t> aBytes)
{
    std::ofstream stream(aPath, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(aBytes.data()), std::streamsize(aBytes.size()));
    // Buffered bytes may reach the disk only on closing, so the stream is tested after close() to
    // catch a late failure such as a full disk.
    stream.close();
    if (stream)
        return true;
    spdlog::error("Cannot write {}", Kestrel::ToUtf8(aPath));
    return false;
}
} // namespace

std::optional<Summary> WriteDataDirectory(const fs::path& aDirectory, std::span<const FileSpec> aFiles,
                                          std::string_view aLoadOrderText, const BuildFile& aBuild)
{
    std::error_code error;
    fs::create_directories(aDirectory, error);
    // An existing directory is no error here, so a second run writes into the same one.
    if (error || !fs::is_directory(aDirectory, error))
    {
        spdlog::error("Cannot create the directory {}: {}", Kestrel::ToUtf8(aDirectory),
                      error ? error.message() : "not a directory");
        return std::nullopt;
    }

    // Worked out once from the full list, before the first file is built, so that every builder
    // gets the same prefixes.
    const std::map<std::string_view, uint32_t> prefixes = ComputePrefixes(aFiles);
    Summary summary;
    for (size_t index = 0; index < aFiles.size(); ++index)
    {
        PluginBuilder builder(aFiles[index], prefixes);
        aBuild(index, builder);
        const std::optional<std::vector<uint8_t>> bytes = builder.Finish();
        if (!bytes)
        {
            spdlog::error("Cannot build {}", aFiles[index].m_name);
            return std::nullopt;
        }
        if (!WriteFile(aDirectory / aFiles[index].m_name, *bytes))
            return std::nullopt;
        // Reached only once the file is on disk, so the totals leave out loadorder.txt.
        ++summary.m_fileCount;
        summary.m_byteCount += bytes->size();
        summary.m_recordCount += builder.GetRecordCount();
    }
    if (!WriteFile(aDirectory / "loadorder.txt",
                   {reinterpret_cast<const uint8_t*>(aLoadOrderText.data()), aLoadOrderText.size()}))
        return std::nullopt;
    return summary;
}

void CountNavMeshes(Summary& aSummary, const std::map<uint32_t, uint32_t>& aMeshWorlds, uint32_t aMainWorld)
{
    // The map has one entry per mesh, with its world as the value: worlds 5, 5 and 9 with main
    // world 5 give 3 meshes, 2 of them in the main world.
    aSummary.m_navMeshCount = aMeshWorlds.size();
    aSummary.m_mainWorldNavMeshCount = size_t(std::count_if(
        aMeshWorlds.begin(), aMeshWorlds.end(), [&](const auto& aEntry) { return aEntry.second == aMainWorld; }));
}
} // namespace SampleData
