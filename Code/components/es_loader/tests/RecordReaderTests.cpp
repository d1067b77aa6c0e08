// Where every record came from, and reading it again from its file after the load.
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/ESLoader.h>
#include <es_loader/EditorIdReader.h>
#include <es_loader/EditorIds.h>
#include <es_loader/RecordReader.h>
#include <es_loader/ReopenedFiles.h>

#include <Kestrel/Testing/LogCapture.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace PluginFiles;
using Kestrel::Testing::LogCapture;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace
{
namespace fs = std::filesystem;

using ChunkPairs = std::vector<std::pair<std::string, std::string>>;

// Copies each chunk into strings of its own, so an expected list can be written as plain type and
// data pairs and compared in order. Chunks of the same type stay separate entries.
ChunkPairs ChunksOf(const RecordContents& aContents)
{
    ChunkPairs chunks;
    for (const RecordChunk& chunk : aContents.GetChunks())
    {
        const std::span<const uint8_t> data = aContents.GetData(chunk);
        // The four type bytes have no terminator after them, so the length is given. The data is
        // copied by its range, so zero bytes inside it survive: an EDID of "Large" compares as six
        // characters, terminator included.
        chunks.emplace_back(std::string(reinterpret_cast<const char*>(&chunk.m_type), 4),
                            std::string(data.begin(), data.end()));
    }
    return chunks;
}

// The editor id as a std::string, for comparing.
std::optional<std::string> EditorIdOf(RecordReader& aReader, uint32_t aFormId, ReadResult* aResult = nullptr)
{
    // aResult is handed through because an empty answer has two meanings: a record that was read
    // but has no editor id (0x802 below, kRead), and one that could not be read (0x12345,
    // kNoRecord).
    const std::optional<Kestrel::String> editorId = aReader.ReadEditorId(aFormId, aResult);
    if (!editorId)
        return std::nullopt;
    return std::string(editorId->data(), editorId->size());
}

// Keeps every byte, zeros included, so U32(7) becomes a string of four characters to match what
// ChunksOf gives.
std::string BytesText(const Bytes& aBytes)
{
    return std::string(aBytes.begin(), aBytes.end());
}

// Takes the index of a definition, not a form id: one form id can have several definitions, each
// at an offset in its own file.
uint64_t OffsetOf(const RecordCollection& aCollection, uint32_t aDefinition)
{
    return aCollection.GetSources().GetDefinition(aDefinition).GetOffset();
}

// Alpha.esm defines 0x800 (a static with an editor id), 0x801 (a compressed one whose
// payload needs an "XXXX") and 0x802; Beta.esp, on Alpha, overrides 0x800 and adds its
// own 0x01000800.
struct TwoFiles
{
    // Writes both plugins and the load order before any Load. Beta's record ids depend on the
    // master list given to its header, and the offsets are noted as the records are written, for
    // comparing with what the loader finds.
    TwoFiles()
    {
        PluginWriter alpha;
        Header(alpha);
        alpha.Group(
            [&] {
                alphaStatic = alpha.Record("STAT", 0x800, [&] {
                    alpha.Chunk("EDID", Z("AlphaRock"));
                    alpha.Chunk("DATA", U32(7));
                });
                alphaCompressed = alpha.CompressedRecord("STAT", 0x801, [&] {
                    alpha.Chunk("EDID", Z("Large"));
                    // A chunk header holds its size in two bytes, at most 65535, so 70000 bytes
                    // don't fit and the size has to stand in an XXXX chunk in front.
                    alpha.Chunk("MODL", Bytes(70000, 'm'));
                    alpha.Chunk("DNAM", U32(3));
                });
                // Has no EDID, which makes it the record that reads well and still gives no editor
                // id.
                alpha.Record("STAT", 0x802, [&] { alpha.Chunk("OBND", Fill(12)); });
            },
            "STAT");
        folder.Plugin("Alpha.esm", alpha.Finish());

        PluginWriter beta;
        // With Alpha.esm as its one master, index 0 in Beta's ids means Alpha and index 1 means
        // Beta itself. So 0x800 below overrides Alpha's record and 0x01000800 is a new one.
        Header(beta, {"Alpha.esm"});
        beta.Group(
            [&] {
                betaOverride = beta.Record("STAT", 0x800, [&] { beta.Chunk("EDID", Z("BetaRock")); });
                beta.Record("STAT", 0x01000800, [&] { beta.Chunk("EDID", Z("BetaOwn")); });
            },
            "STAT");
        folder.Plugin("Beta.esp", beta.Finish());
        folder.LoadOrder("Alpha.esm\nBeta.esp\n");
    }

    // Uses a new loader each time, so one pair of files can be loaded with different settings. The
    // loader is gone when the collection is returned, but the files must stay in place, as a
    // RecordReader goes back to them.
    Kestrel::UniquePtr<RecordCollection> Load(bool aIndexOnly = false, bool aKeepVersions = false) const
    {
        ESLoader loader(folder.data);
        loader.SetIndexOnly(aIndexOnly);
        loader.SetKeepVersions(aKeepVersions);
        return loader.BuildRecordCollection();
    }

    DataFolder folder;
    // Where each record starts in its file, as returned by the writer. Alpha's and Beta's 0x800
    // have separate fields because both versions are looked up.
    size_t alphaStatic = 0;
    size_t alphaCompressed = 0;
    size_t betaOverride = 0;
};

TEST(RecordOrigin, EveryRecordKnowsTheFileAndPlaceItWasReadFrom)
{
    const TwoFiles files;
    for (const bool indexOnly : {false, true})
    {
        SCOPED_TRACE(indexOnly ? "index only" : "decoding");
        const auto collection = files.Load(indexOnly);
        ASSERT_TRUE(collection);
        const RecordSources& sources = collection->GetSources();
        // Files are listed in load order, so Alpha.esm is entry 0 and Beta.esp entry 1.
        ASSERT_EQ(sources.GetFiles().size(), 2u);
        EXPECT_EQ(sources.GetFiles()[1].m_entry.m_filename, "Beta.esp");
        EXPECT_EQ(sources.GetFiles()[1].m_path, files.folder.data / "Beta.esp");
        EXPECT_EQ(sources.GetFiles()[1].m_identity.m_size, fs::file_size(files.folder.data / "Beta.esp"));
        // Every record read is a definition, the overridden one too.
        EXPECT_EQ(sources.GetDefinitionCount(), 5u);
        // Alpha's three records and Beta's two make five definitions, but 0x800 is in both files,
        // which leaves four form ids.
        EXPECT_EQ(collection->m_allRecords.size(), 4u);

        EXPECT_EQ(collection->GetOrigin(0x800)->m_filename, "Beta.esp");
        EXPECT_EQ(collection->GetOrigin(0x801)->m_filename, "Alpha.esm");
        EXPECT_EQ(collection->GetOrigin(0x01000800)->m_filename, "Beta.esp");
        // An id that no file defines gives null, so GetOrigin has to be checked before use where
        // the id may be unknown.
        EXPECT_EQ(collection->GetOrigin(0x12345), nullptr);
        const uint32_t kept = collection->m_allRecords.at(0x800).m_definition;
        // The definition kept for 0x800 is the one from the file later in the load order, so its
        // offset is the one in Beta.esp.
        EXPECT_EQ(OffsetOf(*collection, kept), files.betaOverride);
        EXPECT_EQ(OffsetOf(*collection, collection->m_allRecords.at(0x801).m_definition), files.alphaCompressed);
        // Without versions kept, only the kept definition.
        EXPECT_THAT(collection->GetDefinitions(0x800), ElementsAre(kept));
        EXPECT_FALSE(sources.KeepsVersions());
    }
}

TEST(RecordOrigin, KeptVersionsListEveryDefinitionInTheOrderRead)
{
    const TwoFiles files;
    const auto collection = files.Load(false, true);
    ASSERT_TRUE(collection);
    const Kestrel::Vector<uint32_t> versions = collection->GetDefinitions(0x800);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(collection->GetSources().GetFileOf(versions[0]).m_entry.m_filename, "Alpha.esm");
    EXPECT_EQ(OffsetOf(*collection, versions[0]), files.alphaStatic);
    // The last version listed is the one the collection keeps; the earlier ones were overridden.
    EXPECT_EQ(versions[1], collection->m_allRecords.at(0x800).m_definition);
    EXPECT_EQ(collection->GetDefinitions(0x802).size(), 1u);
    // No file defines 0x803, and the answer is an empty list, not an error.
    EXPECT_THAT(collection->GetDefinitions(0x803), IsEmpty());

    RecordReader reader(*collection);
    // ReadDefinition goes by definition and not by form id, so it also reaches the version that
    // lost. The literal's length of 10 counts the nine letters of AlphaRock and its zero byte.
    EXPECT_THAT(ChunksOf(reader.ReadDefinition(versions[0])),
                ElementsAre(std::pair{std::string("EDID"), std::string("AlphaRock\0", 10)},
                            std::pair{std::string("DATA"), BytesText(U32(7))}));
    EXPECT_THAT(ChunksOf(reader.ReadDefinition(versions[1])),
                ElementsAre(std::pair{std::string("EDID"), std::string("BetaRock\0", 9)}));
}

TEST(RecordReader, GivesTheChunksInflatedWithTheSizeExtensionFolded)
{
    const TwoFiles files;
    for (const bool indexOnly : {false, true})
    {
        SCOPED_TRACE(indexOnly ? "index only" : "decoding");
        const auto collection = files.Load(indexOnly);
        ASSERT_TRUE(collection);
        EXPECT_TRUE(collection->m_objectReferences.empty());
        RecordReader reader(*collection);
        // Starts after the load, so the check for no lines below covers the reader alone.
        LogCapture capture;

        // The chunk list has no XXXX entry: MODL comes out with its full 70000 bytes, and DNAM
        // after it has its own size of four again.
        const RecordContents large = reader.Read(0x801);
        ASSERT_TRUE(large.IsRead()) << DescribeReadResult(large.GetResult());
        EXPECT_THAT(ChunksOf(large), ElementsAre(std::pair{std::string("EDID"), std::string("Large\0", 6)},
                                                 std::pair{std::string("MODL"), std::string(70000, 'm')},
                                                 std::pair{std::string("DNAM"), BytesText(U32(3))}));
        // The header as stored: compressed, its id in the file's own numbering.
        EXPECT_TRUE(large.GetHeader().m_flags & Record::kCompressed);
        EXPECT_EQ(uint32_t(large.GetHeader().m_formId), 0x801u);

        EXPECT_EQ(EditorIdOf(reader, 0x800), "BetaRock");
        EXPECT_EQ(EditorIdOf(reader, 0x01000800), "BetaOwn");
        ReadResult result = ReadResult::kRead;
        // A missing editor id and an unknown form id both give nullopt, and the result tells them
        // apart. Neither counts as an error, so nothing is logged for them.
        EXPECT_EQ(EditorIdOf(reader, 0x802, &result), std::nullopt);
        EXPECT_EQ(result, ReadResult::kRead);
        EXPECT_EQ(EditorIdOf(reader, 0x12345, &result), std::nullopt);
        EXPECT_EQ(result, ReadResult::kNoRecord);
        EXPECT_THAT(capture.Lines(), IsEmpty());

        // Many at once: in file order, whatever the order asked.
        std::vector<std::string> read;
        // Asked for as BetaOwn, Large, BetaRock. Large comes first as it lies in Alpha.esm, the
        // earlier file; then the two from Beta.esp by offset, where the override was written
        // before 0x01000800.
        const std::vector<uint32_t> definitions = {collection->m_allRecords.at(0x01000800).m_definition,
                                                   collection->m_allRecords.at(0x801).m_definition,
                                                   collection->m_allRecords.at(0x800).m_definition};
        reader.ReadEach(definitions, [&](const RecordContents& aContents) {
            // A failed ASSERT inside the lambda leaves the lambda and not the whole test, but that
            // is enough to keep the next line from looking for an EDID in a record that was not
            // read.
            ASSERT_TRUE(aContents.IsRead());
            // The text is copied into a string, so the list does not depend on the contents once
            // the callback has returned.
            read.emplace_back(EditorIdText(aContents.GetData(*aContents.Find(ChunkId::EDID))));
        });
        EXPECT_THAT(read, ElementsAre("Large", "BetaRock", "BetaOwn"));
    }
}

TEST(RecordReader, SplitsChunksOrRefusesThemWhole)
{
    struct Case
    {
        const char* m_name;
        Bytes m_payload;
        ReadResult m_result;
        // How many chunks the list holds after the call. It is 0 for each refused payload, even
        // where a well-formed XXXX came first.
        size_t m_chunks;
    };
    // The payloads are spelled out as bytes: four of type, two of size with the low byte first,
    // then the data. In the third case the XXXX gives 3, so NVNM takes 1, 2, 3 although its own
    // header says 0; DATA goes by its own size again, and the XXXX itself is not counted.
    const Case cases[] = {
        {"empty", {}, ReadResult::kRead, 0},
        {"two chunks", Cat({Bytes{'E', 'D', 'I', 'D', 2, 0, 'a', 0}, Bytes{'D', 'A', 'T', 'A', 0, 0}}),
         ReadResult::kRead, 2},
        {"an XXXX sizes the chunk after it only",
         Cat({Bytes{'X', 'X', 'X', 'X', 4, 0}, U32(3), Bytes{'N', 'V', 'N', 'M', 0, 0, 1, 2, 3},
              Bytes{'D', 'A', 'T', 'A', 0, 0}}),
         ReadResult::kRead, 2},
        {"a chunk header cut short", Bytes{'E', 'D', 'I', 'D', 0}, ReadResult::kBadChunks, 0},
        {"a chunk past the payload", Bytes{'E', 'D', 'I', 'D', 9, 0, 'a'}, ReadResult::kBadChunks, 0},
        {"an XXXX with nothing after it", Cat({Bytes{'X', 'X', 'X', 'X', 4, 0}, U32(3)}), ReadResult::kBadChunks, 0},
        {"an XXXX of two bytes", Bytes{'X', 'X', 'X', 'X', 2, 0, 1, 0, 'D', 'A', 'T', 'A', 0, 0},
         ReadResult::kBadChunks, 0},
        {"an XXXX past the payload", Cat({Bytes{'X', 'X', 'X', 'X', 4, 0}, U32(9), Bytes{'N', 'V', 'N', 'M', 0, 0}}),
         ReadResult::kBadChunks, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        // Filled with three leftover entries beforehand, so the count also shows that SplitChunks
        // replaces the list: two chunks must give 2 and not 5, and a refusal must give 0.
        Kestrel::Vector<RecordChunk> chunks(3, RecordChunk{1, 2, 3});
        EXPECT_EQ(SplitChunks(c.m_payload.data(), c.m_payload.size(), chunks), c.m_result);
        EXPECT_EQ(chunks.size(), c.m_chunks);
    }
    Kestrel::Vector<RecordChunk> chunks;
    const Bytes extended = Cat({Bytes{'X', 'X', 'X', 'X', 4, 0}, U32(3), Bytes{'N', 'V', 'N', 'M', 0, 0, 1, 2, 3}});
    ASSERT_EQ(SplitChunks(extended.data(), extended.size(), chunks), ReadResult::kRead);
    ASSERT_EQ(chunks.size(), 1u);
    // The offset is that of the data, not of a header: the XXXX chunk takes 6 + 4 bytes and the
    // NVNM header 6 more, which makes 16. The size is the XXXX's 3, not the header's 0.
    EXPECT_EQ(chunks[0].m_offset, 16u);
    EXPECT_EQ(chunks[0].m_size, 3u);
}

TEST(EditorIds, MapEveryKeptRecordsEditorIdIgnoringCase)
{
    const TwoFiles files;
    // An index-only load is enough here, since the index gets the editor ids through the reader.
    const auto collection = files.Load(true);
    ASSERT_TRUE(collection);
    RecordReader reader(*collection);
    const EditorIdIndex editorIds(reader);
    // Alpha's 0x800 lost to Beta's, 0x802 has none.
    EXPECT_EQ(editorIds.GetSize(), 3u);
    EXPECT_EQ(editorIds.Find("BetaRock"), 0x800u);
    EXPECT_EQ(editorIds.Find("bETAROCK"), 0x800u);
    EXPECT_EQ(editorIds.Find("large"), 0x801u);
    EXPECT_EQ(editorIds.Find("BetaOwn"), 0x01000800u);
    // The name of an overridden version leads nowhere, even though Alpha.esm still holds it on
    // disk.
    EXPECT_EQ(editorIds.Find("AlphaRock"), std::nullopt);
    // The whole name has to match; the beginning of one is not enough.
    EXPECT_EQ(editorIds.Find("BetaRoc"), std::nullopt);
    EXPECT_EQ(editorIds.Find(""), std::nullopt);
    std::vector<std::string> names;
    for (size_t i = 0; i < editorIds.GetSize(); ++i)
        names.emplace_back(editorIds.GetEditorId(i));
    // The names keep the case they have in the file, although Find ignores it. Their order is left
    // open, so a change to how the index sorts does not matter here.
    EXPECT_THAT(names, testing::UnorderedElementsAre("BetaRock", "Large", "BetaOwn"));
}

TEST(EditorIds, OfTwoThatMatchTheOneReadLaterWins)
{
    DataFolder folder;
    PluginWriter file;
    Header(file);
    file.Group(
        [&] {
            file.Record("STAT", 0x800, [&] { file.Chunk("EDID", Z("Rock")); });
            // Equal to the name above but for case, and on a record of another type: the names of
            // all types share one index.
            file.Record("MISC", 0x801, [&] { file.Chunk("EDID", Z("ROCK")); });
            // The editor id is the first chunk, up to its first zero byte; an EDID after
            // another chunk is none.
            file.Record("MISC", 0x802, [&] {
                file.Chunk("EDID", Bytes{'G', 'e', 'm', 0, 'x', 0});
                file.Chunk("EDID", Z("Other"));
            });
            file.Record("MISC", 0x803, [&] {
                file.Chunk("DATA", U32(1));
                file.Chunk("EDID", Z("Late"));
            });
        },
        "STAT");
    folder.Plugin("One.esm", file.Finish());
    folder.LoadOrder("One.esm\n");
    ESLoader loader(folder.data);
    const auto collection = loader.BuildRecordCollection();
    ASSERT_TRUE(collection);
    RecordReader reader(*collection);
    const EditorIdIndex editorIds(reader);
    // Rock and ROCK take one entry together and Gem is the other; 0x803 adds none.
    EXPECT_EQ(editorIds.GetSize(), 2u);
    EXPECT_EQ(editorIds.Find("rock"), 0x801u);
    EXPECT_EQ(editorIds.Find("gem"), 0x802u);
    EXPECT_EQ(editorIds.Find("other"), std::nullopt);
    EXPECT_EQ(editorIds.Find("late"), std::nullopt);
    // The reader follows the same first-chunk rule as the index, so the two agree on which records
    // have an editor id.
    EXPECT_EQ(EditorIdOf(reader, 0x803), std::nullopt);
    EXPECT_EQ(EditorIdOf(reader, 0x802), "Gem");
}

// Records the load indexes without reading their payloads: read again, the ones that
// are broken give an error line naming the file, and nothing.
TEST(RecordReader, ABrokenRecordGivesAnErrorLineAndNothing)
{
    DataFolder folder;
    PluginWriter file;
    // The offsets are noted while writing because the expected error lines name them.
    size_t brokenAt = 0;
    size_t cutAt = 0;
    Header(file);
    file.Group(
        [&] {
            // Compressed, declaring 100 bytes, its stream broken.
            brokenAt = file.StoredRecord(Format::MakeFourCC("STAT"), 0x800,
                                         Cat({U32(100), Bytes{0x78, 0x9C, 0xFF, 0xFF, 0xFF}}), Format::kCompressedFlag);
            cutAt = file.Record("STAT", 0x801, [&] {
                file.Chunk("EDID", Z("Cut"));
                // A whole XXXX chunk announcing 9 bytes for a chunk that does not follow. The EDID
                // in front of it is sound, which sets the two ways of reading this record apart.
                file.Raw(Bytes{'X', 'X', 'X', 'X', 4, 0, 9, 0, 0, 0});
            });
            file.Record("STAT", 0x802, [&] { file.Chunk("EDID", Z("Sound")); });
        },
        "STAT");
    folder.Plugin("Broken.esm", file.Finish());
    folder.LoadOrder("Broken.esm\n");
    ESLoader loader(folder.data);
    const auto collection = loader.BuildRecordCollection();
    // The load succeeds despite the two broken payloads; they come to light when the records are
    // read again.
    ASSERT_TRUE(collection);

    RecordReader reader(*collection);
    LogCapture capture;
    const RecordContents broken = reader.Read(0x800);
    EXPECT_EQ(broken.GetResult(), ReadResult::kNotInflated);
    EXPECT_THAT(broken.GetChunks(), IsEmpty());
    EXPECT_THAT(broken.GetPayload(), IsEmpty());
    // One bad chunk refuses the whole record: the sound EDID in front of it is not handed out
    // either.
    const RecordContents cut = reader.Read(0x801);
    EXPECT_EQ(cut.GetResult(), ReadResult::kBadChunks);
    EXPECT_THAT(cut.GetChunks(), IsEmpty());
    // The editor id is read as far as its own chunk, which is sound.
    EXPECT_EQ(EditorIdOf(reader, 0x801), "Cut");
    EXPECT_EQ(EditorIdOf(reader, 0x802), "Sound");
    const std::string cutLine = fmt::format("Plugin Broken.esm: record STAT 00000801 at offset 0x{:X} has a chunk cut "
                                            "short, running past its payload, or an XXXX chunk with no chunk after it; "
                                            "it is not read.",
                                            cutAt);
    // Two error lines in the order of the reads, and no more: reading the editor ids of 0x801 and
    // 0x802 succeeds and adds none.
    EXPECT_THAT(capture.Texts(spdlog::level::err),
                ElementsAre(fmt::format("Plugin Broken.esm: record STAT 00000800 at offset 0x{:X} does not inflate to "
                                        "the size it declares; it is not read.",
                                        brokenAt),
                            cutLine));
}

// However a file changes after the load, its records are refused, with one error line
// naming it, and the other files' records still read.
TEST(RecordReader, RefusesAFileChangedSinceTheLoad)
{
    struct Case
    {
        const char* m_name;
        void (*m_change)(const fs::path& aData);
    };
    const Case cases[] = {
        {"grown", [](const fs::path& aData) { std::ofstream(aData / "Beta.esp", std::ios::app) << "more"; }},
        {"rewritten, same size, later time",
         [](const fs::path& aData) {
             const fs::path path = aData / "Beta.esp";
             const auto time = fs::last_write_time(path);
             // Opening for both reading and writing does not truncate the file, so overwriting its
             // first four bytes keeps the size. The temporary stream is closed at the end of the
             // statement, before the time is set; a later flush could change the time again.
             std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).write("TES4", 4);
             // Moved on by two seconds, since the write alone might leave the same time where file
             // times are coarse.
             fs::last_write_time(path, time + std::chrono::seconds(2));
         }},
        {"replaced by a rename, same size and time",
         [](const fs::path& aData) {
             const fs::path path = aData / "Beta.esp";
             fs::copy_file(path, aData / "Beta.new");
             // The copy now has the same bytes, size and time as the original, so after the rename
             // the refusal has to rest on something other than size and time.
             fs::last_write_time(aData / "Beta.new", fs::last_write_time(path));
             fs::rename(aData / "Beta.new", path);
         }},
        {"removed", [](const fs::path& aData) { fs::remove(aData / "Beta.esp"); }},
    };
    for (const Case& c : cases)
    {
        // With the file already open, a handle can go on reading the old contents after a rename
        // or removal on POSIX systems, so the change has to be noticed in that state as well.
        for (const bool readBefore : {false, true})
        {
            SCOPED_TRACE(std::string(c.m_name) + (readBefore ? ", open already" : ", not yet open"));
            // Written afresh for each round, because the change made to Beta.esp is lasting.
            const TwoFiles files;
            const auto collection = files.Load();
            ASSERT_TRUE(collection);
            RecordReader reader(*collection);
            if (readBefore)
            {
                ASSERT_TRUE(reader.Read(0x800).IsRead());
#if defined(_WIN32)
                // Windows renames over a file, or takes its name, only once nobody holds it open.
                reader.CloseFiles();
#endif
            }
            c.m_change(files.folder.data);

            LogCapture capture;
            // The version kept for 0x800 is Beta's. The read is refused and does not fall back to
            // the version Alpha.esm still holds.
            EXPECT_EQ(reader.Read(0x800).GetResult(), ReadResult::kFileChanged);
            EXPECT_EQ(reader.Read(0x01000800).GetResult(), ReadResult::kFileChanged);
            EXPECT_EQ(EditorIdOf(reader, 0x01000800), std::nullopt);
            size_t visited = 0;
            const uint32_t definition = collection->m_allRecords.at(0x01000800).m_definition;
            // The callback also runs for a definition that can't be read, once and with no chunks,
            // so each callback has to check the result before using the contents.
            reader.ReadEach(std::span(&definition, 1), [&](const RecordContents& aContents) {
                EXPECT_EQ(aContents.GetResult(), ReadResult::kFileChanged);
                EXPECT_THAT(aContents.GetChunks(), IsEmpty());
                ++visited;
            });
            EXPECT_EQ(visited, 1u);
            EXPECT_EQ(EditorIdOf(reader, 0x801), "Large");
            // Four reads were refused above, two by Read and one each by ReadEditorId and
            // ReadEach, yet the file is named in one line.
            EXPECT_THAT(capture.Texts(spdlog::level::err),
                        ElementsAre("Plugin Beta.esp has changed since it was loaded (written, replaced or removed); "
                                    "its records are not read again."));
        }
    }
}

// More files than are held open at once, read in turn twice over: each is opened again
// as needed.
TEST(RecordReader, ReadsMoreFilesThanItHoldsOpen)
{
    DataFolder folder;
    std::string loadOrder;
    // Derived from the limit, so the files outnumber the open ones whatever its value. The count
    // has to stay at 254 or below, because the ids below use the file's index as their top byte,
    // and 0xFE belongs to light files.
    const size_t count = ReopenedFiles::kOpenFiles + 6;
    for (size_t i = 0; i < count; ++i)
    {
        const std::string name = "File" + std::to_string(i) + ".esp";
        PluginWriter file;
        Header(file);
        // Each file stores the same id 0x800, and its place in the load order supplies the top
        // byte: the record of File3.esp is found as 0x03000800 and is named Static3.
        file.Record("STAT", 0x800, [&] { file.Chunk("EDID", Z("Static" + std::to_string(i))); });
        folder.Plugin(name, file.Finish());
        loadOrder += name + "\n";
    }
    folder.LoadOrder(loadOrder);
    ESLoader loader(folder.data);
    const auto collection = loader.BuildRecordCollection();
    ASSERT_TRUE(collection);
    RecordReader reader(*collection);
    // The first pass goes through more files than can stay open, so the second has to open some of
    // them again.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(EditorIdOf(reader, uint32_t(i) << 24 | 0x800), "Static" + std::to_string(i)) << i;
    }
    // Closing the files does not end the reader's use: the next read opens its file again.
    reader.CloseFiles();
    EXPECT_EQ(EditorIdOf(reader, 0x800), "Static0");
}
} // namespace
