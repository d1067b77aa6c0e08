#include <es_loader/Testing/Corpus.h>
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/ContentSums.h>
#include <es_loader/ESLoader.h>
#include <es_loader/Manifest.h>

#include <Kestrel/Testing/LogCapture.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

// Compiled in from its header, as the library does: an independent one-call hash.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace PluginFiles;
using Kestrel::Testing::LogCapture;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace
{
namespace fs = std::filesystem;

constexpr uint32_t kLightFlag = 0x200;

// A plugin naming aMasters, with the light flag when asked, holding aRecords statics.
Kestrel::Buffer Plugin(std::initializer_list<std::string_view> aMasters, unsigned aRecords, uint32_t aFlags = 0)
{
    // The ids passed start at 0x800 in every plugin made here, so files that share a load order
    // repeat each other's numbers. Record counts are still expected per file: the base order gives
    // 1 + 3 + 2 + 2 + 1 = 9.
    PluginWriter file;
    HeaderOf(file, aMasters, aFlags);
    for (unsigned i = 0; i < aRecords; ++i)
        Static(file, 0x800 + i);
    return file.Finish();
}

// The manifest has to be asked for before the collection is built, since a loader leaves it empty
// by default. It is returned by value because the loader that holds it ends with this function.
Manifest LoadManifest(const fs::path& aData)
{
    ESLoader loader(aData);
    loader.SetManifest(true);
    const auto collection = loader.BuildRecordCollection();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
    // returns a Manifest cannot do. After a failed load the caller still gets whatever manifest
    // there is.
    EXPECT_TRUE(collection);
    return loader.GetManifest();
}

std::vector<std::string> Names(std::initializer_list<const char*> aNames)
{
    return {aNames.begin(), aNames.end()};
}

// Keeps the order of the header's master list, and the matchers that take the result check that
// order. As std::string the names are compared byte for byte, so a difference in case fails here
// even though the digest ignores it.
std::vector<std::string> Masters(const ManifestEntry& aEntry)
{
    std::vector<std::string> masters;
    for (const Kestrel::String& master : aEntry.m_masters)
        masters.emplace_back(master);
    return masters;
}

// A difference as a test names it: its kind and the file it is about.
struct Named
{
    std::string kind;
    std::string file;

    // The matchers compare expected and actual elements with this operator, and the stream
    // operator below lets a failure print "order Second.esp" in place of raw bytes.
    bool operator==(const Named&) const = default;
    friend std::ostream& operator<<(std::ostream& aStream, const Named& aNamed)
    {
        return aStream << aNamed.kind << ' ' << aNamed.file;
    }
};

// Keeps the order in which CompareManifests reports, so the tests fix that order too: for a
// changed master list "content" comes before "masters".
std::vector<Named> NameDifferences(const Manifest& aA, const Manifest& aB)
{
    std::vector<Named> named;
    for (const ManifestDifference& difference : CompareManifests(aA, aB))
    {
        // A difference holds positions in the two manifests, not names. A file that only B lists
        // has kNoEntry for A, which must not be used as an index, so its name is taken from B.
        // When both sides have the file, A's spelling is used.
        const Kestrel::String& file =
            difference.m_inA != kNoEntry ? aA.m_files[difference.m_inA].m_file : aB.m_files[difference.m_inB].m_file;
        named.push_back({GetDifferenceKindName(difference.m_kind), std::string(file)});
    }
    return named;
}

// Both manifests must be the ones that were compared, in the same order, because a difference
// refers to their entries by position and the text says which side is A.
std::vector<std::string> DescribeAll(const Manifest& aA, const Manifest& aB)
{
    std::vector<std::string> lines;
    for (const ManifestDifference& difference : CompareManifests(aA, aB))
        lines.emplace_back(DescribeDifference(aA, aB, difference));
    return lines;
}

// The last name ends in a newline as well, which lets a case append another line to the list
// without joining two names.
constexpr std::string_view kBaseOrder = "First.esp\nBase.esm\nSecond.esp\nThird.esp\nLight.esl\n";

// The load order every alteration starts from: five files, three of them on Base.esm.
void WriteBase(DataFolder& aFolder)
{
    aFolder.LoadOrder(kBaseOrder);
    aFolder.Plugin("First.esp", Plugin({}, 1));
    aFolder.Plugin("Base.esm", Plugin({}, 3));
    aFolder.Plugin("Second.esp", Plugin({"Base.esm"}, 2));
    aFolder.Plugin("Third.esp", Plugin({"Base.esm"}, 2));
    aFolder.Plugin("Light.esl", Plugin({"Base.esm"}, 1));
}

// Changes one bit and keeps the length, so the size and the record count stay the same and only
// the CRC-32 can tell the files apart.
void FlipLastByte(const fs::path& aPath)
{
    std::ifstream in(aPath, std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being read as the
    // declaration of a function.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // A file that cannot be opened reads as empty, and back() on an empty string is undefined. The
    // assertion leaves only this helper: the calling test goes on with the file unaltered.
    ASSERT_FALSE(bytes.empty());
    bytes.back() = char(bytes.back() ^ 0x01);
    WriteText(aPath, bytes);
}

// The manifest of a small hand-made load order, for the value's own tests.
Manifest SmallManifest()
{
    Manifest manifest;
    ManifestEntry base;
    base.m_file = "Base.esm";
    base.m_found = true;
    base.m_loaded = true;
    base.m_index = 0;
    base.m_content = ManifestContent{1200, 0x0A1B2C3D, {0x0123456789ABCDEF, 0xFEDCBA9876543210}};
    base.m_records = 12;
    ManifestEntry plugin;
    plugin.m_file = "Plugin.esp";
    plugin.m_found = true;
    plugin.m_loaded = true;
    plugin.m_index = 1;
    plugin.m_content = ManifestContent{300, 0xDEADBEEF, {0x1111111111111111, 0x2222222222222222}};
    plugin.m_masters.emplace_back("Base.esm");
    plugin.m_records = 3;
    ManifestEntry light;
    light.m_file = "Small.esl";
    light.m_found = true;
    light.m_loaded = true;
    light.m_light = true;
    light.m_index = 0;
    light.m_content = ManifestContent{90, 0x00000001, {0, 1}};
    light.m_masters.emplace_back("Base.esm");
    light.m_records = 1;
    manifest.m_files = {base, plugin, light};
    return manifest;
}
} // namespace

TEST(Manifest, EachAlterationOfALoadOrderGivesExactlyItsDifferences)
{
    struct Case
    {
        const char* name;
        std::function<void(DataFolder&)> alter;
        std::vector<Named> differences;
    };
    // Where files change places, only the one that has to move is expected. With Light.esl put
    // first, the other four still follow each other as before, so they are not named. After
    // Second.esp and Third.esp swap, either could be said to have moved, and the expected one is
    // Second.esp, which now stands behind the other.
    const Case cases[] = {
        {"nothing changed", [](DataFolder&) {}, {}},
        {"the first file removed: one missing file, no later file moved",
         [](DataFolder& aFolder) {
             // With First.esp gone, Base.esm, Second.esp and Third.esp go from standard indices 1,
             // 2 and 3 to 0, 1 and 2. That shift follows from the missing file and must not be
             // reported for each of them.
             aFolder.LoadOrder("Base.esm\nSecond.esp\nThird.esp\nLight.esl\n");
             fs::remove(aFolder.data / "First.esp");
         },
         {{"missing", "First.esp"}}},
        {"two files swapped: the one that moved behind the other",
         [](DataFolder& aFolder) { aFolder.LoadOrder("First.esp\nBase.esm\nThird.esp\nSecond.esp\nLight.esl\n"); },
         {{"order", "Second.esp"}}},
        {"the last file moved first: it alone moved",
         [](DataFolder& aFolder) { aFolder.LoadOrder("Light.esl\nFirst.esp\nBase.esm\nSecond.esp\nThird.esp\n"); },
         {{"order", "Light.esl"}}},
        {"one byte changed inside a record",
         [](DataFolder& aFolder) { FlipLastByte(aFolder.data / "Third.esp"); },
         {{"content", "Third.esp"}}},
        {"the light flag set on a plugin",
         [](DataFolder& aFolder) { aFolder.Plugin("Third.esp", Plugin({"Base.esm"}, 2, kLightFlag)); },
         {{"content", "Third.esp"}, {"light", "Third.esp"}}},
        {"a master added to a header",
         [](DataFolder& aFolder) {
             // Second.esp stands before Third.esp in the list, so the new master does not keep the
             // file from loading. The header is part of the file's bytes, hence the content
             // difference beside the one for masters.
             aFolder.Plugin("Third.esp", Plugin({"Base.esm", "Second.esp"}, 2));
         },
         {{"content", "Third.esp"}, {"masters", "Third.esp"}}},
        {"names in another case",
         [](DataFolder& aFolder) { aFolder.LoadOrder("FIRST.esp\nbase.esm\nSecond.esp\nthird.esp\nLIGHT.esl\n"); },
         {}},
        {"a listed file gone from the data directory",
         [](DataFolder& aFolder) { fs::remove(aFolder.data / "Second.esp"); },
         {{"missing", "Second.esp"}}},
        {"a file added",
         [](DataFolder& aFolder) {
             // A string_view cannot be joined to a literal with +, so a std::string is made first.
             aFolder.LoadOrder(std::string(kBaseOrder) + "Added.esp\n");
             aFolder.Plugin("Added.esp", Plugin({"Base.esm"}, 1));
         },
         {{"extra", "Added.esp"}}},
        {"the master removed: one missing file, the files that name it unchanged",
         [](DataFolder& aFolder) {
             aFolder.LoadOrder("First.esp\nSecond.esp\nThird.esp\nLight.esl\n");
             fs::remove(aFolder.data / "Base.esm");
         },
         {{"missing", "Base.esm"}}},
    };

    // Some alterations keep files from loading, or leave masters unlisted.
    LogCapture capture;
    DataFolder base;
    WriteBase(base);
    // Loaded once and used as side A for every case, so "missing" means gone from the altered
    // order and "extra" means new in it.
    const Manifest expected = LoadManifest(base.data);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        DataFolder altered;
        // The full base order is written first because the alterations only replace or remove
        // parts of it. A new folder in each round keeps one case's changes out of the next.
        WriteBase(altered);
        test.alter(altered);
        const Manifest manifest = LoadManifest(altered.data);
        EXPECT_THAT(NameDifferences(expected, manifest), ElementsAreArray(test.differences));
        // Ties the digest to the comparison: two manifests have equal digests just when no
        // difference is expected. The case with names in another case checks the equal side with
        // text that is not identical.
        EXPECT_EQ(DigestManifest(expected) == DigestManifest(manifest), test.differences.empty());
    }
}

