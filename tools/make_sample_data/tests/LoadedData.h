#pragma once

// Reads a written data directory back as a loader would see it, through the test
// walker: the load order, each file's prefixes, the last record for each load-order
// id and the world each navigation mesh names. Shared by the tests of both data sets.

#include "PluginWalker.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace SampleDataTesting
{
namespace fs = std::filesystem;

inline constexpr uint32_t kCompressedFlag = 0x00040000;

std::vector<uint8_t> ReadFileBytes(const fs::path& aPath);

struct LoadedRecord
{
    WalkedRecord m_record;
    size_t m_file = 0; // position in the load order
};

// What a load of the whole directory sees: files in load order, the last record
// for each load-order id, and the world every navigation mesh names last.
struct LoadedData
{
    std::vector<std::string> m_lines;
    std::vector<std::string> m_files;
    std::vector<WalkedFile> m_walked;
    std::vector<std::vector<uint32_t>> m_prefixes; // per file: master index -> prefix, then the file's own
    std::map<uint32_t, LoadedRecord> m_records;    // everything but navigation meshes
    std::map<uint32_t, std::set<size_t>> m_definingFiles;
    std::map<uint32_t, uint32_t> m_navMeshWorlds;
    size_t m_extendedNavMeshes = 0;
    size_t m_uncompressedNavMeshes = 0;

    uint32_t ToLoadOrder(size_t aFile, uint32_t aStored) const
    {
        const std::vector<uint32_t>& prefixes = m_prefixes[aFile];
        const size_t index = aStored >> 24;
        return (index < prefixes.size() ? prefixes[index] : 0xDEAD0000u) + (aStored & 0x00FFFFFF);
    }
};

// Sees every record of every file in load order, with its load-order id.
using OnLoadedRecord = std::function<void(size_t aFile, uint32_t aLoadOrderId, const WalkedRecord& aRecord)>;

LoadedData LoadDirectory(const fs::path& aDirectory, const OnLoadedRecord& aOnRecord = {});
// Navigation meshes whose data names aWorld, as stored.
size_t CountMeshesIn(const LoadedData& aData, uint32_t aWorld);
} // namespace SampleDataTesting
