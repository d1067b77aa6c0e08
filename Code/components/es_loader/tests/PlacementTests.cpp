// Where placed objects stand, read again from their files.
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/ESLoader.h>
#include <es_loader/Placement.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

using namespace PluginFiles;
using Format::GroupType;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
// A full DATA chunk of 24 bytes: three position floats, then three rotation floats, of which only
// the last can be chosen here.
Bytes Position(float aX, float aY, float aZ, float aRotation)
{
    return Cat({F32(aX), F32(aY), F32(aZ), F32(0), F32(0), F32(aRotation)});
}

// Alpha.esm: the world 0x3C with the exterior cell 0x800 (in block and sub-block), whose
// temporary children hold the references 0x801 (REFR) and 0x802 (a DATA of 20 bytes), and
// whose persistent children hold the actor 0x803; the interior cell 0x900 with the
// reference 0x901 and the static 0x902 (no placed type). Beta.esp, on Alpha, moves 0x801
// (its own file numbers the world and the cell as 0x00...: its master's) and places its
// own 0x01000801 in the interior cell.
struct PlacedFiles
{
    // Group takes its content first and its label and type after it, so the arguments that close a
    // lambda describe the group opened above it. A record's children are not nested in the record:
    // they follow it in a group labelled with its form id.
    PlacedFiles()
    {
        PluginWriter alpha;
        Header(alpha);
        alpha.Group(
            [&] {
                alpha.Record("WRLD", 0x3C, [&] { alpha.Chunk("EDID", Z("Tamriel")); });
                alpha.Group(
                    [&] {
                        alpha.Group(
                            [&] {
                                alpha.Group(
                                    [&] {
                                        alpha.Record("CELL", 0x800, [&] { alpha.Chunk("EDID", Z("Outside")); });
                                        alpha.Group(
                                            [&] {
                                                // The persistent children come first, so 0x803
                                                // stands before 0x801 in the file, while the test
                                                // expects the cell's list in ascending order of id.
                                                alpha.Group(
                                                    [&] {
                                                        alpha.Record("ACHR", 0x803, [&] {
                                                            alpha.Chunk("DATA", Position(1, 2, 3, 0.5f));
                                                        });
                                                    },
                                                    0x800, GroupType::kCellPersistentChildren);
                                                alpha.Group(
                                                    [&] {
                                                        alpha.Record("REFR", 0x801, [&] {
                                                            alpha.Chunk("NAME", U32(0x10));
                                                            alpha.Chunk("DATA", Position(100, -200, 30, 1.5f));
                                                        });
                                                        // One float short of the 24 bytes a placement needs,
                                                        // so the record can be read but yields no placement.
                                                        alpha.Record("REFR", 0x802,
                                                                     [&] { alpha.Chunk("DATA", Fill(20)); });
                                                    },
                                                    0x800, GroupType::kCellTemporaryChildren);
                                            },
                                            0x800, GroupType::kCellChildren);
                                    },
                                    0, GroupType::kExteriorCellSubBlock);
                            },
                            0, GroupType::kExteriorCellBlock);
                    },
                    0x3C, GroupType::kWorldChildren);
            },
            "WRLD");
        // No world's group encloses this block, which is why objects in cell 0x900 are expected to
        // have a cell but no world.
        alpha.Group(
            [&] {
                alpha.Group(
                    [&] {
                        alpha.Record("CELL", 0x900, [&] { alpha.Chunk("EDID", Z("Inside")); });
                        alpha.Group(
                            [&] {
                                alpha.Group(
                                    [&] {
                                        alpha.Record("REFR", 0x901, [&] { alpha.Chunk("DATA", Position(4, 5, 6, 0)); });
                                        // The DATA is as complete as that of 0x901, so only the
                                        // record type can keep this one from being a placement.
                                        alpha.Record("STAT", 0x902, [&] { alpha.Chunk("DATA", Position(4, 5, 6, 0)); });
                                    },
                                    0x900, GroupType::kCellTemporaryChildren);
                            },
                            0x900, GroupType::kCellChildren);
                    },
                    0, GroupType::kInteriorCellSubBlock);
            },
            0, GroupType::kInteriorCellBlock);
        folder.Plugin("Alpha.esm", alpha.Finish());

        PluginWriter beta;
        // With one master, a top byte of 00 in this file's ids means Alpha and 01 means Beta
        // itself. That makes 0x801 an override and 0x01000801 a new record, though their lower
        // digits match.
        Header(beta, {"Alpha.esm"});
        beta.Group(
            [&] {
                beta.Group(
                    [&] {
                        // Neither the cell record nor the block groups are repeated here. The
                        // labels of the enclosing groups, 0x800 and 0x3C, are all that tells where
                        // the object belongs.
                        beta.Group(
                            [&] { beta.Record("REFR", 0x801, [&] { beta.Chunk("DATA", Position(7, 8, 9, 2.5f)); }); },
                            0x800, GroupType::kCellTemporaryChildren);
                    },
                    0x3C, GroupType::kWorldChildren);
            },
            "WRLD");
        beta.Group(
            [&] {
                beta.Group([&] { beta.Record("REFR", 0x01000801, [&] { beta.Chunk("DATA", Position(0, 0, 0, 0)); }); },
                           0x900, GroupType::kCellTemporaryChildren);
            },
            "CELL");
        folder.Plugin("Beta.esp", beta.Finish());
        // Beta comes last, so its version of 0x801 wins over Alpha's. It also loads at index 1, so
        // its own id stays 0x01000801 in the collection.
        folder.LoadOrder("Alpha.esm\nBeta.esp\n");
    }