TEST(Manifest, EntriesTellWhatTheLoadMadeOfEachFile)
{
    DataFolder folder;
    folder.LoadOrder("Base.esm\nGone.esp\nEarly.esp\nLate.esm\nFlagged.esp\nCopy.esp\n");
    const Kestrel::Buffer base = Plugin({}, 3);
    const Kestrel::Buffer early = Plugin({"Late.esm"}, 2);
    const Kestrel::Buffer late = Plugin({"Base.esm"}, 1);
    const Kestrel::Buffer flagged = Plugin({"Base.esm"}, 2, kLightFlag);
    folder.Plugin("Base.esm", base);
    folder.Plugin("Early.esp", early);
    folder.Plugin("Late.esm", late);
    folder.Plugin("Flagged.esp", flagged);
    folder.Plugin("Copy.esp", flagged);
    LogCapture capture;

    const Manifest manifest = LoadManifest(folder.data);

    ASSERT_EQ(manifest.m_files.size(), 6u);
    struct Expected
    {
        std::string file;
        bool found;
        bool loaded;
        bool light;
        std::optional<uint16_t> index;
        std::optional<uint64_t> size;
        std::vector<std::string> masters;
        uint64_t records;
    };
    const Expected expected[] = {
        {"Base.esm", true, true, false, 0, base.GetSize(), {}, 3},
        // A missing file keeps its index.
        {"Gone.esp", false, false, false, 1, std::nullopt, {}, 0},
        // Not loaded, its master listed after it: no index, but its file is described.
        {"Early.esp", true, false, false, std::nullopt, early.GetSize(), {"Late.esm"}, 0},
        {"Late.esm", true, true, false, 2, late.GetSize(), {"Base.esm"}, 1},
        {"Flagged.esp", true, true, true, 0, flagged.GetSize(), {"Base.esm"}, 2},
        {"Copy.esp", true, true, true, 1, flagged.GetSize(), {"Base.esm"}, 2},
    };
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(expected[i].file);
        const ManifestEntry& entry = manifest.m_files[i];
        EXPECT_EQ(std::string(entry.m_file), expected[i].file);
        EXPECT_EQ(entry.m_found, expected[i].found);
        EXPECT_EQ(entry.m_loaded, expected[i].loaded);
        EXPECT_EQ(entry.m_light, expected[i].light);
        EXPECT_EQ(entry.m_index, expected[i].index);
        EXPECT_EQ(entry.m_content.has_value(), expected[i].size.has_value());
        if (entry.m_content && expected[i].size)
        {
            EXPECT_EQ(entry.m_content->m_size, *expected[i].size);
        }
        EXPECT_THAT(Masters(entry), ElementsAreArray(expected[i].masters));
        EXPECT_EQ(entry.m_records, expected[i].records);
    }
    // The same bytes give the same CRC-32.
    EXPECT_EQ(manifest.m_files[4].m_content, manifest.m_files[5].m_content);
}

