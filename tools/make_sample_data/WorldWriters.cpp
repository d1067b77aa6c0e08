/*
 * Plans cells and writes them, with their worlds, as plugin records. The planning functions take
 * ids from the builder and return CellPart lists. The writing functions sort such a list into
 * block and sub-block groups and hand each cell to WriteCell, which writes the cell record and
 * then its contents inside nested group scopes. A list kept from one file can go through
 * ReplaceNavMeshes, MoveReferences or AddNavMeshes to become overrides in a later one. The shared
 * CellContext carries the builder, the seed salt and the maps that collect mesh worlds, placed
 * objects and compressed land between calls.
 */
#include "WorldWriters.h"

#include "NavMeshGenerator.h"
#include "Random.h"
#include "SampleRecords.h"
#include "TypeCodes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <tuple>

namespace SampleData
{
namespace
{
// Exterior cells: blocks of 32 cells, sub-blocks of 8.
constexpr int kBlockShift = 5;
constexpr int kSubBlockShift = 3;
constexpr uint32_t kInteriorBlockCount = 10;
// Every this many new meshes of a rectangle, one is big enough for the size extension.
constexpr size_t kLargeNavMeshInterval = 500;
constexpr size_t kCellLightingSize = 92;
constexpr uint8_t kMarkerVisibleFlags = 0x03; // visible, can travel to
// The cell flags are cut to one byte when CellRecord writes them, with a zero byte after it, so a
// flag above 0xFF would be lost.
constexpr uint16_t kInteriorCellFlag = 0x0001;
constexpr uint16_t kHasWaterCellFlag = 0x0002;
constexpr uint32_t kLandHasDataFlags = 0x0000001F; // normals, heights, colours, textures
// WriteCell takes cell ids modulo this, so a context builds at most 61 land payloads however many
// cells it writes.
constexpr uint64_t kLandVariants = 61;

void WriteNavMesh(CellContext& aContext, const NavMeshPart& aMesh, const CellPart& aCell, uint32_t aWorld)
{
    PluginBuilder& builder = aContext.m_builder;
    Random random(MakeSeed(aMesh.m_id, aContext.m_seedSalt));
    NavMeshShape shape;
    const CellFill& fill = aContext.m_fill;
    // A large mesh has at least 46 by 46 = 2116 vertices, while an ordinary one takes its sides
    // from the cell fill. The two sides are drawn separately, so meshes need not be square.
    shape.m_columns = aMesh.m_isLarge ? random.Between(46, 50) : random.Between(fill.m_meshSideMin, fill.m_meshSideMax);
    shape.m_rows = aMesh.m_isLarge ? random.Between(46, 50) : random.Between(fill.m_meshSideMin, fill.m_meshSideMax);
    shape.m_seed = random.Next();
    for (uint32_t linked : aMesh.m_linkedMeshes)
        shape.m_linkedMeshes.push_back(builder.Stored(linked));
    if (aCell.m_door != 0)
        shape.m_doors.push_back(builder.Stored(aCell.m_door));

    // The world id is written as every file stores it: the first master's own id.
    NavMeshLocation location;
    location.m_world = aWorld == 0 ? 0 : builder.Stored(aWorld);
    location.m_gridX = aCell.m_x;
    location.m_gridY = aCell.m_y;
    // World and cell are alternatives: an interior mesh names its cell and leaves the world at 0,
    // an exterior mesh names its world and is placed by the grid position.
    location.m_cell = aWorld == 0 ? builder.Stored(aCell.m_cellId) : 0;

    RecordData data;
    data.AddChunk(kNVNM, BuildNavMeshData(location, shape));
    builder.Record(kNAVM, aMesh.m_id, data, kCompressedFlag);
    // The key is the load-order id but the value is the stored world id, 0 for interiors.
    // Assigning through operator[] lets a replaced mesh overwrite its earlier entry.
    aContext.m_navMeshWorlds[aMesh.m_id] = location.m_world;
}

// Writes one placed object. The caller passes its own Random, so successive objects of a cell
// continue one stream instead of repeating the same position.
void WriteReference(PluginBuilder& aBuilder, uint32_t aId, uint32_t aBase, Random& aRandom, float aOriginX,
                    float aOriginY)
{
    constexpr uint32_t kScaledOneIn = 5;
    RecordData data;
    data.AddU32(kNAME, aBuilder.Stored(aBase));
    // A draw of 1 out of 1 to 5 adds a scale, so about a fifth of the objects carry the optional
    // chunk and readers meet both forms.
    if (aRandom.Between(1, kScaledOneIn) == 1)
        data.AddFloat(kXSCL, aRandom.Coordinate(0.5f, 2.0f));
    data.AddChunk(kDATA, Position(aOriginX + aRandom.Coordinate(0.0f, kCellSize),
                                  aOriginY + aRandom.Coordinate(0.0f, kCellSize), aRandom.Coordinate(-512.0f, 4096.0f),
                                  aRandom.Coordinate(0.0f, 6.25f)));
    aBuilder.Record(kREFR, aId, data);
}

void WriteMapMarker(PluginBuilder& aBuilder, const MapMarker& aMarker)
{
    RecordData data;
    data.AddU32(kNAME, aBuilder.Stored(aMarker.m_base));
    data.AddEmptyChunk(kXMRK);
    data.AddChunk(kFNAM, std::array<uint8_t, 1>{kMarkerVisibleFlags});
    data.AddZString(kFULL, aMarker.m_name);
    data.AddChunk(kTNAM, std::array<uint8_t, 2>{aMarker.m_type, 0});
    // Half a cell is added to put the marker in the middle of its grid cell: grid 2 gives 2 * 4096
    // + 2048 = 10240.
    data.AddChunk(kDATA, Position(float(aMarker.m_x) * kCellSize + kCellSize / 2,
                                  float(aMarker.m_y) * kCellSize + kCellSize / 2, 512.0f, 0.0f));
    aBuilder.Record(kREFR, aMarker.m_id, data, kPersistentFlag);
}

// Builds one of two layouts: an interior gets an editor id and lighting, an exterior gets its grid
// position. The seed matters only for the interior's lighting bytes.
RecordData CellRecord(const CellPart& aCell, bool aIsInterior, uint64_t aSeed)
{
    RecordData data;
    if (aIsInterior)
    {
        data.AddZString(kEDID, aCell.m_editorId);
        data.AddChunk(kDATA, std::array<uint8_t, 2>{uint8_t(kInteriorCellFlag), 0});
        Random random(aSeed);
        ByteWriter lighting;
        for (size_t i = 0; i < kCellLightingSize; ++i)
            lighting.WriteU8(uint8_t(random.Next()));
        data.AddChunk(kXCLL, lighting);
        data.AddU32(kLTMP, 0);
        return data;
    }
    data.AddChunk(kDATA, std::array<uint8_t, 2>{uint8_t(kHasWaterCellFlag), 0});
    ByteWriter grid;
    grid.WriteI32(aCell.m_x);
    grid.WriteI32(aCell.m_y);
    grid.WriteU32(0);
    data.AddChunk(kXCLC, grid);
    data.AddFloat(kXCLW, -2048.0f);
    return data;
}

// The land of an exterior cell as the editor stores it: normals, a height map of
// deltas, vertex colours, a base texture per quadrant and blended texture layers.
// Smooth terrain, so it compresses about as well as real land does.
RecordData LandRecord(CellContext& aContext, uint64_t aSeed)
{
    // The land has 33 * 33 = 1089 vertices. Quadrants are 17 wide because neighbours share the
    // middle line: 17 + 17 - 1 = 33.
    constexpr size_t kSide = 33;
    constexpr size_t kQuadrants = 4;
    constexpr size_t kQuadrantSide = 17;
    Random random(aSeed);
    RecordData data;
    data.AddU32(kDATA, kLandHasDataFlags);

    ByteWriter normals;
    for (size_t vertex = 0; vertex < kSide * kSide; ++vertex)
    {
        // The narrow ranges keep the normals nearly alike from vertex to vertex, which is what
        // lets the land compress.
        normals.WriteU8(uint8_t(random.Between(0, 7)));
        normals.WriteU8(uint8_t(random.Between(0, 7)));
        normals.WriteU8(uint8_t(random.Between(124, 127)));
    }
    data.AddChunk(kVNML, normals);

    ByteWriter heights;
    heights.WriteFloat(random.Coordinate(-512.0f, 2048.0f));
    // Deltas run from -2 to 2. The cast through int8_t stores a negative one in two's complement,
    // so -1 becomes the byte 0xFF.
    for (size_t vertex = 0; vertex < kSide * kSide; ++vertex)
        heights.WriteU8(uint8_t(int8_t(int(random.Between(0, 4)) - 2)));
    // Three zero bytes end the chunk, making it 4 + 1089 + 3 = 1096 bytes.
    heights.WriteBytes(std::array<uint8_t, 3>{});
    data.AddChunk(kVHGT, heights);

    ByteWriter colours;
    // The tint is at least 200 and shading takes off at most 40, so a channel stays at 160 or more
    // and cannot wrap below zero.
    const uint8_t tint = uint8_t(random.Between(200, 255));
    for (size_t vertex = 0; vertex < kSide * kSide; ++vertex)
    {
        const bool isShaded = random.Between(0, 7) == 0;
        for (size_t channel = 0; channel < 3; ++channel)
            colours.WriteU8(isShaded ? uint8_t(tint - random.Between(0, 40)) : tint);
    }
    data.AddChunk(kVCLR, colours);

    // Texture ids are drawn from the statics of the placed objects. The list must not be empty,
    // since size() - 1 would then wrap to the largest uint32_t.
    const auto texture = [&] {
        return aContext.m_builder.Stored(
            aContext.m_statics[random.Between(0, uint32_t(aContext.m_statics.size() - 1))]);
    };
    for (uint8_t quadrant = 0; quadrant < kQuadrants; ++quadrant)
    {
        ByteWriter base;
        base.WriteU32(texture());
        base.WriteU8(quadrant);
        base.WriteU8(0);
        // The base texture has layer -1, while the blended layers below count up from 0 in each
        // quadrant.
        base.WriteI16(-1);
        data.AddChunk(kBTXT, base);
    }
    for (uint8_t quadrant = 0; quadrant < kQuadrants; ++quadrant)
    {
        const uint16_t layers = uint16_t(random.Between(1, 3));
        for (uint16_t layer = 0; layer < layers; ++layer)
        {
            ByteWriter header;
            header.WriteU32(texture());
            header.WriteU8(quadrant);
            header.WriteU8(0);
            header.WriteU16(layer);
            data.AddChunk(kATXT, header);
            ByteWriter blend;
            const uint32_t points = random.Between(50, 260);
            for (uint32_t point = 0; point < points; ++point)
            {
                // Positions run from 0 to 17 * 17 - 1 = 288 within the quadrant. Each is drawn on
                // its own, so a layer can list the same position twice.
                blend.WriteU16(uint16_t(random.Between(0, kQuadrantSide * kQuadrantSide - 1)));
                blend.WriteU16(0);
                // Opacity comes in eighths from 0.125 to 1, so no listed point is fully
                // transparent.
                blend.WriteFloat(float(random.Between(1, 8)) / 8.0f);
            }
            data.AddChunk(kVTXT, blend);
        }
    }
    return data;
}

// A cell record and its children: the land of a new exterior cell, the meshes, the
// door of an interior and the placed objects.
void WriteCell(CellContext& aContext, const CellPart& aCell, uint32_t aWorld)
{
    PluginBuilder& builder = aContext.m_builder;
    const bool isInterior = aWorld == 0;
    // False for an override of an earlier file's cell. Such a cell gets no land and no door record
    // here, only the meshes and objects its CellPart lists.
    const bool isOwn = builder.IsOwn(aCell.m_cellId);
    const CellFill& fill = aContext.m_fill;
    // The seed uses the cell id with salt 0 rather than the file's salt, so an interior keeps the
    // same lighting bytes in each file that writes it.
    builder.Record(kCELL, aCell.m_cellId, CellRecord(aCell, isInterior, MakeSeed(aCell.m_cellId, 0)),
                   fill.m_compressCells ? kCompressedFlag : 0);

    const uint32_t label = builder.Stored(aCell.m_cellId);
    // Both groups carry the cell's stored id as label and stay open to the end of the function.
    // The inner one is declared last, so it is destroyed first.
    GroupScope children(builder, label, GroupType::kCellChildren);
    GroupScope temporary(builder, label, GroupType::kCellTemporaryChildren);
    if (isOwn && !isInterior && fill.m_fullLand)
    {
        // Cells whose ids are equal modulo 61 share land: an id of 2048 uses variant 35, because
        // 33 * 61 = 2013.
        const uint64_t variant = aCell.m_cellId % kLandVariants;
        // try_emplace reports whether the variant is new, so building and compressing happen only
        // on first use. The payload contains ids as this builder stores them, so the map must not
        // be carried over to another file's context.
        auto [land, isNew] = aContext.m_landVariants.try_emplace(variant);
        if (isNew)
            land->second = CompressPayload(LandRecord(aContext, MakeSeed(variant, aContext.m_seedSalt)).GetBytes());
        // The payload is already compressed, so it goes in as stored bytes. Each cell still needs
        // its own land id, even when the bytes are shared.
        builder.StoredRecord(kLAND, builder.NewId(), land->second, kCompressedFlag);
    }
    if (isOwn && !isInterior && !fill.m_fullLand)
    {
        RecordData land;
        land.AddU32(kDATA, 0);
        builder.Record(kLAND, builder.NewId(), land);
    }
    for (const NavMeshPart& mesh : aCell.m_navMeshes)
        WriteNavMesh(aContext, mesh, aCell, aWorld);

    // The inverted salt separates this stream from the one NewInteriorCells and NewExteriorCells
    // start from the same cell id with the plain salt.
    Random random(MakeSeed(aCell.m_cellId, ~aContext.m_seedSalt));
    // Interiors are centred on zero, from -2048 to 2048 on each axis. Exterior objects start at
    // the cell's low corner: grid x -1 begins at -4096.
    const float originX = isInterior ? -kCellSize / 2 : float(aCell.m_x) * kCellSize;
    const float originY = isInterior ? -kCellSize / 2 : float(aCell.m_y) * kCellSize;
    const auto randomStatic = [&] {
        return aContext.m_statics[random.Between(0, uint32_t(aContext.m_statics.size() - 1))];
    };
    // An override keeps m_door so that its meshes still link to the door, but the door's own
    // record stays in the file that created the cell.
    if (isOwn && aCell.m_door != 0)
    {
        const uint32_t doorBase = aContext.m_doors[aCell.m_cellId % aContext.m_doors.size()];
        WriteReference(builder, aCell.m_door, doorBase, random, originX, originY);
    }
    // Moved objects keep their ids but get a freshly drawn base and position.
    for (uint32_t moved : aCell.m_movedReferences)
        WriteReference(builder, moved, randomStatic(), random, originX, originY);
    // Indexing the map creates an entry even for a cell without new objects. Only ids made in the
    // loop below are listed, not the door or moved objects.
    std::vector<uint32_t>* written =
        aContext.m_cellReferences ? &(*aContext.m_cellReferences)[aCell.m_cellId] : nullptr;
    for (uint32_t i = 0; i < aCell.m_referenceCount; ++i)
    {
        const uint32_t base = randomStatic();
        const uint32_t id = builder.NewId();
        WriteReference(builder, id, base, random, originX, originY);
        if (written)
            written->push_back(id);
    }
}

// Exterior block and sub-block labels hold the grid Y, then the grid X, as 16-bit values.
uint32_t GridLabel(int aX, int aY)
{
    // The casts through 16 bits stop a negative Y from spilling its sign into the X half: x 1, y
    // -1 gives 0x0001FFFF.
    return uint32_t(uint16_t(int16_t(aY))) | uint32_t(uint16_t(int16_t(aX))) << 16;
}

void WriteExteriorCells(CellContext& aContext, std::vector<CellPart> aCells, uint32_t aWorld)
{
    const auto block = [](const CellPart& aCell) {
        // The shift rounds down for negative coordinates too, so cells -32 to -1 form block -1.
        // Division would round towards zero and put -31 to 31 together in block 0.
        return std::pair(aCell.m_y >> kBlockShift, aCell.m_x >> kBlockShift);
    };
    const auto subBlock = [](const CellPart& aCell) {
        return std::pair(aCell.m_y >> kSubBlockShift, aCell.m_x >> kSubBlockShift);
    };
    // The loops below start a new group whenever the key changes, so cells of one block must be
    // neighbours or the block would be written twice. Within a sub-block the given order is kept.
    std::stable_sort(aCells.begin(), aCells.end(), [&](const CellPart& aLeft, const CellPart& aRight) {
        return std::tuple(block(aLeft), subBlock(aLeft)) < std::tuple(block(aRight), subBlock(aRight));
    });

    // Only the innermost loop advances the index; the outer two open a group for the cell it has
    // reached.
    for (size_t first = 0; first < aCells.size();)
    {
        const auto [blockY, blockX] = block(aCells[first]);
        GroupScope blockGroup(aContext.m_builder, GridLabel(blockX, blockY), GroupType::kExteriorCellBlock);
        while (first < aCells.size() && block(aCells[first]) == std::pair(blockY, blockX))
        {
            const auto current = subBlock(aCells[first]);
            GroupScope subBlockGroup(aContext.m_builder, GridLabel(current.second, current.first),
                                     GroupType::kExteriorCellSubBlock);
            // Comparing sub-blocks is enough here, because an 8-cell sub-block lies wholly inside
            // one 32-cell block.
            for (; first < aCells.size() && subBlock(aCells[first]) == current; ++first)
                WriteCell(aContext, aCells[first], aWorld);
        }
    }
}
} // namespace

RecordData WorldRecord(PluginBuilder& aBuilder, const WorldSpec& aWorld, bool aWithOffsets)
{
    RecordData data;
    data.AddZString(kEDID, aWorld.m_editorId);
    data.AddZString(kFULL, aWorld.m_editorId);
    ByteWriter center;
    center.WriteI16(0);
    center.WriteI16(0);
    data.AddChunk(kWCTR, center);
    data.AddU32(kCNAM, aBuilder.Stored(aWorld.m_climate));
    data.AddU32(kNAM2, 0);
    ByteWriter heights;
    heights.WriteFloat(-2048.0f);
    heights.WriteFloat(0.0f);
    data.AddChunk(kDNAM, heights);
    // The maximum is one past the last cell: a minimum of -10 and a width of 20 give 10, and the
    // bounds below become -40960 and 40960 units.
    const int32_t minX = aWorld.m_minX;
    const int32_t minY = aWorld.m_minY;
    const int32_t maxX = minX + aWorld.m_width;
    const int32_t maxY = minY + aWorld.m_height;
    ByteWriter map;
    for (int32_t value : {4096, 4096, minX, maxY, maxX, minY})
        map.WriteI32(value);
    data.AddChunk(kMNAM, map);
    data.AddFloat(kNAMA, 1.0f);
    data.AddChunk(kDATA, std::array<uint8_t, 1>{0});
    ByteWriter low;
    low.WriteFloat(float(minX) * kCellSize);
    low.WriteFloat(float(minY) * kCellSize);
    data.AddChunk(kNAM0, low);
    ByteWriter high;
    high.WriteFloat(float(maxX) * kCellSize);
    high.WriteFloat(float(maxY) * kCellSize);
    data.AddChunk(kNAM9, high);
    data.AddU32(kZNAM, 0);
    if (aWithOffsets)
    {
        // One offset per cell of the map area.
        ByteWriter offsets;
        // The offsets are filler: every seventh cell gets 64 times its index, such as 448 for cell
        // 7, and the rest get 0. At four bytes a cell, a map of 128 by 128 already takes 65536
        // bytes, more than a 16-bit size can hold.
        for (int32_t cell = 0; cell < int32_t(aWorld.m_width) * aWorld.m_height; ++cell)
            offsets.WriteU32(cell % 7 == 0 ? uint32_t(cell) * 64 : 0);
        data.AddChunk(kOFST, offsets);
    }
    return data;
}

std::vector<CellPart> NewInteriorCells(CellContext& aContext, std::string_view aPrefix, size_t aCount,
                                       uint32_t aReferencesPerCell)
{
    PluginBuilder& builder = aContext.m_builder;
    std::vector<CellPart> cells;
    for (size_t i = 0; i < aCount; ++i)
    {
        CellPart cell;
        cell.m_cellId = builder.NewId();
        cell.m_editorId = fmt::format("{}Interior{:04}", aPrefix, i);
        cell.m_door = builder.NewId();
        Random random(MakeSeed(cell.m_cellId, aContext.m_seedSalt));
        const uint32_t meshCount = random.Between(1, 2);
        for (uint32_t mesh = 0; mesh < meshCount; ++mesh)
        {
            NavMeshPart part{builder.NewId(), false, {}};
            // The link goes one way: the first mesh does not list the second.
            if (mesh > 0)
                part.m_linkedMeshes.push_back(cell.m_navMeshes.front().m_id);
            cell.m_navMeshes.push_back(part);
        }
        cell.m_referenceCount = aReferencesPerCell * random.Between(2, 5);
        cells.push_back(cell);
    }
    return cells;
}

std::vector<CellPart> NewExteriorCells(CellContext& aContext, int16_t aFirstX, int16_t aFirstY, int16_t aWidth,
                                       size_t aCount, uint32_t aReferencesPerCell)
{
    PluginBuilder& builder = aContext.m_builder;
    std::vector<CellPart> cells;
    for (size_t i = 0; i < aCount; ++i)
    {
        CellPart cell;
        cell.m_cellId = builder.NewId();
        // Column and row come from the index: with a width of 10, cell 23 lies 3 columns and 2
        // rows from the first. The width must be above zero.
        cell.m_x = int16_t(aFirstX + int16_t(i % size_t(aWidth)));
        cell.m_y = int16_t(aFirstY + int16_t(i / size_t(aWidth)));
        NavMeshPart mesh{builder.NewId(), i % kLargeNavMeshInterval == aContext.m_fill.m_largeMeshOffset, {}};
        // Links point only to cells already made. With a width of 10, cell 23 links to cells 22
        // and 13; the first column has no left neighbour and the first row none below.
        if (i % size_t(aWidth) != 0)
            mesh.m_linkedMeshes.push_back(cells[i - 1].m_navMeshes.front().m_id);
        if (i >= size_t(aWidth))
            mesh.m_linkedMeshes.push_back(cells[i - size_t(aWidth)].m_navMeshes.front().m_id);
        cell.m_navMeshes.push_back(mesh);
        Random random(MakeSeed(cell.m_cellId, aContext.m_seedSalt));
        cell.m_referenceCount = aReferencesPerCell * random.Between(1, 3);
        cells.push_back(cell);
    }
    return cells;
}

// Overrides of earlier cells whose meshes this file replaces with new geometry
// under the same ids.
std::vector<CellPart> ReplaceNavMeshes(const std::vector<CellPart>& aCells, CellRange aRange)
{
    std::vector<CellPart> overrides;
    // The range is clipped to the list: positions 8 to 20 of ten cells yield cells 8 and 9.
    for (size_t i = aRange.m_first; i < aRange.m_end && i < aCells.size(); ++i)
    {
        CellPart cell = aCells[i];
        // Only the id survives: the replacement is of ordinary size and has no links, whatever the
        // earlier mesh had.
        for (NavMeshPart& mesh : cell.m_navMeshes)
            mesh = {mesh.m_id, false, {}};
        // The copied count must be cleared, or WriteCell would place that many new objects in the
        // cell again.
        cell.m_referenceCount = 0;
        overrides.push_back(cell);
    }
    return overrides;
}

std::vector<CellPart> MoveReferences(const std::vector<CellPart>& aCells, CellRange aRange,
                                     const std::map<uint32_t, std::vector<uint32_t>>& aReferences, size_t aPerCell)
{
    std::vector<CellPart> overrides;
    for (size_t i = aRange.m_first; i < aRange.m_end && i < aCells.size(); ++i)
    {
        CellPart cell = aCells[i];
        // Meshes left in the copy would be written again under their old ids.
        cell.m_navMeshes.clear();
        cell.m_referenceCount = 0;
        const auto found = aReferences.find(cell.m_cellId);
        // The limit is cut to the list's length, so asking for 3 of 2 objects moves 2. A cell with
        // no entry still becomes an override, with nothing moved.
        if (found != aReferences.end())
            cell.m_movedReferences.assign(found->second.begin(),
                                          found->second.begin() + std::min(aPerCell, found->second.size()));
        overrides.push_back(cell);
    }
    return overrides;
}

std::vector<CellPart> AddNavMeshes(CellContext& aContext, const std::vector<CellPart>& aCells, CellRange aRange)
{
    std::vector<CellPart> overrides;
    for (size_t i = aRange.m_first; i < aRange.m_end && i < aCells.size(); ++i)
    {
        CellPart cell = aCells[i];
        // Counted from the start of the range, not of the list: with an offset of 250, a range
        // starting at 100 has its first large mesh at position 350.
        const bool isLarge = (i - aRange.m_first) % kLargeNavMeshInterval == aContext.m_fill.m_largeMeshOffset;
        // The new mesh replaces the copied list, so the earlier mesh is linked to but not written
        // again. Each cell in the range needs at least one mesh, because front() is read.
        cell.m_navMeshes = {{aContext.m_builder.NewId(), isLarge, {aCells[i].m_navMeshes.front().m_id}}};
        cell.m_referenceCount = 0;
        overrides.push_back(cell);
    }
    return overrides;
}

void WriteInteriorCells(CellContext& aContext, std::vector<CellPart> aCells)
{
    // The mask drops the file's part of the id. Object index 1234 goes to block 4 and sub-block 3.
    const auto block = [](const CellPart& aCell) { return (aCell.m_cellId & kObjectMask) % kInteriorBlockCount; };
    const auto subBlock = [](const CellPart& aCell) {
        return (aCell.m_cellId & kObjectMask) / kInteriorBlockCount % kInteriorBlockCount;
    };
    std::stable_sort(aCells.begin(), aCells.end(), [&](const CellPart& aLeft, const CellPart& aRight) {
        return std::tuple(block(aLeft), subBlock(aLeft)) < std::tuple(block(aRight), subBlock(aRight));
    });

    GroupScope top(aContext.m_builder, kCELL);
    for (size_t first = 0; first < aCells.size();)
    {
        GroupScope blockGroup(aContext.m_builder, block(aCells[first]), GroupType::kInteriorCellBlock);
        const size_t blockEnd =
            size_t(std::find_if(aCells.begin() + first, aCells.end(),
                                [&](const CellPart& aCell) { return block(aCell) != block(aCells[first]); }) -
                   aCells.begin());
        // The block's end has to be checked as well, since each block reuses the sub-block numbers
        // 0 to 9. Without it, a sub-block 3 ending one block would swallow a sub-block 3 opening
        // the next.
        while (first < blockEnd)
        {
            GroupScope subBlockGroup(aContext.m_builder, subBlock(aCells[first]), GroupType::kInteriorCellSubBlock);
            const uint32_t current = subBlock(aCells[first]);
            for (; first < blockEnd && subBlock(aCells[first]) == current; ++first)
                WriteCell(aContext, aCells[first], 0);
        }
    }
}

void WriteWorldChildren(CellContext& aContext, uint32_t aWorld, uint32_t aPersistentCell,
                        const std::vector<MapMarker>& aMarkers, std::vector<CellPart> aCells)
{
    PluginBuilder& builder = aContext.m_builder;
    GroupScope children(builder, builder.Stored(aWorld), GroupType::kWorldChildren);
    // The two cell scopes end with this branch, so the exterior blocks that follow become siblings
    // of the persistent cell's group and not part of it.
    if (!aMarkers.empty())
    {
        RecordData cell;
        cell.AddChunk(kDATA, std::array<uint8_t, 2>{0, 0});
        builder.Record(kCELL, aPersistentCell, cell, kPersistentFlag);
        GroupScope cellChildren(builder, builder.Stored(aPersistentCell), GroupType::kCellChildren);
        GroupScope persistent(builder, builder.Stored(aPersistentCell), GroupType::kCellPersistentChildren);
        for (const MapMarker& marker : aMarkers)
            WriteMapMarker(builder, marker);
    }
    WriteExteriorCells(aContext, std::move(aCells), aWorld);
}
} // namespace SampleData
