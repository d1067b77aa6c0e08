#pragma once

// Writers of cells and what lies in them. Exterior cells go into a world's children
// in blocks and sub-blocks, interior cells into the top-level cell group; each cell
// holds its navigation meshes, its door and its placed objects. A part taken from an
// earlier file's cells makes this file override that cell. Ids are load-order ids.

#include "PluginBuilder.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace SampleData
{
inline constexpr float kCellSize = 4096.0f;

struct NavMeshPart
{
    uint32_t m_id = 0;
    bool m_isLarge = false; // big enough for the "XXXX" size extension
    std::vector<uint32_t> m_linkedMeshes;
};

// A cell as one file writes it: new, or an override that replaces or adds meshes.
struct CellPart
{
    uint32_t m_cellId = 0;
    std::string m_editorId; // interiors only
    int16_t m_x = 0;        // exteriors only
    int16_t m_y = 0;
    std::vector<NavMeshPart> m_navMeshes;
    uint32_t m_door = 0; // an interior's door, which its meshes link to
    uint32_t m_referenceCount = 0;
};

struct MapMarker
{
    uint32_t m_id;
    uint32_t m_base; // the map marker static
    std::string_view m_name;
    uint8_t m_type;
    int16_t m_x; // cell grid
    int16_t m_y;
};

// Positions in a list of an earlier file's cells.
struct CellRange
{
    size_t m_first;
    size_t m_end;
};

// What the cell writers of one file share.
struct CellContext
{
    PluginBuilder& m_builder;
    uint64_t m_seedSalt;             // differs per file, so a replaced mesh gets new geometry
    std::vector<uint32_t> m_statics; // bases of the placed objects
    std::vector<uint32_t> m_doors;   // bases of interior doors
    // Each mesh written, with the world its data names as stored; the last one written wins.
    std::map<uint32_t, uint32_t>& m_navMeshWorlds;
};

// New interior cells: one or two meshes each (the second linked to the first), a
// door the meshes lead to, and a few placed objects.
std::vector<CellPart> NewInteriorCells(CellContext& aContext, std::string_view aPrefix, size_t aCount);
// New exterior cells filling a rectangle row by row, one mesh each, linked to the
// meshes of the cells to the left and below; every 500th mesh is large.
std::vector<CellPart> NewExteriorCells(CellContext& aContext, int16_t aFirstX, int16_t aFirstY, int16_t aWidth, size_t aCount,
                                       uint32_t aReferencesPerCell);
// Overrides of earlier cells whose meshes this file replaces under the same ids.
std::vector<CellPart> ReplaceNavMeshes(const std::vector<CellPart>& aCells, CellRange aRange);
// Overrides of earlier cells that each gain one new mesh.
std::vector<CellPart> AddNavMeshes(CellContext& aContext, const std::vector<CellPart>& aCells, CellRange aRange);

// The top-level cell group; blocks and sub-blocks follow the last two decimal
// digits of each cell's object index.
void WriteInteriorCells(CellContext& aContext, std::vector<CellPart> aCells);
// The children group of aWorld: the persistent cell aPersistentCell with the map
// markers when there are any, then the exterior cells.
void WriteWorldChildren(CellContext& aContext, uint32_t aWorld, uint32_t aPersistentCell, const std::vector<MapMarker>& aMarkers,
                        std::vector<CellPart> aCells);
} // namespace SampleData