TEST(Manifest, FilesPastTheLimitAreDescribedButTakeNoIndex)
{
    DataFolder folder;
    std::string order;
    const Kestrel::Buffer same = Plugin({}, 1);
    for (unsigned i = 0; i < 300; ++i)
    {
        const std::string name = "Same" + std::to_string(i) + ".esp";
        order += name + "\n";
        folder.Plugin(name, same);
    }
    folder.LoadOrder(order);
    LogCapture capture;

    const Manifest manifest = LoadManifest(folder.data);

    ASSERT_EQ(manifest.m_files.size(), 300u);
    const ManifestEntry& last = manifest.m_files[253];
    EXPECT_TRUE(last.m_loaded);
    EXPECT_EQ(last.m_index, 253);
    for (size_t i = 254; i < 300; ++i)
    {
        SCOPED_TRACE(i);
        const ManifestEntry& entry = manifest.m_files[i];
        EXPECT_TRUE(entry.m_found);
        EXPECT_FALSE(entry.m_loaded);
        EXPECT_EQ(entry.m_index, std::nullopt);
        EXPECT_EQ(entry.m_content, last.m_content);
        ASSERT_TRUE(entry.m_content);
        EXPECT_EQ(entry.m_content->m_size, same.GetSize());
        EXPECT_EQ(entry.m_records, 0u);
    }
}

