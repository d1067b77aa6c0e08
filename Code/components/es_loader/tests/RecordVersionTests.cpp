// When two versions of a record are the same: pairs of a master's record and a plugin's
// override of it, each the same or not by construction, in files whose numberings differ
// (the master Base.esm numbers itself 1, the plugin names it 3), compared with their ids
// resolved; the summaries' quick answers never say otherwise than the chunks; and a file
// changed since the load is an error naming it, not an answer.
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/ESLoader.h>
#include <es_loader/RecordReader.h>
#include <es_loader/RecordVersion.h>

#include <Kestrel/Testing/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace PluginFiles;
namespace fs = std::filesystem;

// Named, so that nothing here meets another test's names in a unity build.
namespace VersionPairTests
{
constexpr uint32_t kDeleted = Record::kDeleted;
// The plugin's masters, in its numbering: Lib.esm 0, Extra.esm 1, Light.esl 2, Base.esm 3,
// Missing.esm 4 (in no load order), Patch.esp itself 5. Base.esm: Lib.esm 0, itself 1;
// Light.esl: Lib.esm 0, itself 1.
constexpr uint32_t kBaseInPatch = 0x03000000;
constexpr uint32_t kLightInPatch = 0x02000000;
constexpr uint32_t kOwnInMaster = 0x01000000;

struct Version
{
    uint32_t m_type = Format::MakeFourCC("FLST");
    Bytes m_payload;
    uint32_t m_flags = 0;
    uint32_t m_versionControl = 0;
    uint16_t m_formVersion = 0;
};

struct Case
{
    const char* m_name;
    // The master's version lies in Light.esl rather than Base.esm.
    bool m_light;
    Version m_master;
    Version m_override;
    bool m_same;
};

Bytes Chunk(const char (&aType)[5], const Bytes& aData)
{
    return Cat({ChunkHeader(aType, uint16_t(aData.size())), aData});
}
// One LNAM chunk per form id, as a form list holds them.
Bytes Ids(std::initializer_list<uint32_t> aIds)
{
    Bytes payload;
    for (const uint32_t id : aIds)
        payload = Cat({payload, Chunk("LNAM", U32(id))});
    return payload;
}
// A chunk whose size an XXXX chunk in front of it gives.
Bytes Extended(const char (&aType)[5], const Bytes& aData)
{
    return Cat({ChunkHeader("XXXX", 4), U32(uint32_t(aData.size())), ChunkHeader(aType, 0), aData});
}
Version Compressed(Version aVersion)
{
    aVersion.m_flags |= Format::kCompressedFlag;
    return aVersion;
}

void Write(PluginWriter& aFile, uint32_t aStoredId, const Version& aVersion)
{
    const Bytes stored =
        (aVersion.m_flags & Format::kCompressedFlag) ? CompressPayload(aVersion.m_payload) : aVersion.m_payload;
    aFile.RecordHeader(aVersion.m_type, uint32_t(stored.size()), aVersion.m_flags, aStoredId, aVersion.m_versionControl,
                       aVersion.m_formVersion);
    aFile.Raw(stored);
}

const Version kListed{.m_payload = Ids({kOwnInMaster | 0x801})};
const Version kRenumbered{.m_payload = Ids({kBaseInPatch | 0x801})};

const Case kCases[] = {
    {"the same bytes", false, {.m_payload = Ids({0x900})}, {.m_payload = Ids({0x900})}, true},
    {"the master's own id in the plugin's numbering", false, kListed, kRenumbered, true},
    {"two ids side by side, both renumbered",
     false,
     {.m_payload = Chunk("DATA", Cat({U32(kOwnInMaster | 0x801), U32(kOwnInMaster | 0x802)}))},
     {.m_payload = Chunk("DATA", Cat({U32(kBaseInPatch | 0x801), U32(kBaseInPatch | 0x802)}))},
     true},
    {"an id at an odd offset",
     false,
     {.m_payload = Chunk("DATA", Cat({U8(7), U32(kOwnInMaster | 0x801)}))},
     {.m_payload = Chunk("DATA", Cat({U8(7), U32(kBaseInPatch | 0x801)}))},
     true},
    {"another object index", false, kListed, {.m_payload = Ids({kBaseInPatch | 0x802})}, false},
    {"a top byte naming another file", false, kListed, {.m_payload = Ids({0x801})}, false},
    // Either differing byte alone would be a top byte naming Base.esm on both sides, but
    // each lies among the three bytes below the other.
    {"two differing bytes closer than a value's four",
     false,
     {.m_payload = Chunk("DATA", Hex("01 08 00 01 01"))},
     {.m_payload = Chunk("DATA", Hex("01 08 00 03 03"))},
     false},
    {"a byte that would be a top byte only of a value reaching into the chunk's header",
     false,
     {.m_payload = Chunk("DATA", Hex("01"))},
     {.m_payload = Chunk("DATA", Hex("03"))},
     false},
    // Base.esm's own index is 1; the loader reads 2 as the file itself too, but the file
    // could not have written it.
    {"an index past the master's own", false, {.m_payload = Ids({0x02000801})}, kRenumbered, false},
    // Missing.esm is in no load order: the loader reads its records at index 0, Lib.esm's.
    {"an absent master's index", false, {.m_payload = Ids({0x900})}, {.m_payload = Ids({0x04000900})}, false},
    {"the plugin's own index", false, kListed, {.m_payload = Ids({0x05000801})}, false},
    {"a light master's own id renumbered",
     true,
     {.m_payload = Ids({kOwnInMaster | 0xA02})},
     {.m_payload = Ids({kLightInPatch | 0xA02})},
     true},
    // Both resolve to the light file's 0xA02, as its ids keep 12 bits; but a byte below
    // the top byte differs.
    {"a light master's id differing above its 12 bits",
     true,
     {.m_payload = Ids({kOwnInMaster | 0xA02})},
     {.m_payload = Ids({kLightInPatch | 0x100A02})},
     false},
    {"an XXXX chunk giving the size the chunk declares",
     false,
     kListed,
     {.m_payload = Extended("LNAM", U32(kBaseInPatch | 0x801))},
     true},
    {"an XXXX chunk giving another size",
     false,
     {.m_payload = Chunk("LNAM", Cat({U32(kOwnInMaster | 0x801), U32(0)}))},
     {.m_payload = Extended("LNAM", U32(kBaseInPatch | 0x801))},
     false},
    {"both compressed, renumbered", false, Compressed(kListed), Compressed(kRenumbered), true},
    {"the override compressed, renumbered", false, kListed, Compressed(kRenumbered), true},
    {"the override deleted", false, kListed, {.m_payload = kRenumbered.m_payload, .m_flags = kDeleted}, false},
    {"other version-control fields and form version",
     false,
     kListed,
     {.m_payload = kRenumbered.m_payload, .m_versionControl = 0x00ABCDEF, .m_formVersion = 44},
     true},
    {"chunks in another order",
     false,
     {.m_payload = Cat({Chunk("EDID", Z("List")), Ids({kOwnInMaster | 0x801})})},
     {.m_payload = Cat({Ids({kBaseInPatch | 0x801}), Chunk("EDID", Z("List"))})},
     false},
    {"another chunk type of one size", false, kListed, {.m_payload = Chunk("XNAM", U32(kBaseInPatch | 0x801))}, false},
    {"another record type",
     false,
     kListed,
     {.m_type = Format::MakeFourCC("STAT"), .m_payload = kRenumbered.m_payload},
     false},
};

// The master's record of case i and the plugin's override of it, in load-order numbering.
uint32_t CaseFormId(size_t aCase)
{
    const Case& c = kCases[aCase];
    // Base.esm is the third standard entry, Light.esl the first light one.
    return c.m_light ? 0xFE000000 | uint32_t(0xA00 + aCase) : 0x02000000 | uint32_t(0x800 + aCase);
}

class VersionPairs : public testing::Test
{
protected:
    void SetUp() override
    {
        m_folder.LoadOrder("Lib.esm\nExtra.esm\nLight.esl\nBase.esm\nPatch.esp\n");
        for (const char* name : {"Lib.esm", "Extra.esm"})
        {
            PluginWriter file;
            Header(file);
            Static(file, 0x801);
            Static(file, 0x900);
            m_folder.Plugin(name, file.Finish());
        }
        PluginWriter base;
        PluginWriter light;
        PluginWriter patch;
        Header(base, {"Lib.esm"});
        Header(light, {"Lib.esm"});
        Header(patch, {"Lib.esm", "Extra.esm", "Light.esl", "Base.esm", "Missing.esm"});
        for (size_t i = 0; i < std::size(kCases); ++i)
        {
            const Case& c = kCases[i];
            const uint32_t object = uint32_t((c.m_light ? 0xA00 : 0x800) + i);
            Write(c.m_light ? light : base, kOwnInMaster | object, c.m_master);
            Write(patch, (c.m_light ? kLightInPatch : kBaseInPatch) | object, c.m_override);
        }
        m_folder.Plugin("Base.esm", base.Finish());
        m_folder.Plugin("Light.esl", light.Finish());
        m_folder.Plugin("Patch.esp", patch.Finish());
    }

