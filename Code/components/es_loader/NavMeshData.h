#pragma once

// The NVNM chunk of a NAVM record: where the mesh lies, its geometry, its links and
// the header of its search grid. Every form id is kept as stored. Element counts
// are honoured up to what the remaining data can hold; a negative count takes no
// elements and ends the data, so the fields after it stay zero. Plain values.

#include <Kestrel/Buffer.h>
#include <Kestrel/Containers.h>

#include <cstdint>
#include <optional>

namespace Chunks
{
struct NavMeshData
{
    // Also the type of the bounds corners.
    struct Vertex
    {
        float m_x = 0.f;
        float m_y = 0.f;
        float m_z = 0.f;
    };

    struct Triangle
    {
        int16_t m_vertexIndices[3] = {};
        int16_t m_edgeIndices[3] = {};
        uint16_t m_flags = 0;
        uint16_t m_coverFlags = 0;
    };

    // 10 bytes on disk, each field read on its own.
    struct EdgeLink
    {
        uint32_t m_type = 0;
        uint32_t m_navMeshId = 0;
        uint16_t m_triangle = 0;
    };

    // 10 bytes on disk, each field read on its own.
    struct DoorLink
    {
        uint16_t m_triangle = 0;
        uint32_t m_type = 0;
        uint32_t m_doorId = 0;
    };

    NavMeshData() = default;
    explicit NavMeshData(Kestrel::Buffer::Reader& aReader);

    uint32_t m_version = 0;
    uint32_t m_magic = 0;
    // 0 for a mesh in an interior cell.
    uint32_t m_parentWorld = 0;
    // m_parentWorld in load-order numbering (ResolveFormId), set by the record that reads it.
    uint32_t m_resolvedParentWorld = 0;
    // Present only when m_parentWorld is 0.
    std::optional<uint32_t> m_parentCell;
    // Present only when m_parentWorld is not 0; stored Y first.
    std::optional<int16_t> m_gridX;
    std::optional<int16_t> m_gridY;
    Kestrel::Vector<Vertex> m_vertices;
    Kestrel::Vector<Triangle> m_triangles;
    Kestrel::Vector<EdgeLink> m_edgeLinks;
    Kestrel::Vector<DoorLink> m_doorLinks;
    Kestrel::Vector<uint16_t> m_coverTriangles;
    uint32_t m_gridSize = 0;
    float m_maxDistanceX = 0.f;
    float m_maxDistanceY = 0.f;
    Vertex m_boundsMin;
    Vertex m_boundsMax;
};

static_assert(sizeof(NavMeshData::Vertex) == 12, "a vertex is read as one 12-byte block");
static_assert(sizeof(NavMeshData::Triangle) == 16, "a triangle is read as one 16-byte block");
} // namespace Chunks