// The size, CRC-32 and XXH3-128 of aBytes, by zlib's crc32 and xxHash's one call.
ManifestContent IndependentContent(const Kestrel::Buffer& aBytes)
{
    const XXH128_hash_t hash = XXH3_128bits(aBytes.GetData(), aBytes.GetSize());
    return {aBytes.GetSize(), uint32_t(crc32(0, aBytes.GetData(), uInt(aBytes.GetSize()))), {hash.high64, hash.low64}};
}

// Rewrites the four bytes at aAt so that the CRC-32 of aBytes becomes aWanted, as anyone
// can: CRC-32 is affine over GF(2), so the patch's 32 bits solve 32 linear equations.
void ForceCrc32(Bytes& aBytes, size_t aAt, uint32_t aWanted)
{
    constexpr int kBits = 32;
    const auto crc = [&] { return uint32_t(crc32(0, aBytes.data(), uInt(aBytes.size()))); };
    const auto flip = [&](uint32_t aPatch) {
        for (int bit = 0; bit < kBits; ++bit)
            aBytes[aAt + bit / 8] ^= uint8_t(((aPatch >> bit) & 1u) << (bit % 8));
    };
    const uint32_t base = crc();
    // Each patch bit's change of the CRC, and which patch bits make each column.
    uint32_t columns[kBits];
    uint32_t made[kBits];
    for (int bit = 0; bit < kBits; ++bit)
    {
        flip(1u << bit);
        columns[bit] = crc() ^ base;
        flip(1u << bit);
        made[bit] = 1u << bit;
    }
    for (int row = 0; row < kBits; ++row)
    {
        int pivot = row;
        while (pivot < kBits && !((columns[pivot] >> row) & 1u))
            ++pivot;
        ASSERT_LT(pivot, kBits);
        std::swap(columns[row], columns[pivot]);
        std::swap(made[row], made[pivot]);
        for (int other = 0; other < kBits; ++other)
        {
            if (other != row && ((columns[other] >> row) & 1u))
            {
                columns[other] ^= columns[row];
                made[other] ^= made[row];
            }
        }
    }
    uint32_t patch = 0;
    for (int row = 0; row < kBits; ++row)
    {
        if (((base ^ aWanted) >> row) & 1u)
            patch ^= made[row];
    }
    flip(patch);
    ASSERT_EQ(crc(), aWanted);
}