    // Constructed before the constructor's body runs, which writes both plugins and the load order
    // into it. It has to outlive the readers, since placements are read from the files again.
    DataFolder folder;
};

TEST(Placement, IsTheDataChunkAndTheNearestEnclosingCellAndWorld)
{
    const PlacedFiles files;
    // Placements come from the files and not from decoded records, so both ways of loading must
    // give the same answers.
    for (const bool indexOnly : {false, true})
    {
        SCOPED_TRACE(indexOnly ? "index only" : "decoding");
        ESLoader loader(files.folder.data);
        // Has to be set before the collection is built, as that is when records are decoded or
        // only indexed.
        loader.SetIndexOnly(indexOnly);
        const auto collection = loader.BuildRecordCollection();
        ASSERT_TRUE(collection);
        RecordReader reader(*collection);
        PlacementReader placements(reader);

        // Moved by Beta, whose groups name the master's cell and world.
        EXPECT_EQ(placements.Read(0x801), (Placement{{7, 8, 9}, {0, 0, 2.5f}, 0x800, 0x3C}));
        EXPECT_EQ(placements.Read(0x803), (Placement{{1, 2, 3}, {0, 0, 0.5f}, 0x800, 0x3C}));
        EXPECT_EQ(placements.Read(0x901), (Placement{{4, 5, 6}, {0, 0, 0}, 0x900, std::nullopt}));
        // A position of all zeros is still a placement, distinct from having none.
        EXPECT_EQ(placements.Read(0x01000801), (Placement{{0, 0, 0}, {0, 0, 0}, 0x900, std::nullopt}));
        // Starts at a value the next call must change, so kRead below can only have come from
        // Read.
        ReadResult result = ReadResult::kNoRecord;
        EXPECT_EQ(placements.Read(0x802, &result), std::nullopt);
        // The result tells whether the record was read, not whether it gave a placement: 0x802 is
        // read and still gives nullopt.
        EXPECT_EQ(result, ReadResult::kRead);
        EXPECT_EQ(placements.Read(0x902, &result), std::nullopt);
        EXPECT_EQ(result, ReadResult::kRead);
        // The cell has a record but is not a placed object itself. The result pointer may be left
        // out.
        EXPECT_EQ(placements.Read(0x800), std::nullopt);
        EXPECT_EQ(placements.Read(0x12345, &result), std::nullopt);
        EXPECT_EQ(result, ReadResult::kNoRecord);

        // 0x801 appears once although both files hold it, and 0x802 is missing because it has no
        // placement.
        EXPECT_THAT(placements.ReferencesIn(0x800), ElementsAre(0x801u, 0x803u));
        EXPECT_THAT(placements.ReferencesIn(0x900), ElementsAre(0x901u, 0x01000801u));
        // Worlds are not cells: objects are listed under their nearest cell only, and an id
        // without references gives an empty list.
        EXPECT_THAT(placements.ReferencesIn(0x3C), IsEmpty());
    }
}

// The one pass over the files that finds every cell's references gives what reading
// each record alone gives.
TEST(Placement, ReferencesFoundInOnePassAreThoseReadOneByOne)
{
    const PlacedFiles files;
    ESLoader loader(files.folder.data);
    const auto collection = loader.BuildRecordCollection();
    ASSERT_TRUE(collection);
    RecordReader reader(*collection);
    PlacementReader placements(reader);
    // Asked before any single read, so this list cannot build on placements that were looked up
    // one by one.
    const std::span<const uint32_t> first = placements.ReferencesIn(0x800);
    // A second reader over the same records, so its answers do not come from the lists that the
    // first one gathered.
    PlacementReader alone(reader);
    // Goes through every record, including the world, the cells, the static and the short 0x802,
    // so that records without a placement are compared as well.
    for (const auto& [formId, record] : collection->m_allRecords)
    {
        const std::optional<Placement> placement = alone.Read(formId);
        // Without a placement the lookup falls back to cell 0, whose list must not hold the record
        // either.
        const std::span<const uint32_t> cell = placements.ReferencesIn(placement ? placement->m_parentCell : 0);
        // Both sides must agree: 0x901 has a placement and is found under 0x900, while 0x902 has
        // none and is not found.
        EXPECT_EQ(placement.has_value(), std::find(cell.begin(), cell.end(), formId) != cell.end()) << formId;
    }
    // 0x801 and 0x803.
    EXPECT_EQ(first.size(), 2u);
}
} // namespace
