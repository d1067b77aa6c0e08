#pragma once

// Builds the data of a navigation mesh chunk (NVNM): a grid of vertices over the
// cell, two triangles per grid square with their neighbour edges, edge links to
// other meshes, door links, cover triangles and the search grid. Form ids go in as
// the file stores them. The same arguments always give the same bytes.

#include <cstdint>
#include <vector>

namespace SampleData
{
// The side of a cell in world units: the exterior cell at grid (x, y) starts at x and y
// times this.
inline constexpr float kCellSize = 4096.0f;

struct NavMeshLocation
{
    uint32_t m_world = 0; // 0 for a mesh in an interior cell
    int16_t m_gridX = 0;  // exterior cell, when m_world is not 0
    int16_t m_gridY = 0;
    uint32_t m_cell = 0; // interior cell, when m_world is 0
};

struct NavMeshShape
{
    uint32_t m_columns = 2; // vertices per row, at least 2
    uint32_t m_rows = 2;    // rows of vertices, at least 2
    uint64_t m_seed = 0;
    std::vector<uint32_t> m_linkedMeshes; // one edge link each, on border triangles
    std::vector<uint32_t> m_doors;        // one door link each
};

std::vector<uint8_t> BuildNavMeshData(const NavMeshLocation& aLocation, const NavMeshShape& aShape);
} // namespace SampleData