// A load order's manifest tells files apart that share their size and CRC-32: an editor id
// changed, and four bytes of a header field the loader keeps but never checks rewritten to
// give the old CRC-32 back.
TEST(Manifest, FilesOfTheSameSizeAndCrcTellApart)
{
    const auto file = [](const char* aEditorId) {
        PluginWriter writer;
        Header(writer);
        const size_t at = writer.Record("GMST", 0x800, [&] {
            writer.Chunk("EDID", Z(aEditorId));
            writer.Chunk("DATA", U32(7));
        });
        return std::pair(writer.TakeBytes(), at);
    };
    const auto [original, at] = file("iGoldValue");
    auto [forged, forgedAt] = file("iGoldValuf");
    // The record header's version-control field.
    constexpr size_t kVersionControl = 16;
    ForceCrc32(forged, forgedAt + kVersionControl, uint32_t(crc32(0, original.data(), uInt(original.size()))));
    DataFolder here;
    DataFolder there;
    here.LoadOrder("Base.esm\n");
    there.LoadOrder("Base.esm\n");
    here.Plugin("Base.esm", Kestrel::Buffer(original.data(), original.size()));
    there.Plugin("Base.esm", Kestrel::Buffer(forged.data(), forged.size()));

    const Manifest a = LoadManifest(here.data);
    const Manifest b = LoadManifest(there.data);
    ASSERT_EQ(a.m_files.size(), 1u);
    ASSERT_EQ(b.m_files.size(), 1u);
    ASSERT_TRUE(a.m_files[0].m_content && b.m_files[0].m_content);
    EXPECT_EQ(a.m_files[0].m_content->m_size, b.m_files[0].m_content->m_size);
    EXPECT_EQ(a.m_files[0].m_content->m_crc32, b.m_files[0].m_content->m_crc32);
    EXPECT_EQ(a.m_files[0].m_content, IndependentContent(Kestrel::Buffer(original.data(), original.size())));
    EXPECT_EQ(b.m_files[0].m_content, IndependentContent(Kestrel::Buffer(forged.data(), forged.size())));

    EXPECT_NE(DigestManifest(a), DigestManifest(b));
    const Kestrel::Vector<ManifestDifference> differences = CompareManifests(a, b);
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(differences[0].m_kind, ManifestDifferenceKind::kContent);
    const std::string text(DescribeDifference(a, b, differences[0]));
    EXPECT_EQ(text, "Base.esm: content differs: " + std::to_string(original.size()) + " bytes, CRC-32 " +
                        fmt::format("{:08X}", a.m_files[0].m_content->m_crc32) + ", XXH3-128 " +
                        std::string(FormatDigest(a.m_files[0].m_content->m_xxh128)) + " in A; " +
                        std::to_string(forged.size()) + " bytes, CRC-32 " +
                        fmt::format("{:08X}", b.m_files[0].m_content->m_crc32) + ", XXH3-128 " +
                        std::string(FormatDigest(b.m_files[0].m_content->m_xxh128)) + " in B");
}

// A plugin of aRecords statics of 60,000 bytes of aFill each: mapped, not read into a block,
// and past a few of the steps at which the walk lets its pages go.
Kestrel::Buffer LargePlugin(uint32_t aRecords, uint8_t aFill)
{
    PluginWriter file;
    Header(file);
    const Bytes filler = Fill(60000, aFill);
    for (uint32_t i = 0; i < aRecords; ++i)
        file.Record("STAT", 0x800 + i, [&] { file.Chunk("DATA", filler); });
    return file.Finish();
}

// A large file's CRC-32 and XXH3-128 with the store thread (and the thread inflating ahead,
// which a large file starts) and without.
TEST(Manifest, LargeFilesAreMeasuredWithAndWithoutThreads)
{
    DataFolder folder;
    folder.LoadOrder("Large.esm\nSmall.esp\n");
    const Kestrel::Buffer largeBytes = LargePlugin(80, 0x5A);
    ASSERT_GE(largeBytes.GetSize(), size_t(4) << 20);
    folder.Plugin("Large.esm", largeBytes);
    const Kestrel::Buffer smallBytes = Plugin({"Large.esm"}, 2);
    folder.Plugin("Small.esp", smallBytes);

    // The pass that serves processors without AVX2 gives the same sums.
    EXPECT_EQ(MeasureContentPortably(largeBytes.GetData(), largeBytes.GetSize()), IndependentContent(largeBytes));
    for (const bool storeThread : {true, false})
    {
        SCOPED_TRACE(storeThread ? "store thread" : "one thread");
        ESLoader loader(folder.data);
        loader.SetStoreThread(storeThread);
        loader.SetManifest(true);
        ASSERT_TRUE(loader.BuildRecordCollection());
        const Manifest& manifest = loader.GetManifest();
        ASSERT_EQ(manifest.m_files.size(), 2u);
        EXPECT_EQ(manifest.m_files[0].m_content, IndependentContent(largeBytes));
        EXPECT_EQ(manifest.m_files[0].m_records, 80u);
        EXPECT_EQ(manifest.m_files[1].m_content, IndependentContent(smallBytes));
    }
}

