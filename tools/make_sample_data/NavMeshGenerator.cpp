/*
 * Builds a flat patch of random-height terrain as a vertex grid, splits it into triangles and
 * serialises both with links, doors, cover and a search grid into one byte buffer.
 * BuildNavMeshData drives the work: MakeVertices and MakeTriangles agree on row-by-row numbering,
 * then links and doors modify the triangles before anything is written. One seeded generator
 * serves the heights, jitter, doors and cover in turn, so adding, dropping or reordering a draw
 * changes the bytes that follow from it.
 */
#include "NavMeshGenerator.h"

#include "PluginBuilder.h"
#include "Random.h"

#include <algorithm>
#include <array>

namespace SampleData
{
namespace
{
constexpr uint32_t kNavMeshVersion = 12;
constexpr uint32_t kNavMeshMagic = 0xA5E9A03C;
// Cannot be mistaken for a triangle index, since those start at 0.
constexpr int16_t kNoNeighbour = -1;
constexpr uint16_t kDoorTriangleFlag = 0x0400;
constexpr uint32_t kEdgeLinkType = 0;
constexpr uint32_t kDoorLinkType = 0x1EC7D6D0;
constexpr size_t kMaxCoverTriangles = 3;
constexpr size_t kTrianglesPerCoverTriangle = 10;

struct Vertex
{
    float m_x, m_y, m_z;
};

struct Triangle
{
    std::array<int16_t, 3> m_vertices;
    // Slot i belongs to the side from vertex i to the next one. It holds a triangle index, or a
    // link index once bit i of m_flags is set.
    std::array<int16_t, 3> m_edges;
    uint16_t m_flags = 0;
    uint16_t m_coverFlags = 0;
};

// Grid divisions of the search grid: finer for bigger meshes.
uint32_t GridSizeFor(size_t aTriangleCount)
{
    // The limits are inclusive: 32 triangles still give one division, 33 give two per axis.
    if (aTriangleCount <= 32)
        return 1;
    if (aTriangleCount <= 128)
        return 2;
    if (aTriangleCount <= 1024)
        return 4;
    return 8;
}

std::vector<Vertex> MakeVertices(const NavMeshLocation& aLocation, const NavMeshShape& aShape, Random& aRandom)
{
    const bool isExterior = aLocation.m_world != 0;
    // An exterior mesh starts at its cell's corner, so grid (2, -1) starts at 8192, -4096. An
    // interior one is centred on the origin and spans -2048 to 2048.
    const float originX = isExterior ? float(aLocation.m_gridX) * kCellSize : -kCellSize / 2;
    const float originY = isExterior ? float(aLocation.m_gridY) * kCellSize : -kCellSize / 2;
    // Five columns make four intervals of 1024 units. A single column would divide by zero, hence
    // the minimum of 2.
    const float stepX = kCellSize / float(aShape.m_columns - 1);
    const float stepY = kCellSize / float(aShape.m_rows - 1);
    const float baseHeight = aRandom.Coordinate(-2000.0f, 6000.0f);

    std::vector<Vertex> vertices;
    vertices.reserve(size_t(aShape.m_columns) * aShape.m_rows);
    for (uint32_t row = 0; row < aShape.m_rows; ++row)
    {
        for (uint32_t column = 0; column < aShape.m_columns; ++column)
        {
            // Border vertices stay on the cell edge so neighbouring meshes meet.
            const bool isInner = row > 0 && column > 0 && row + 1 < aShape.m_rows && column + 1 < aShape.m_columns;
            // A quarter step either way keeps adjacent vertices at least half a step apart, so the
            // grid squares cannot fold over. Border vertices draw no jitter, only a height.
            const float jitterX = isInner ? aRandom.Coordinate(-stepX / 4, stepX / 4) : 0.0f;
            const float jitterY = isInner ? aRandom.Coordinate(-stepY / 4, stepY / 4) : 0.0f;
            vertices.push_back({originX + float(column) * stepX + jitterX, originY + float(row) * stepY + jitterY,
                                baseHeight + aRandom.Coordinate(-64.0f, 64.0f)});
        }
    }
    return vertices;
}

// Two triangles per grid square: (v00, v10, v11) and (v00, v11, v01), edges in
// vertex order, each naming the triangle across it or kNoNeighbour at the border.
std::vector<Triangle> MakeTriangles(uint32_t aColumns, uint32_t aRows)
{
    const uint32_t squaresPerRow = aColumns - 1;
    // Index of a square's first triangle; its second is one higher. With 3 columns there are 2
    // squares per row, so square (1, 1) owns triangles 6 and 7. Indexes must fit int16_t: 129 by
    // 129 vertices give 32768 triangles, whose last index, 32767, just fits.
    const auto lower = [&](uint32_t aColumn, uint32_t aRow) { return int16_t(2 * (aRow * squaresPerRow + aColumn)); };
    std::vector<Triangle> triangles;
    triangles.reserve(size_t(2) * squaresPerRow * (aRows - 1));
    for (uint32_t row = 0; row + 1 < aRows; ++row)
    {
        for (uint32_t column = 0; column < squaresPerRow; ++column)
        {
            const int16_t v00 = int16_t(row * aColumns + column);
            const int16_t v10 = int16_t(v00 + 1);
            const int16_t v01 = int16_t(v00 + aColumns);
            const int16_t v11 = int16_t(v01 + 1);
            const int16_t self = lower(column, row);

            Triangle first;
            first.m_vertices = {v00, v10, v11};
            // Across the v00-v10 side lies the second triangle of the square one row before,
            // across v10-v11 that of the next column, and across the diagonal this square's own
            // second triangle.
            first.m_edges = {row > 0 ? int16_t(lower(column, row - 1) + 1) : kNoNeighbour,
                             column + 1 < squaresPerRow ? int16_t(lower(column + 1, row) + 1) : kNoNeighbour,
                             int16_t(self + 1)};
            Triangle second;
            second.m_vertices = {v00, v11, v01};
            // Mirrors the first triangle: the diagonal leads back to it, and the other two sides
            // meet first triangles of the next row and the previous column.
            second.m_edges = {self, row + 2 < aRows ? lower(column, row + 1) : kNoNeighbour,
                              column > 0 ? lower(column - 1, row) : kNoNeighbour};
            triangles.push_back(first);
            triangles.push_back(second);
        }
    }
    return triangles;
}
} // namespace

std::vector<uint8_t> BuildNavMeshData(const NavMeshLocation& aLocation, const NavMeshShape& aShape)
{
    Random random(aShape.m_seed);
    const std::vector<Vertex> vertices = MakeVertices(aLocation, aShape, random);
    std::vector<Triangle> triangles = MakeTriangles(aShape.m_columns, aShape.m_rows);

    // Linked edges name their link by index and are marked in the triangle's flags.
    std::vector<std::pair<size_t, size_t>> borderEdges;
    // Collected before any link is placed, because a link index overwrites the kNoNeighbour this
    // search looks for.
    for (size_t triangle = 0; triangle < triangles.size(); ++triangle)
        for (size_t edge = 0; edge < 3; ++edge)
            if (triangles[triangle].m_edges[edge] == kNoNeighbour)
                borderEdges.emplace_back(triangle, edge);
    // Linked meshes beyond the number of border edges are dropped; a 2 by 2 mesh has room for
    // four.
    const size_t linkCount = std::min(aShape.m_linkedMeshes.size(), borderEdges.size());
    std::vector<uint16_t> linkTriangles;
    for (size_t link = 0; link < linkCount; ++link)
    {
        // Spreads the links evenly round the border: 3 links over 8 edges take entries 0, 2 and 5.
        // No edge is taken twice, as linkCount never exceeds the number of edges.
        const auto [triangle, edge] = borderEdges[link * borderEdges.size() / linkCount];
        triangles[triangle].m_edges[edge] = int16_t(link);
        triangles[triangle].m_flags |= uint16_t(1u << edge);
        linkTriangles.push_back(uint16_t(triangle));
    }
    std::vector<uint16_t> doorTriangles;
    for (size_t door = 0; door < aShape.m_doors.size(); ++door)
    {
        // Several doors may draw the same triangle, and it may already carry a link, so the flag
        // is added with OR.
        const uint16_t triangle = uint16_t(random.Between(0, uint32_t(triangles.size() - 1)));
        triangles[triangle].m_flags |= kDoorTriangleFlag;
        doorTriangles.push_back(triangle);
    }
    std::vector<uint16_t> coverTriangles;
    // 8 triangles get no cover, 18 get one, and 30 or more get three. The draws may repeat a
    // triangle.
    const size_t coverCount = std::min(kMaxCoverTriangles, triangles.size() / kTrianglesPerCoverTriangle);
    for (size_t cover = 0; cover < coverCount; ++cover)
        coverTriangles.push_back(uint16_t(random.Between(0, uint32_t(triangles.size() - 1))));
    std::sort(coverTriangles.begin(), coverTriangles.end());

    ByteWriter data;
    data.WriteU32(kNavMeshVersion);
    data.WriteU32(kNavMeshMagic);
    data.WriteU32(aLocation.m_world);
    // Either branch writes four bytes, so what follows keeps its offset. The exterior form puts Y
    // before X.
    if (aLocation.m_world == 0)
    {
        data.WriteU32(aLocation.m_cell);
    }
    else
    {
        data.WriteI16(aLocation.m_gridY);
        data.WriteI16(aLocation.m_gridX);
    }

    data.WriteI32(int32_t(vertices.size()));
    for (const Vertex& vertex : vertices)
    {
        data.WriteFloat(vertex.m_x);
        data.WriteFloat(vertex.m_y);
        data.WriteFloat(vertex.m_z);
    }
    data.WriteI32(int32_t(triangles.size()));
    for (const Triangle& triangle : triangles)
    {
        for (int16_t vertex : triangle.m_vertices)
            data.WriteI16(vertex);
        for (int16_t edge : triangle.m_edges)
            data.WriteI16(edge);
        data.WriteU16(triangle.m_flags);
        data.WriteU16(triangle.m_coverFlags);
    }
    data.WriteI32(int32_t(linkCount));
    for (size_t link = 0; link < linkCount; ++link)
    {
        data.WriteU32(kEdgeLinkType);
        // Written as given, so the caller must pass ids already in stored form.
        data.WriteU32(aShape.m_linkedMeshes[link]);
        data.WriteU16(linkTriangles[link]);
    }
    data.WriteI32(int32_t(aShape.m_doors.size()));
    for (size_t door = 0; door < aShape.m_doors.size(); ++door)
    {
        data.WriteU16(doorTriangles[door]);
        data.WriteU32(kDoorLinkType);
        data.WriteU32(aShape.m_doors[door]);
    }
    data.WriteI32(int32_t(coverTriangles.size()));
    for (uint16_t cover : coverTriangles)
        data.WriteU16(cover);

    // Needs at least one vertex, which the minimum of two rows and two columns guarantees.
    Vertex low = vertices.front();
    Vertex high = vertices.front();
    for (const Vertex& vertex : vertices)
    {
        low = {std::min(low.m_x, vertex.m_x), std::min(low.m_y, vertex.m_y), std::min(low.m_z, vertex.m_z)};
        high = {std::max(high.m_x, vertex.m_x), std::max(high.m_y, vertex.m_y), std::max(high.m_z, vertex.m_z)};
    }
    const uint32_t gridSize = GridSizeFor(triangles.size());
    data.WriteU32(gridSize);
    data.WriteFloat((high.m_x - low.m_x) / float(gridSize));
    data.WriteFloat((high.m_y - low.m_y) / float(gridSize));
    for (float bound : {low.m_x, low.m_y, low.m_z, high.m_x, high.m_y, high.m_z})
        data.WriteFloat(bound);

    // Each grid cell lists the triangles of the grid squares that fall in it.
    const uint32_t squaresPerRow = aShape.m_columns - 1;
    const uint32_t squareRows = aShape.m_rows - 1;
    for (uint32_t cellY = 0; cellY < gridSize; ++cellY)
    {
        for (uint32_t cellX = 0; cellX < gridSize; ++cellX)
        {
            std::vector<uint16_t> cellTriangles;
            // Integer division makes each range end where the next begins, so every square lands
            // in exactly one cell: 5 rows over 2 divisions split into rows 0-1 and 2-4. With fewer
            // squares than divisions, some cells stay empty and write only a zero count.
            for (uint32_t row = cellY * squareRows / gridSize; row < (cellY + 1) * squareRows / gridSize; ++row)
            {
                for (uint32_t column = cellX * squaresPerRow / gridSize;
                     column < (cellX + 1) * squaresPerRow / gridSize; ++column)
                {
                    cellTriangles.push_back(uint16_t(2 * (row * squaresPerRow + column)));
                    cellTriangles.push_back(uint16_t(2 * (row * squaresPerRow + column) + 1));
                }
            }
            data.WriteU16(uint16_t(cellTriangles.size()));
            for (uint16_t triangle : cellTriangles)
                data.WriteU16(triangle);
        }
    }
    return data.TakeBytes();
}
} // namespace SampleData
