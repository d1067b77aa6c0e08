/*
 * Builds the bytes of a navigation mesh chunk by hand, parses them with Chunks::NavMeshData and
 * checks the fields. The chunk runs in a fixed order: version, magic, parent world, four bytes
 * whose meaning depends on that world, five counted arrays, then the grid header. Nothing in it
 * gives offsets, so each part is found only by reading the ones before it to their exact length.
 * The mesh advances the reader that ChunkData hands out, which lets a test ask afterwards how much
 * was consumed.
 */
#include <es_loader/NavMeshData.h>

#include <es_loader/Testing/RecordBytes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace PluginFiles;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
// The grid header that follows the five arrays: size, max distances, bounds.
Bytes GridHeader()
{
    // 36 bytes, with a different value in nearly every field, so that swapped fields show up in
    // the checks.
    return Cat({U32(3), F32(512.f), F32(256.f), F32(-1.f), F32(-2.f), F32(-3.f), F32(1.f), F32(2.f), F32(3.f)});
}

// Five signed 32-bit counts of zero, 20 bytes; an empty array still takes up its count.
Bytes NoArrays()
{
    return Cat({I32(0), I32(0), I32(0), I32(0), I32(0)});
}
} // namespace

TEST(NavMeshData, WorldMeshReadsYBeforeX)
{
    // A parent world other than zero makes the next four bytes two signed 16-bit coordinates: FE
    // FF is -2 and comes first, as Y, then 03 00 is 3.
    ChunkData data(Cat({U32(12), U32(0xA5A5A5A5), U32(0x3C), Hex("FE FF 03 00"), NoArrays(), GridHeader()}));
    const Chunks::NavMeshData mesh(data.Reader());

    EXPECT_EQ(mesh.m_version, 12u);
    EXPECT_EQ(mesh.m_magic, 0xA5A5A5A5u);
    EXPECT_EQ(mesh.m_parentWorld, 0x3Cu);
    EXPECT_EQ(mesh.m_gridY, -2);
    EXPECT_EQ(mesh.m_gridX, 3);
    EXPECT_FALSE(mesh.m_parentCell.has_value());
}

TEST(NavMeshData, InteriorMeshReadsTheParentCell)
{
    // With parent world 0 the same four bytes are one 32-bit cell id, and the grid coordinates
    // stay unset.
    ChunkData data(Cat({U32(12), U32(0), U32(0), U32(0x000C8E5A), NoArrays(), GridHeader()}));
    const Chunks::NavMeshData mesh(data.Reader());

    EXPECT_EQ(mesh.m_parentCell, 0x000C8E5Au);
    EXPECT_FALSE(mesh.m_gridX.has_value());
    EXPECT_FALSE(mesh.m_gridY.has_value());
    EXPECT_EQ(mesh.m_gridSize, 3u);
}

TEST(NavMeshData, EmptyArraysPutTheGridRightBehindTheFifthCount)
{
    // 16 bytes of header, 20 of counts and 36 of grid header make 72; the EE behind them must be
    // the one byte left.
    ChunkData data(Cat({U32(12), U32(0), U32(0x3C), Hex("00 00 00 00"), NoArrays(), GridHeader(), Hex("EE")}));
    const Chunks::NavMeshData mesh(data.Reader());

    EXPECT_THAT(mesh.m_vertices, IsEmpty());
    EXPECT_THAT(mesh.m_coverTriangles, IsEmpty());
    EXPECT_EQ(mesh.m_gridSize, 3u);
    EXPECT_EQ(mesh.m_maxDistanceX, 512.f);
    EXPECT_EQ(mesh.m_maxDistanceY, 256.f);
    EXPECT_EQ(mesh.m_boundsMin.m_z, -3.f);
    EXPECT_EQ(mesh.m_boundsMax.m_x, 1.f);
    EXPECT_EQ(mesh.m_boundsMax.m_z, 3.f);
    EXPECT_EQ(data.Reader().GetBytesLeft(), 1u); // the grid cells are not read
}