// The sums taken a piece at a time, as behind a walk, against one call of zlib and of
// xxHash over the whole: with both passes, for sizes and pieces around the edges of
// xxHash's short inputs (16, 128, 240 bytes), its buffer (256) and the pass's stretch.
TEST(Manifest, SumsTakenPieceByPieceAreTheWholeFilesWithEitherPass)
{
    constexpr size_t kStretch = kMeasureStretch;
    constexpr size_t kAll = 2 * kStretch + 300;
    Bytes bytes(kAll);
    uint32_t seed = 0x2545F491;
    for (uint8_t& byte : bytes)
    {
        seed = seed * 1664525 + 1013904223;
        byte = uint8_t(seed >> 24);
    }
    const size_t sizes[] = {0,   1,   16,   17,           128,      129,          240, 241,
                            256, 257, 4096, kStretch - 1, kStretch, kStretch + 1, kAll};
    // Where each piece ends, so far as the size reaches: the rest is the last piece.
    const size_t ends[] = {1, 17, 129, 240, 256, 257, 1000, kStretch - 1, kStretch + 1, 2 * kStretch};
    for (const size_t size : sizes)
    {
        const Kestrel::Buffer whole(bytes.data(), size);
        const ManifestContent expected = IndependentContent(whole);
        for (const bool portable : {true, false})
        {
            SCOPED_TRACE(std::to_string(size) + (portable ? " bytes, portable pass" : " bytes, this processor's pass"));
            ContentSums sums(portable);
            sums.Start(bytes.data());
            for (const size_t end : ends)
            {
                if (end < size)
                    sums.MeasureTo(end);
                // Where the sums stand already: nothing more.
                sums.MeasureTo(std::min(end, size) / 2);
            }
            sums.MeasureTo(size);
            EXPECT_EQ(sums.GetContent(), expected);

            // Started again, on other bytes, in one piece.
            sums.Start(whole.GetData());
            sums.MeasureTo(size);
            EXPECT_EQ(sums.GetContent(), expected);
        }
    }
}

// A large mapped file whose walk ends early, at a malformed group past the first pages it
// let go: the sums behind the walk are taken on after it over the bytes it did not reach.
TEST(Manifest, AWalkThatEndsEarlyStillMeasuresTheWholeFile)
{
    const Kestrel::Buffer walked = LargePlugin(50, 0x3C);
    Bytes bytes(walked.GetData(), walked.GetData() + walked.GetSize());
    ASSERT_GE(bytes.size(), size_t(2) << 20);
    // A group of 10 bytes, below its header's size, then more than a stretch the walk never reads.
    const Bytes group = {'G', 'R', 'U', 'P', 10, 0, 0, 0};
    bytes.insert(bytes.end(), group.begin(), group.end());
    bytes.resize(bytes.size() + 16 + 3 * kMeasureStretch + 7, 0xA5);
    const Kestrel::Buffer file(bytes.data(), bytes.size());

    DataFolder folder;
    folder.LoadOrder("Stops.esm\n");
    folder.Plugin("Stops.esm", file);
    for (const bool storeThread : {true, false})
    {
        SCOPED_TRACE(storeThread ? "store thread" : "one thread");
        ESLoader loader(folder.data);
        loader.SetStoreThread(storeThread);
        loader.SetManifest(true);
        LogCapture log;
        ASSERT_TRUE(loader.BuildRecordCollection());
        ASSERT_EQ(log.Lines().size(), 1u);
        const Manifest& manifest = loader.GetManifest();
        ASSERT_EQ(manifest.m_files.size(), 1u);
        EXPECT_EQ(manifest.m_files[0].m_records, 50u);
        EXPECT_EQ(manifest.m_files[0].m_content, IndependentContent(file));
    }
}

TEST(Manifest, OffUnlessAskedAndTheCallersObserverStillSeesEveryRecord)
{
    DataFolder folder;
    WriteBase(folder);
    {
        // Without SetManifest the load still succeeds and the manifest stays empty.
        ESLoader loader(folder.data);
        ASSERT_TRUE(loader.BuildRecordCollection());
        EXPECT_THAT(loader.GetManifest().m_files, IsEmpty());
    }
    ESLoader loader(folder.data);
    loader.SetManifest(true);
    uint64_t observed = 0;
    // The loader counts records for the manifest during the same load. Both totals must come to 9,
    // so neither count may take the place of the other. The lambda refers to the local counter,
    // which has to outlive the build.
    loader.SetRecordObserver([&observed](const ObservedRecord&) { ++observed; });
    ASSERT_TRUE(loader.BuildRecordCollection());
    // 1 + 3 + 2 + 2 + 1 statics.
    EXPECT_EQ(observed, 9u);
    uint64_t counted = 0;
    for (const ManifestEntry& entry : loader.GetManifest().m_files)
        counted += entry.m_records;
    EXPECT_EQ(counted, 9u);
}