    // Loads, summarising every version both ways.
    void Load()
    {
        m_stored.clear();
        m_inflated.clear();
        ESLoader loader(m_folder.data);
        loader.SetRecordObserver([this](const ObservedRecord& aRecord) {
            m_stored[aRecord.m_formId].push_back(m_summarizer.Summarize(aRecord, PayloadSummary::kAsStored));
            m_inflated[aRecord.m_formId].push_back(m_summarizer.Summarize(aRecord, PayloadSummary::kInflated));
        });
        m_collection = loader.BuildRecordCollection();
        ASSERT_NE(m_collection, nullptr);
    }

    DataFolder m_folder;
    VersionSummarizer m_summarizer;
    std::map<uint32_t, std::vector<VersionSummary>> m_stored;
    std::map<uint32_t, std::vector<VersionSummary>> m_inflated;
    Kestrel::UniquePtr<RecordCollection> m_collection;
};

TEST_F(VersionPairs, AreTheSameByTheirChunksWithIdsResolved)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    RecordReader reader(*m_collection);
    VersionReader versions(reader);
    for (size_t i = 0; i < std::size(kCases); ++i)
    {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.m_name);
        const VersionMatch expected = c.m_same ? VersionMatch::kSame : VersionMatch::kDifferent;
        for (const auto* summaries : {&m_stored, &m_inflated})
        {
            const std::vector<VersionSummary>& pair = summaries->at(CaseFormId(i));
            ASSERT_EQ(pair.size(), 2u);
            EXPECT_EQ(SameVersion(pair[0], pair[1], versions), expected);
            const VersionMatch quick = QuickMatch(pair[0], pair[1]);
            EXPECT_TRUE(quick == VersionMatch::kUndecided || quick == expected) << int(quick);
        }
        // The rule on the versions as read again, without the summaries.
        const RecordSources& sources = m_collection->GetSources();
        const std::vector<VersionSummary>& pair = m_stored.at(CaseFormId(i));
        const RecordContents master = reader.ReadDefinition(pair[0].m_definition);
        const RecordContents plugin = reader.ReadDefinition(pair[1].m_definition);
        ASSERT_TRUE(master.IsRead() && plugin.IsRead());
        EXPECT_EQ(SameContents(master, sources.GetFileOf(pair[0].m_definition), plugin,
                               sources.GetFileOf(pair[1].m_definition)),
                  c.m_same);
    }
    EXPECT_FALSE(versions.GetFailure().has_value());
}

