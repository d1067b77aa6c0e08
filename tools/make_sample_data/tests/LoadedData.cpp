/*
 * Reads a sample directory back for the tests. LoadDirectory works out an id prefix for each file
 * named in loadorder.txt, walks the files in that order and files each record under its load-order
 * id, so a later file's version replaces an earlier one. CountMeshesIn then counts over the merged
 * meshes.
 */
#include "LoadedData.h"

#include <algorithm>
#include <fstream>

namespace SampleDataTesting
{
std::vector<uint8_t> ReadFileBytes(const fs::path& aPath)
{
    std::error_code error;
    std::vector<uint8_t> bytes(size_t(fs::file_size(aPath, error)));
    std::ifstream stream(aPath, std::ios::binary);
    stream.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

LoadedData LoadDirectory(const fs::path& aDirectory, const OnLoadedRecord& aOnRecord)
{
    LoadedData data;
    std::ifstream loadOrder(aDirectory / "loadorder.txt", std::ios::binary);
    std::map<std::string, uint32_t> masterIndices;
    std::vector<uint32_t> ownPrefixes;
    uint32_t standard = 0;
    uint32_t light = 0;
    for (std::string line; std::getline(loadOrder, line);)
    {
        data.m_lines.push_back(line);
        if (line.empty() || line.front() == '#')
            continue;
        data.m_files.push_back(line);
        // The last letter of the name decides the kind. Light files share the 0xFE prefix and are
        // numbered from bit 12, so the third gets 0xFE002000; they do not use up a standard index.
        if (line.back() == 'l')
        {
            ownPrefixes.push_back(0xFE000000u + (light++ << 12));
            continue;
        }
        // Only these names can be found as masters below; another master gets the prefix
        // 0xBAD00000, which makes its ids stand out.
        if (line.back() == 'm')
            masterIndices[line] = standard;
        ownPrefixes.push_back(standard++ << 24);
    }

    for (size_t file = 0; file < data.m_files.size(); ++file)
    {
        const std::vector<uint8_t> bytes = ReadFileBytes(aDirectory / data.m_files[file]);
        std::vector<uint32_t>& prefixes = data.m_prefixes.emplace_back();
        std::vector<WalkedRecord> records;
        WalkedFile walked = WalkPlugin(bytes, [&](const WalkedRecord& aRecord) { records.push_back(aRecord); });
        for (const std::string& master : walked.m_masters)
            prefixes.push_back(masterIndices.contains(master) ? masterIndices.at(master) << 24 : 0xBAD00000u);
        // The file's own prefix comes after those of its masters, matching the way stored ids
        // index the master list.
        prefixes.push_back(ownPrefixes[file]);

        for (WalkedRecord& record : records)
        {
            const uint32_t id = data.ToLoadOrder(file, record.m_formId);
            data.m_definingFiles[id].insert(file);
            // The callback must run before the record is moved into the map below.
            if (aOnRecord)
                aOnRecord(file, id, record);
            if (record.m_type != MakeFourCC("NAVM"))
            {
                data.m_records[id] = {std::move(record), file};
                continue;
            }
            const std::vector<uint8_t> mesh = record.Chunk(MakeFourCC("NVNM"));
            // The world id occupies bytes 8 to 11, hence the minimum of 12; a shorter chunk counts
            // as world 0.
            data.m_navMeshWorlds[id] = mesh.size() >= 12 ? LoadU32(mesh, 8) : 0;
            data.m_extendedNavMeshes += record.m_chunks.front().m_hadSizeExtension ? 1 : 0;
            data.m_uncompressedNavMeshes += (record.m_flags & kCompressedFlag) ? 0 : 1;
        }
        data.m_walked.push_back(std::move(walked));
    }
    return data;
}

// The world is compared as stored in the mesh data, and 0 selects interior meshes. A mesh written
// by several files counts once, under its last world.
size_t CountMeshesIn(const LoadedData& aData, uint32_t aWorld)
{
    return size_t(std::count_if(aData.m_navMeshWorlds.begin(), aData.m_navMeshWorlds.end(),
                                [&](const auto& aEntry) { return aEntry.second == aWorld; }));
}
} // namespace SampleDataTesting