// Sizes and CRC-32s computed apart from this code (zlib.crc32 over each file), masters
// and record counts as the corpus's README gives them.
TEST(Manifest, RealFilesGiveTheirKnownSizesAndChecksums)
{
    if (!fs::is_directory(kCorpus))
        GTEST_SKIP() << "The real plugin files are not at " << kCorpus << "; nothing to read.";
    TempDirectory folder;
    const fs::path data = folder.Path() / "data";
    fs::create_directory(data);
    CopyCorpus(data);

    struct Expected
    {
        const char* file;
        uint64_t size;
        uint32_t crc32;
        std::vector<std::string> masters;
        uint64_t records;
        bool light;
    };
    const Expected expected[] = {
        {"Blank.esm", 67240, 0x6A1273DC, {}, 10, false},
        {"Blank - Different.esm", 1484, 0x64B9F757, {}, 9, false},
        {"Blank - Master Dependent.esm", 1358, 0xB2D4119E, Names({"Blank.esm"}), 8, false},
        {"Blank - Different Master Dependent.esm", 1214, 0xAADF6710, Names({"Blank - Different.esm"}), 7, false},
        {"Blank.esl", 1036, 0x5290E16E, {}, 6, true},
        {"Blank.esp", 1019, 0x24F0E2A1, {}, 6, false},
        {"Blank - Different.esp", 860, 0xD4C9B7AE, {}, 5, false},
        {"Blank - Master Dependent.esp", 734, 0x832152DC, Names({"Blank.esm"}), 4, false},
        {"Blank - Different Master Dependent.esp", 590, 0x3AD17683, Names({"Blank - Different.esm"}), 3, false},
        {"Blank - Plugin Dependent.esp", 422, 0x28EF26DB, Names({"Blank.esp"}), 2, false},
        {"Blank - Different Plugin Dependent.esp", 278, 0xEB47BE63, Names({"Blank - Different.esp"}), 1, false},
    };
    const Manifest manifest = LoadManifest(data);
    ASSERT_EQ(manifest.m_files.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(expected[i].file);
        const ManifestEntry& entry = manifest.m_files[i];
        EXPECT_EQ(std::string(entry.m_file), expected[i].file);
        EXPECT_TRUE(entry.m_loaded);
        ASSERT_TRUE(entry.m_content);
        EXPECT_EQ(entry.m_content->m_size, expected[i].size);
        EXPECT_EQ(entry.m_content->m_crc32, expected[i].crc32);
        EXPECT_THAT(Masters(entry), ElementsAreArray(expected[i].masters));
        EXPECT_EQ(entry.m_records, expected[i].records);
        EXPECT_EQ(entry.m_light, expected[i].light);
    }
}

