#pragma once

// Writers of worlds, cells and what lies in them. Exterior cells go into a world's
// children in blocks and sub-blocks, interior cells into the top-level cell group;
// each cell holds its land, navigation meshes, door and placed objects. A part taken
// from an earlier file's cells makes this file override that cell. Ids are load-order ids.

#include "PluginBuilder.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace SampleData
{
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
    uint32_t m_door = 0;                     // an interior's door, which its meshes link to
    uint32_t m_referenceCount = 0;           // new placed objects
    std::vector<uint32_t> m_movedReferences; // an earlier file's placed objects, written again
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

// What a cell carries besides its meshes and objects, and how big its meshes are.
// The check set keeps cells small; a full-size master set compresses its cells and
// gives each new exterior cell the land data of a real map.
struct CellFill
{
    bool m_compressCells = false;
    bool m_fullLand = false;
    uint32_t m_meshSideMin = 4; // vertices along each side of an ordinary mesh
    uint32_t m_meshSideMax = 8;
    size_t m_largeMeshOffset = 250; // which mesh of every 500 new ones of a rectangle is large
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
    CellFill m_fill = {};
    // When set, the new placed objects written into each cell, for later files to move.
    std::map<uint32_t, std::vector<uint32_t>>* m_cellReferences = nullptr;
    // Full land is filler that no reader decodes: a few variants, each compressed once.
    std::map<uint64_t, std::vector<uint8_t>> m_landVariants = {};
};

// A world record: the map area in cells (which sizes its offset table), its climate.
struct WorldSpec
{
    uint32_t m_id;
    std::string_view m_editorId;
    uint32_t m_climate;
    int16_t m_minX;
    int16_t m_minY;
    int16_t m_width;
    int16_t m_height;
};

// The world record. The original carries an offset table, one entry per cell of its
// map area (a large one needs "XXXX"); a later file's copy leaves it out.
RecordData WorldRecord(PluginBuilder& aBuilder, const WorldSpec& aWorld, bool aWithOffsets);

// New interior cells: one or two meshes each (the second linked to the first), a
// door the meshes lead to, and 2 to 5 placed objects times aReferencesPerCell.
std::vector<CellPart> NewInteriorCells(CellContext& aContext, std::string_view aPrefix, size_t aCount,
                                       uint32_t aReferencesPerCell = 1);
// New exterior cells filling a rectangle row by row, one mesh each, linked to the
// meshes of the cells to the left and below; every 500th mesh is large. Each cell
// gets 1 to 3 placed objects times aReferencesPerCell.
std::vector<CellPart> NewExteriorCells(CellContext& aContext, int16_t aFirstX, int16_t aFirstY, int16_t aWidth,
                                       size_t aCount, uint32_t aReferencesPerCell);
// Overrides of earlier cells whose meshes this file replaces under the same ids.
std::vector<CellPart> ReplaceNavMeshes(const std::vector<CellPart>& aCells, CellRange aRange);
// Overrides of earlier cells that move (write again) up to aPerCell of the placed
// objects aReferences lists for each cell, and add none of their own.
std::vector<CellPart> MoveReferences(const std::vector<CellPart>& aCells, CellRange aRange,
                                     const std::map<uint32_t, std::vector<uint32_t>>& aReferences, size_t aPerCell);
// Overrides of earlier cells that each gain one new mesh.
std::vector<CellPart> AddNavMeshes(CellContext& aContext, const std::vector<CellPart>& aCells, CellRange aRange);

// The top-level cell group; blocks and sub-blocks follow the last two decimal
// digits of each cell's object index.
void WriteInteriorCells(CellContext& aContext, std::vector<CellPart> aCells);
// The children group of aWorld: the persistent cell aPersistentCell with the map
// markers when there are any, then the exterior cells.
void WriteWorldChildren(CellContext& aContext, uint32_t aWorld, uint32_t aPersistentCell,
                        const std::vector<MapMarker>& aMarkers, std::vector<CellPart> aCells);
} // namespace SampleData