TEST(NavMeshData, ReadsEveryArrayInFileOrder)
{
    // Element sizes in file order: vertex 12 bytes, triangle 16, edge link 10, door link 10, cover
    // triangle 2. A door link starts with its triangle, while an edge link ends with it.
    ChunkData data(Cat({
        U32(12),  U32(0),          U32(0x3C),       Hex("01 00 02 00"),
        I32(2),   F32(1.f),        F32(2.f),        F32(3.f),
        F32(4.f), F32(5.f),        F32(6.f),        I32(1),
        I16(0),   I16(1),          I16(2),          I16(-1),
        I16(5),   I16(6),          U16(0x0800),     U16(0x1234),
        I32(2),   U32(1),          U32(0x0001A2B3), U16(7),
        U32(2),   U32(0x0001C4D5), U16(9),          I32(1),
        U16(4),   U32(0x11),       U32(0x000DEAD0), I32(3),
        U16(10),  U16(11),         U16(12),         GridHeader(),
    }));
    const Chunks::NavMeshData mesh(data.Reader());

    ASSERT_EQ(mesh.m_vertices.size(), 2u);
    EXPECT_EQ(mesh.m_vertices[1].m_x, 4.f);
    EXPECT_EQ(mesh.m_vertices[1].m_z, 6.f);
    ASSERT_EQ(mesh.m_triangles.size(), 1u);
    EXPECT_THAT(mesh.m_triangles[0].m_vertexIndices, ElementsAre(0, 1, 2));
    EXPECT_THAT(mesh.m_triangles[0].m_edgeIndices, ElementsAre(-1, 5, 6));
    EXPECT_EQ(mesh.m_triangles[0].m_flags, 0x0800);
    EXPECT_EQ(mesh.m_triangles[0].m_coverFlags, 0x1234);
    // Edge links are 10 bytes apart in the file.
    ASSERT_EQ(mesh.m_edgeLinks.size(), 2u);
    EXPECT_EQ(mesh.m_edgeLinks[0].m_navMeshId, 0x0001A2B3u);
    EXPECT_EQ(mesh.m_edgeLinks[0].m_triangle, 7);
    // The second link checks the step: a struct padded to 12 bytes would start reading it two
    // bytes late.
    EXPECT_EQ(mesh.m_edgeLinks[1].m_type, 2u);
    EXPECT_EQ(mesh.m_edgeLinks[1].m_navMeshId, 0x0001C4D5u);
    EXPECT_EQ(mesh.m_edgeLinks[1].m_triangle, 9);
    ASSERT_EQ(mesh.m_doorLinks.size(), 1u);
    EXPECT_EQ(mesh.m_doorLinks[0].m_triangle, 4);
    EXPECT_EQ(mesh.m_doorLinks[0].m_type, 0x11u);
    EXPECT_EQ(mesh.m_doorLinks[0].m_doorId, 0x000DEAD0u);
    EXPECT_THAT(mesh.m_coverTriangles, ElementsAre(10, 11, 12));
    EXPECT_EQ(mesh.m_gridSize, 3u);
    EXPECT_EQ(mesh.m_boundsMin.m_x, -1.f);
}

TEST(NavMeshData, CountsTheDataCannotHoldTakeWhatFitsAndEndTheData)
{
    struct Case
    {
        const char* name;
        Bytes arrays;
        size_t vertices;
        size_t triangles;
        size_t coverTriangles;
    };
    // Whole elements that fit are kept: 30 bytes give two vertices of 12, 20 bytes one triangle of
    // 16, 7 bytes three cover indices of 2. A negative count gives none, although 100 bytes could
    // hold eight vertices.
    const Case cases[] = {
        {"vertex count beyond the data", Cat({I32(1000), Fill(30)}), 2, 0, 0},
        {"negative vertex count", Cat({I32(-1), Fill(100)}), 0, 0, 0},
        {"most negative triangle count", Cat({I32(0), I32(INT32_MIN), Fill(100)}), 0, 0, 0},
        {"cover count of 2^31-1", Cat({I32(0), I32(0), I32(0), I32(0), I32(INT32_MAX), Fill(7)}), 0, 0, 3},
        {"triangles cut mid-element", Cat({I32(0), I32(2), Fill(20)}), 0, 1, 0},
    };
    for (const Case& c : cases)
    {
        ChunkData data(Cat({U32(12), U32(0), U32(0x3C), Hex("01 00 02 00"), c.arrays}));
        const Chunks::NavMeshData mesh(data.Reader());
        EXPECT_EQ(mesh.m_vertices.size(), c.vertices) << c.name;
        EXPECT_EQ(mesh.m_triangles.size(), c.triangles) << c.name;
        EXPECT_EQ(mesh.m_coverTriangles.size(), c.coverTriangles) << c.name;
        // Everything behind the cut stays at its default.
        EXPECT_THAT(mesh.m_doorLinks, IsEmpty()) << c.name;
        EXPECT_EQ(mesh.m_gridSize, 0u) << c.name;
        EXPECT_EQ(mesh.m_boundsMax.m_z, 0.f) << c.name;
        // The rest is consumed too, even the 100 bytes behind a negative count, so no later field
        // is read from misplaced bytes.
        EXPECT_TRUE(data.Reader().Eof()) << c.name;
    }
}

TEST(NavMeshData, CutShortHeaderStillSetsTheOptionals)
{
    // Only one of the four coordinate bytes is there. The world still decides which optionals are
    // set, and they hold 0 rather than a value made from the lone FE.
    ChunkData data(Cat({U32(12), U32(0), U32(0x3C), Hex("FE")}));
    const Chunks::NavMeshData mesh(data.Reader());

    EXPECT_EQ(mesh.m_gridY, 0);
    EXPECT_EQ(mesh.m_gridX, 0);
}
