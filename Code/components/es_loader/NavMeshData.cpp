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
    ReadRaw(aReader, count);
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
    static_assert(std::is_trivially_copyable_v<T>);
    aReader.ReadBytes(reinterpret_cast<uint8_t*>(aArray.data()), aArray.size() * sizeof(T));
}
} // namespace

NavMeshData::NavMeshData(Kestrel::Buffer::Reader& aReader)
{
    ReadRaw(aReader, m_version);
    ReadRaw(aReader, m_magic);
    ReadRaw(aReader, m_parentWorld);

    if (m_parentWorld == 0)
    {
        uint32_t cell = 0;
        ReadRaw(aReader, cell);
        m_parentCell = cell;
    }
    else
    {
        int16_t y = 0;
        ReadRaw(aReader, y);
        m_gridY = y;
        int16_t x = 0;
        ReadRaw(aReader, x);
        m_gridX = x;
    }

    // Vertices and triangles are stored as they lie in memory: each array is one block.
    ReadArray(aReader, m_vertices, sizeof(Vertex), [&](auto& aVertices) { ReadBlock(aReader, aVertices); });
    ReadArray(aReader, m_triangles, sizeof(Triangle), [&](auto& aTriangles) { ReadBlock(aReader, aTriangles); });
    ReadArray(aReader, m_edgeLinks, kLinkSize, [&](auto& aLinks) {
        for (EdgeLink& link : aLinks)
        {
            ReadRaw(aReader, link.m_type);
            ReadRaw(aReader, link.m_navMeshId);
            ReadRaw(aReader, link.m_triangle);
        }
    });
    ReadArray(aReader, m_doorLinks, kLinkSize, [&](auto& aLinks) {
        for (DoorLink& link : aLinks)
        {
            ReadRaw(aReader, link.m_triangle);
            ReadRaw(aReader, link.m_type);
            ReadRaw(aReader, link.m_doorId);
        }
    });
    ReadArray(aReader, m_coverTriangles, sizeof(uint16_t), [&](auto& aIndices) { ReadBlock(aReader, aIndices); });

    ReadRaw(aReader, m_gridSize);
    if (float maxDistance[2] = {}; ReadRaw(aReader, maxDistance))
    {
        m_maxDistanceX = maxDistance[0];
        m_maxDistanceY = maxDistance[1];
    }
    ReadRaw(aReader, m_boundsMin);
    ReadRaw(aReader, m_boundsMax);
}
} // namespace Chunks
