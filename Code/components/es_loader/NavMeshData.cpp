#include <es_loader/NavMeshData.h>

#include <es_loader/Chunks.h>

#include <type_traits>

namespace Chunks
{
namespace
{
constexpr size_t kLinkSize = 10;

// Reads an int32 element count, sizes aArray to the elements the data left can
// hold and lets aReadElements fill them. A negative count takes nothing; a negative
// or cut count ends the data afterwards, so the fields behind the array stay zero.
template <class T, class ReadElements> void ReadArray(Kestrel::Buffer::Reader& aReader, Kestrel::Vector<T>& aArray,
                                                      size_t aElementSize, ReadElements aReadElements)
{
    int32_t count = 0;
    aReader.Read(count);
    if (count < 0)
    {
        SkipToEnd(aReader);
        return;
    }

    aArray.resize(CountThatFits(aReader, uint32_t(count), aElementSize));
    aReadElements(aArray);
    if (aArray.size() < size_t(count))
        SkipToEnd(aReader);
}

// Fills aArray, sized to what the data holds, with its elements' bytes as stored.
template <class T> void ReadBlock(Kestrel::Buffer::Reader& aReader, Kestrel::Vector<T>& aArray)
{
    aReader.ReadArray(aArray.data(), aArray.size());
}
} // namespace

NavMeshData::NavMeshData(Kestrel::Buffer::Reader& aReader)
{
    aReader.Read(m_version);
    aReader.Read(m_magic);
    aReader.Read(m_parentWorld);

    if (m_parentWorld == 0)
    {
        uint32_t cell = 0;
        aReader.Read(cell);
        m_parentCell = cell;
    }
    else
    {
        int16_t y = 0;
        aReader.Read(y);
        m_gridY = y;
        int16_t x = 0;
        aReader.Read(x);
        m_gridX = x;
    }

    // Vertices and triangles are stored as they lie in memory: each array is one block.
    ReadArray(aReader, m_vertices, sizeof(Vertex), [&](auto& aVertices) { ReadBlock(aReader, aVertices); });
    ReadArray(aReader, m_triangles, sizeof(Triangle), [&](auto& aTriangles) { ReadBlock(aReader, aTriangles); });
    ReadArray(aReader, m_edgeLinks, kLinkSize, [&](auto& aLinks) {
        for (EdgeLink& link : aLinks)
        {
            aReader.Read(link.m_type);
            aReader.Read(link.m_navMeshId);
            aReader.Read(link.m_triangle);
        }
    });
    ReadArray(aReader, m_doorLinks, kLinkSize, [&](auto& aLinks) {
        for (DoorLink& link : aLinks)
        {
            aReader.Read(link.m_triangle);
            aReader.Read(link.m_type);
            aReader.Read(link.m_doorId);
        }
    });
    ReadArray(aReader, m_coverTriangles, sizeof(uint16_t), [&](auto& aIndices) { ReadBlock(aReader, aIndices); });

    aReader.Read(m_gridSize);
    if (float maxDistance[2] = {}; aReader.Read(maxDistance))
    {
        m_maxDistanceX = maxDistance[0];
        m_maxDistanceY = maxDistance[1];
    }
    aReader.Read(m_boundsMin);
    aReader.Read(m_boundsMax);
}
} // namespace Chunks
