#pragma once

// The sample data set: five masters, a light master and a plugin holding the
// records that the loader's check cases look up, 13077 navigation meshes of the
// main world, interiors and filler records in the groups real files have, some of
// them overridden by later files. The same scale always gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace SampleData
{
// Scale 1 is the data set the check cases run on; a larger scale multiplies the
// filler records, the interior cells, the second world's navigation meshes and the
// placed references per cell. The main world's navigation meshes never change.
constexpr uint32_t kMinScale = 1;
constexpr uint32_t kMaxScale = 100;

struct Summary
{
    size_t m_fileCount = 0; // plugin files, without "loadorder.txt"
    size_t m_byteCount = 0;
    size_t m_recordCount = 0;
    size_t m_navMeshCount = 0; // distinct load-order ids
    size_t m_mainWorldNavMeshCount = 0;
};

// Writes "loadorder.txt" and the plugin files into aDirectory, which is created
// when missing. Empty, after an error line, when the directory or a file cannot be
// written or aScale lies outside [kMinScale, kMaxScale].
std::optional<Summary> WriteSampleData(const std::filesystem::path& aDirectory, uint32_t aScale);
} // namespace SampleData