TEST(Manifest, DigestChangesWithEveryFieldButTheCaseOfNames)
{
    struct Case
    {
        const char* name;
        std::function<void(Manifest&)> alter;
        bool sameDigest;
        std::vector<std::string> differences;
    };
    const Case cases[] = {
        {"nothing", [](Manifest&) {}, true, {}},
        {"a name's case", [](Manifest& aManifest) { aManifest.m_files[1].m_file = "PLUGIN.esp"; }, true, {}},
        {"a master's case", [](Manifest& aManifest) { aManifest.m_files[1].m_masters[0] = "base.ESM"; }, true, {}},
        {"a name",
         [](Manifest& aManifest) { aManifest.m_files[1].m_file = "Other.esp"; },
         false,
         {"Plugin.esp: listed in A, not in B", "Other.esp: listed in B, not in A"}},
        {"found",
         [](Manifest& aManifest) {
             aManifest.m_files[1].m_found = false;
             aManifest.m_files[1].m_loaded = false;
             aManifest.m_files[1].m_content.reset();
             aManifest.m_files[1].m_masters.clear();
             aManifest.m_files[1].m_records = 0;
         },
         false,
         {"Plugin.esp: in A's data directory, not in B's"}},
        {"loaded",
         [](Manifest& aManifest) { aManifest.m_files[1].m_loaded = false; },
         false,
         {"Plugin.esp: read differently: loaded, records read: 3 in A; not loaded, records read: 3 in B"}},
        {"light",
         [](Manifest& aManifest) { aManifest.m_files[2].m_light = false; },
         false,
         {"Small.esl: light in A, standard in B"}},
        {"an index",
         [](Manifest& aManifest) { aManifest.m_files[1].m_index = 2; },
         false,
         {"Plugin.esp: another index: 1 in A, 2 in B"}},
        {"no index",
         [](Manifest& aManifest) { aManifest.m_files[1].m_index.reset(); },
         false,
         {"Plugin.esp: another index: 1 in A, none in B"}},
        {"a size",
         [](Manifest& aManifest) { aManifest.m_files[0].m_content->m_size = 1201; },
         false,
         {"Base.esm: content differs: 1200 bytes, CRC-32 0A1B2C3D in A; 1201 bytes, CRC-32 0A1B2C3D in B"}},
        {"a CRC-32",
         [](Manifest& aManifest) { aManifest.m_files[0].m_content->m_crc32 = 0x0A1B2C3E; },
         false,
         {"Base.esm: content differs: 1200 bytes, CRC-32 0A1B2C3D in A; 1200 bytes, CRC-32 0A1B2C3E in B"}},
        {"an XXH3-128",
         [](Manifest& aManifest) { aManifest.m_files[0].m_content->m_xxh128.m_low ^= 1; },
         false,
         {"Base.esm: content differs: 1200 bytes, CRC-32 0A1B2C3D, XXH3-128 0123456789abcdeffedcba9876543210 in "
          "A; 1200 bytes, CRC-32 0A1B2C3D, XXH3-128 0123456789abcdeffedcba9876543211 in B"}},
        {"no content",
         [](Manifest& aManifest) { aManifest.m_files[0].m_content.reset(); },
         false,
         {"Base.esm: content differs: 1200 bytes, CRC-32 0A1B2C3D in A; not readable in B"}},
        {"a master added",
         [](Manifest& aManifest) { aManifest.m_files[1].m_masters.emplace_back("Small.esl"); },
         false,
         {"Plugin.esp: masters differ: Base.esm in A; Base.esm, Small.esl in B"}},
        {"masters removed",
         [](Manifest& aManifest) { aManifest.m_files[2].m_masters.clear(); },
         false,
         {"Small.esl: masters differ: Base.esm in A; none in B"}},
        {"records",
         [](Manifest& aManifest) { aManifest.m_files[2].m_records = 2; },
         false,
         {"Small.esl: read differently: loaded, records read: 1 in A; loaded, records read: 2 in B"}},
        {"the order",
         [](Manifest& aManifest) { std::swap(aManifest.m_files[1], aManifest.m_files[2]); },
         false,
         {"Plugin.esp: at another place in the order: after Base.esm in A, after Small.esl in B"}},
        {"an entry more",
         [](Manifest& aManifest) { aManifest.m_files.push_back(aManifest.m_files[0]); },
         false,
         {"Base.esm: listed in B, not in A"}},
        {"an entry less",
         [](Manifest& aManifest) { aManifest.m_files.erase(aManifest.m_files.begin()); },
         false,
         {"Base.esm: listed in A, not in B"}},
    };
    const Manifest original = SmallManifest();
    const ManifestDigest digest = DigestManifest(original);
    EXPECT_EQ(FormatDigest(digest).size(), 32u);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        Manifest altered = SmallManifest();
        test.alter(altered);
        EXPECT_EQ(DigestManifest(altered) == digest, test.sameDigest);
        EXPECT_THAT(DescribeAll(original, altered), ElementsAreArray(test.differences));
    }
}

// Computed apart from this code: the input laid out by hand (fixed-width little-endian
// integers, length-prefixed folded names) and hashed by the xxHash library's own
// XXH3_128bits; every system and compiler must give these digits.
TEST(Manifest, DigestIsTheSameTextOnEverySystem)
{
    EXPECT_EQ(std::string(FormatDigest(DigestManifest(Manifest()))), "b00a6715757c064d24e7839fe54e692e");
    EXPECT_EQ(std::string(FormatDigest(DigestManifest(SmallManifest()))), "c81b59ecade396eecc35a90f589c91ee");
}

TEST(Manifest, FirstEntryMovedAndEmptyManifests)
{
    Manifest moved = SmallManifest();
    // Turns Base, Plugin, Small into Plugin, Small, Base. The last two keep their order, so only
    // Base.esm is reported, and as nothing stood before it in A its old place is described as
    // "first".
    std::rotate(moved.m_files.begin(), moved.m_files.begin() + 1, moved.m_files.end());
    EXPECT_THAT(DescribeAll(SmallManifest(), moved),
                ElementsAre("Base.esm: at another place in the order: first in A, after Small.esl in B"));
    EXPECT_THAT(DescribeAll(Manifest(), Manifest()), IsEmpty());
    // With A empty every file is extra, so each name has to come from B, and the differences
    // follow B's order.
    EXPECT_THAT(NameDifferences(Manifest(), SmallManifest()),
                ElementsAre(Named{"extra", "Base.esm"}, Named{"extra", "Plugin.esp"}, Named{"extra", "Small.esl"}));
}