// A file changed after the load gives no answer for a pair that must be read again, and
// names the file; so does one rewritten in place with its size and time kept, whose
// record there is no longer the one the load read.
TEST_F(VersionPairs, AFileChangedSinceTheLoadIsAFailureNamingIt)
{
    struct Change
    {
        const char* m_name;
        void (*m_change)(const fs::path& aPatch);
    };
    const Change changes[] = {
        {"grown", [](const fs::path& aPatch) { std::ofstream(aPatch, std::ios::app | std::ios::binary) << "more"; }},
        {"rewritten in place, same size and time",
         [](const fs::path& aPatch) {
             const auto time = fs::last_write_time(aPatch);
             std::fstream file(aPatch, std::ios::in | std::ios::out | std::ios::binary);
             std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
             // Every override's stored id names Base.esm or Light.esl: now Extra.esm.
             for (size_t at = bytes.find("FLST"); at != std::string::npos; at = bytes.find("FLST", at + 1))
                 bytes[at + 15] = 0x01;
             file.seekp(0);
             file.write(bytes.data(), std::streamsize(bytes.size()));
             file.close();
             fs::last_write_time(aPatch, time);
         }},
    };
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.m_name);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        ASSERT_NO_FATAL_FAILURE(Load());
        // The renumbered pair: only its chunks tell.
        const std::vector<VersionSummary>& versionsOf = m_stored.at(CaseFormId(1));
        ASSERT_EQ(QuickMatch(versionsOf[0], versionsOf[1]), VersionMatch::kUndecided);
        change.m_change(m_folder.data / "Patch.esp");

        RecordReader reader(*m_collection);
        VersionReader versions(reader);
        Kestrel::Testing::LogCapture capture;
        EXPECT_EQ(SameVersion(versionsOf[0], versionsOf[1], versions), VersionMatch::kUndecided);
        ASSERT_TRUE(versions.GetFailure().has_value());
        EXPECT_EQ(std::string(versions.GetFailure()->m_file.data(), versions.GetFailure()->m_file.size()), "Patch.esp");
        EXPECT_EQ(versions.GetFailure()->m_path, m_folder.data / "Patch.esp");
        EXPECT_EQ(versions.GetFailure()->m_result, ReadResult::kFileChanged);
        // What the summaries decide needs no file.
        const std::vector<VersionSummary>& same = m_stored.at(CaseFormId(0));
        EXPECT_EQ(SameVersion(same[0], same[1], versions), VersionMatch::kSame);
    }
}
} // namespace VersionPairTests
