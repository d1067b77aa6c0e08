// plugin_dump --overrides and --history: which files define an id, in the order read,
// whether each override is identical to its master's version, and each file's counts;
// on the real corpus and on small hand-built load orders.
#include "DumpTestSupport.h"

#include <plugin_dump/JsonText.h>
#include <plugin_dump/Options.h>
#include <plugin_dump/Overrides.h>

#include <es_loader/ESLoader.h>
#include <es_loader/RecordReader.h>

#include <es_loader/Testing/Corpus.h>

#include <Kestrel/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using PluginDump::Json;

namespace
{
// The record flag that marks a deletion. Patch.esm's 0x801 carries it, and it comes back as
// "flags": 32 in the document and as 1 under "deleted" in that file's counts.
constexpr uint32_t kDeleted = 0x20;

// Runs the dump with --overrides on the data folder and parses what it prints. A failed run is
// recorded together with its error text and gives a null document, so output cut short is not
// parsed.
Json Overrides(const std::filesystem::path& aData)
{
    const DumpTests::RunResult result = DumpTests::RunDump({"--overrides", "--data", aData.string()});
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns one.
    EXPECT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    return result.status == PluginDump::kExitSuccess ? Json::parse(result.out) : Json();
}

// The files of each override as (file, identical, master) only.
Json Definitions(const Json& aOverride)
{
    // Started as an array, so that an override without files would give [] and not null. Each file
    // is pushed as three values in braces, which become an inner array.
    Json files = Json::array();
    for (const Json& file : aOverride.at("files"))
        files.push_back({file.at("file"), file.at("identical"), file.at("master")});
    return files;
}

// aFormId is numbered by the load order: its top byte is the index of the file the id belongs to,
// so 0x05000CEB is 0xCEB of the file at index 5. The result is null when the id has no entry, as
// for an id defined once.
const Json* FindOverride(const Json& aDocument, uint64_t aFormId)
{
    return DumpTests::FindRecord(aDocument.at("overrides"), aFormId);
}

// Dumps a copy of the corpus anew for each test, so the tests share the way the document is made
// but no state.
class DumpOverridesCorpus : public DumpTests::CorpusCopy
{
protected:
    void SetUp() override
    {
        // The base goes first, as the dump needs the corpus it prepares. A skip in there returns
        // from the base's SetUp alone and this one runs on, so IsSkipped has to be asked before
        // the dump is run.
        CorpusCopy::SetUp();
        if (!IsSkipped())
            m_document = Overrides(m_data);
    }

    // Null until the dump has run, and still null after a skip or a failed run.
    Json m_document;
};

// The master-dependent files override their master's records with the same bytes.
// Worked out by hand from the files' headers and records.
TEST_F(DumpOverridesCorpus, MasterDependentFilesOverrideIdentically)
{
    // In the form Definitions gives: file, identical, master. The master is the one file whose
    // version was compared, not the list in the header.
    const Json identicalToBlank = {"Blank - Master Dependent.esm", true, "Blank.esm"};
    const Json identicalToBlankPlugin = {"Blank - Master Dependent.esp", true, "Blank.esm"};
    const Json identicalToDifferent = {"Blank - Different Master Dependent.esm", true, "Blank - Different.esm"};
    const Json identicalToDifferentPlugin = {"Blank - Different Master Dependent.esp", true, "Blank - Different.esm"};
    // A first definition has nothing before it to be compared with, so it counts as not identical
    // and its master is null.
    const Json blank = {"Blank.esm", false, nullptr};
    const Json different = {"Blank - Different.esm", false, nullptr};
    const struct
    {
        // The top byte tells whose record it is: 0x00 for Blank.esm, 0x01 for Blank -
        // Different.esm. The .esp files repeat the first two ids of each group, the .esm files all
        // four.
        uint32_t formId;
        Json files;
    } expected[] = {
        {0x00000CF0, {blank, identicalToBlank, identicalToBlankPlugin}},
        {0x00000CF1, {blank, identicalToBlank, identicalToBlankPlugin}},
        {0x00000CF2, {blank, identicalToBlank}},
        {0x00000CF3, {blank, identicalToBlank}},
        {0x01000CEF, {different, identicalToDifferent, identicalToDifferentPlugin}},
        {0x01000CF0, {different, identicalToDifferent, identicalToDifferentPlugin}},
        {0x01000CF1, {different, identicalToDifferent}},
        {0x01000CF2, {different, identicalToDifferent}},
    };
    for (const auto& entry : expected)
    {
        const Json* found = FindOverride(m_document, entry.formId);
        // Stops here on a missing id, since the lines below dereference the pointer.
        ASSERT_NE(found, nullptr) << std::hex << entry.formId;
        EXPECT_EQ(Definitions(*found), entry.files) << std::hex << entry.formId;
        EXPECT_EQ(found->at("type"), "BPTD");
    }

    const Json& files = m_document.at("files");
    // The size is asserted first, because indexing a const array past its end is undefined. The
    // rows stand in load order, so files[7] is the file at index 7.
    ASSERT_EQ(files.size(), 11u);
    EXPECT_EQ(files[0], Json::parse(R"({"file": "Blank.esm", "records": 10, "overrides": 0, "identical": 0,
                                        "deleted": 0})"));
    // Four of the 8 records are the ids 0xCF0 to 0xCF3 expected above; the other four add to
    // "records" alone.
    EXPECT_EQ(files[2], Json::parse(R"({"file": "Blank - Master Dependent.esm", "records": 8, "overrides": 4,
                                        "identical": 4, "deleted": 0})"));
    EXPECT_EQ(files[3], Json::parse(R"({"file": "Blank - Different Master Dependent.esm", "records": 7,
                                        "overrides": 4, "identical": 4, "deleted": 0})"));
    EXPECT_EQ(files[7], Json::parse(R"({"file": "Blank - Master Dependent.esp", "records": 4, "overrides": 2,
                                        "identical": 2, "deleted": 0})"));
    EXPECT_EQ(files[8], Json::parse(R"({"file": "Blank - Different Master Dependent.esp", "records": 3,
                                        "overrides": 2, "identical": 2, "deleted": 0})"));
}

// With ids as the game gives them, the plugin-dependent files override their plugin
// masters' records (Blank.esp at index 4, Blank - Different.esp at 5) identically, and
// exactly these ten ids are defined more than once.
TEST_F(DumpOverridesCorpus, PluginDependentFilesOverrideTheirPluginMasters)
{
    // The ids are taken as they come and not sorted here, so the comparison also holds the
    // document to ascending order.
    std::vector<uint64_t> ids;
    for (const Json& entry : m_document.at("overrides"))
        ids.push_back(entry.at("formId").get<uint64_t>());
    EXPECT_EQ(ids, (std::vector<uint64_t>{0x00000CF0, 0x00000CF1, 0x00000CF2, 0x00000CF3, 0x01000CEF, 0x01000CF0,
                                          0x01000CF1, 0x01000CF2, 0x04000CEC, 0x05000CEB}));

    // The first definition is that of Blank.esp, the plugin at index 4, and the comparison names
    // it as the master just as it would name an .esm.
    const Json* plugin = FindOverride(m_document, 0x04000CEC);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(Definitions(*plugin), Json::parse(R"([["Blank.esp", false, null],
                                                     ["Blank - Plugin Dependent.esp", true, "Blank.esp"]])"));
    const Json* different = FindOverride(m_document, 0x05000CEB);
    ASSERT_NE(different, nullptr);
    EXPECT_EQ(Definitions(*different), Json::parse(R"([["Blank - Different.esp", false, null],
                              ["Blank - Different Plugin Dependent.esp", true, "Blank - Different.esp"]])"));

    const Json& files = m_document.at("files");
    ASSERT_EQ(files.size(), 11u);
    EXPECT_EQ(files[9], Json::parse(R"({"file": "Blank - Plugin Dependent.esp", "records": 2, "overrides": 1,
                                        "identical": 1, "deleted": 0})"));
    EXPECT_EQ(files[10], Json::parse(R"({"file": "Blank - Different Plugin Dependent.esp", "records": 1,
                                         "overrides": 1, "identical": 1, "deleted": 0})"));
}

// Base.esm (index 0) defines a setting and three statics. Patch.esm (1, master
// Base.esm) changes the setting, deletes one static, repeats one compressed and one
// twice, overrides 0x900 which Base.esm never defined, and defines its own 0xA00 twice.
// Late.esp (2, master Base.esm) defines 0x900 as Patch.esm does, but Patch.esm is not
// its master. Fix.esp (3, masters Base.esm and Patch.esm) repeats Patch.esm's setting.
class DumpOverridesHandBuilt : public testing::Test
{
protected:
    // Stored ids are numbered by the file's own master list: the top byte is a position in it, and
    // the number of masters stands for the file itself. Patch.esm has one master, so 0x00000800 is
    // Base.esm's and 0x01000A00 its own; Base.esm has none, so its own ids start with 0x00.
    void SetUp() override
    {
        m_folder.LoadOrder("Base.esm\nPatch.esm\nLate.esp\nFix.esp\n");
        using namespace PluginFiles;
        const auto setting = [](PluginWriter& aFile, uint32_t aFormId, float aValue) {
            aFile.Record("GMST", aFormId, [&] {
                aFile.Chunk("EDID", Z("fScale"));
                aFile.Chunk("DATA", F32(aValue));
            });
        };
        // The payload is the same 11 bytes each time (6 for the chunk header, 5 for "Rock" and its
        // zero), so two versions of a static can differ in their flags but not in their data.
        const auto rock = [](PluginWriter& aFile, uint32_t aFormId, uint32_t aFlags = 0) {
            aFile.Record(
                "STAT", aFormId, [&] { aFile.Chunk("EDID", Z("Rock")); }, aFlags);
        };
        {
            PluginWriter file;
            Header(file);
            setting(file, 0x800, 1.0f);
            rock(file, 0x801);
            rock(file, 0x802);
            rock(file, 0x803);
            m_folder.Plugin("Base.esm", file.Finish());
        }
        {
            PluginWriter file;
            Header(file, {"Base.esm"});
            // Differs from Base.esm's 1.0 in the DATA chunk. As an integer the bits of 2.0f are
            // 0x40000000, the 1073741824 expected in the winner's value.
            setting(file, 0x800, 2.0f);
            // The payload equals Base.esm's and the deleted flag alone differs, which is enough to
            // make the override not identical.
            rock(file, 0x801, kDeleted);
            // Compression is a matter of storage: this copy has to come out identical to
            // Base.esm's uncompressed one, and its flags are listed as 0.
            rock(file, 0x802, Format::kCompressedFlag);
            rock(file, 0x803);
            // The second copy is again compared with Base.esm's version and not with the copy just
            // before it. Both are listed, and both count as overrides and as identical.
            rock(file, 0x803);
            // The top byte puts the id in Base.esm's range, so this counts as an override although
            // there is no earlier version; its master is null.
            rock(file, 0x900);
            rock(file, 0x01000A00);
            // The file's own id, so neither copy is an override. The id is still listed, because
            // it is defined twice.
            rock(file, 0x01000A00);
            m_folder.Plugin("Patch.esm", file.Finish());
        }
        {
            PluginWriter file;
            Header(file, {"Base.esm"});
            // The id is in Base.esm's range here too, and the bytes equal Patch.esm's. As the
            // header does not name Patch.esm, nothing is compared and the master stays null.
            rock(file, 0x900);
            m_folder.Plugin("Late.esp", file.Finish());
        }
        {
            PluginWriter file;
            Header(file, {"Base.esm", "Patch.esm"});
            // Both masters define 0x800, and the comparison is with the later one, Patch.esm,
            // whose value is 2.0 as well. Against Base.esm's 1.0 it would not be identical.
            setting(file, 0x800, 2.0f);
            m_folder.Plugin("Fix.esp", file.Finish());
        }
    }

    PluginFiles::DataFolder m_folder;
};

// Compares whole arrays, so an extra entry, a missing one or a change of order fails as much as a
// wrong value does.
TEST_F(DumpOverridesHandBuilt, ListsEveryDefinitionAndCountsEachFile)
{
    const Json document = Overrides(m_folder.data);

    // The document gives ids in decimal: 2048 is 0x800, 2304 is 0x900 and 16779776 is 0x01000A00.
    // The winner is filled in for the setting, with its decoded value, and is null for the
    // statics.
    EXPECT_EQ(document.at("overrides"), Json::parse(R"([
        {"formId": 2048, "type": "GMST", "files": [
            {"file": "Base.esm", "identical": false, "master": null, "type": "GMST", "flags": 0},
            {"file": "Patch.esm", "identical": false, "master": "Base.esm", "type": "GMST", "flags": 0},
            {"file": "Fix.esp", "identical": true, "master": "Patch.esm", "type": "GMST", "flags": 0}],
         "winner": {"formId": 2048, "editorId": "fScale", "value": {"type": "FLOAT", "int": 1073741824, "float": 2}}},
        {"formId": 2049, "type": "STAT", "files": [
            {"file": "Base.esm", "identical": false, "master": null, "type": "STAT", "flags": 0},
            {"file": "Patch.esm", "identical": false, "master": "Base.esm", "type": "STAT", "flags": 32}], "winner": null},
        {"formId": 2050, "type": "STAT", "files": [
            {"file": "Base.esm", "identical": false, "master": null, "type": "STAT", "flags": 0},
            {"file": "Patch.esm", "identical": true, "master": "Base.esm", "type": "STAT", "flags": 0}], "winner": null},
        {"formId": 2051, "type": "STAT", "files": [
            {"file": "Base.esm", "identical": false, "master": null, "type": "STAT", "flags": 0},
            {"file": "Patch.esm", "identical": true, "master": "Base.esm", "type": "STAT", "flags": 0},
            {"file": "Patch.esm", "identical": true, "master": "Base.esm", "type": "STAT", "flags": 0}], "winner": null},
        {"formId": 2304, "type": "STAT", "files": [
            {"file": "Patch.esm", "identical": false, "master": null, "type": "STAT", "flags": 0},
            {"file": "Late.esp", "identical": false, "master": null, "type": "STAT", "flags": 0}], "winner": null},
        {"formId": 16779776, "type": "STAT", "files": [
            {"file": "Patch.esm", "identical": false, "master": null, "type": "STAT", "flags": 0},
            {"file": "Patch.esm", "identical": false, "master": null, "type": "STAT", "flags": 0}], "winner": null}
    ])"));
    // Patch.esm's 8 records: six overrides (0x800, 0x801, 0x802, 0x803 twice, 0x900) and its own
    // 0xA00 twice. Three of the overrides are identical: 0x802 and both copies of 0x803.
    EXPECT_EQ(document.at("files"), Json::parse(R"([
        {"file": "Base.esm", "records": 4, "overrides": 0, "identical": 0, "deleted": 0},
        {"file": "Patch.esm", "records": 8, "overrides": 6, "identical": 3, "deleted": 1},
        {"file": "Late.esp", "records": 1, "overrides": 1, "identical": 0, "deleted": 0},
        {"file": "Fix.esp", "records": 1, "overrides": 1, "identical": 1, "deleted": 0}
    ])"));
    EXPECT_EQ(document.at("loadOrder").size(), 4u);
}

TEST_F(DumpOverridesHandBuilt, HistoryShowsEachVersionAndMarksWhatChanged)
{
    // The histories come in the order of the arguments. 0x7 is defined nowhere: it gets a line of
    // its own in the output, and the run still succeeds with nothing on the error stream.
    const DumpTests::RunResult result = DumpTests::RunDump({"--form-id", "0x800", "--form-id", "0x900", "--form-id",
                                                            "0x7", "--history", "--data", m_folder.data.string()});
    ASSERT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    EXPECT_EQ(result.err, "");
    // A GMST payload: EDID (6 + 7 bytes) and DATA (6 + 4).
    EXPECT_EQ(result.out, R"(History of 0x00000800: 3 versions, in the order read; the last one wins.

[1] Base.esm (index 0)
  GMST 0x00000800  dataSize 23  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
    editorId: "fScale"
    value: FLOAT 1
    payload: 23 bytes

[2] Patch.esm (index 1): differs from Base.esm
  GMST 0x00000800  dataSize 23  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
    editorId: "fScale"
*   value: FLOAT 2
    payload: 23 bytes

[3] Fix.esp (index 3): identical to Patch.esm  (winner)
  GMST 0x00000800  dataSize 23  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
    editorId: "fScale"
    value: FLOAT 2
    payload: 23 bytes

Winner: Fix.esp (index 3)
Lines marked * differ from the version above.

History of 0x00000900: 2 versions, in the order read; the last one wins.

[1] Patch.esm (index 1)
  STAT 0x00000900  dataSize 11  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
    payload: 11 bytes

[2] Late.esp (index 2): none of its masters defines it  (winner)
  STAT 0x00000900  dataSize 11  flags 0x00000000  versionControl 0x00000000  formVersion 0  unknown 0
    payload: 11 bytes

Winner: Late.esp (index 2)
Lines marked * differ from the version above.

History of 0x00000007: no file defines it.
)");
}

// Which earlier definition a plugin's record is compared with, and whether it counts as
// identical: every file holds the same "Rock" static at each of its stored ids, so any
// comparison would find the bytes equal.
TEST(DumpOverrides, ComparesOnlyOverridesAndOnlyWithNamedMastersInTheLoadOrder)
{
    struct File
    {
        std::string name;
        // Views of string literals, which live as long as the program, so the table can hold them
        // without copies.
        std::vector<std::string_view> masters;
        // Numbered by the file's own masters, unlike the formId of the case, which is numbered by
        // the load order.
        std::vector<uint32_t> storedIds;
        // Records written ahead of the header. The default lets the other cases leave this field
        // out of their braces.
        std::vector<uint32_t> beforeHeader = {};
    };
    struct Case
    {
        const char* name;
        std::vector<File> files;
        uint32_t formId;
        // As Definitions gives them, and the last file's counts.
        Json definitions;
        // Compared with the last row of the document, which need not be the last file of the case:
        // in the third case Patch.esp is not loaded, so the row is Master.esm's.
        Json lastFileCounts;
    };
    // In the first case 0x800 refers to Skyrim.esm, which is absent; the id still meets
    // Campfire.esm's 0x800, but the two are not compared. In the second, 0x01000800 refers to the
    // second master, Campfire.esm at index 0, and so becomes 0x00000800 and is compared.
    const Case cases[] = {
        {"a master absent from the load order is not the file at index 0",
         {{"Campfire.esm", {}, {0x800}}, {"Dwemer.esp", {"Skyrim.esm"}, {0x800}}},
         0x800,
         Json::parse(R"([["Campfire.esm", false, null], ["Dwemer.esp", false, null]])"),
         Json::parse(R"({"file": "Dwemer.esp", "records": 1, "overrides": 1, "identical": 0, "deleted": 0})")},
        {"the file at index 0 is a master when the header names it, beside an absent one",
         {{"Campfire.esm", {}, {0x800}}, {"Dwemer.esp", {"Skyrim.esm", "Campfire.esm"}, {0x01000800}}},
         0x800,
         Json::parse(R"([["Campfire.esm", false, null], ["Dwemer.esp", true, "Campfire.esm"]])"),
         Json::parse(R"({"file": "Dwemer.esp", "records": 1, "overrides": 1, "identical": 1, "deleted": 0})")},
        // A record before its file's header would find no prefix and land in the range of
        // the file at index 0, its master's; such a file is no plugin, and is not loaded.
        {"a file whose first record is no header overrides nothing",
         {{"Master.esm", {}, {0x800}}, {"Patch.esp", {"Master.esm"}, {}, {0x01000800}}},
         0x800,
         nullptr,
         Json::parse(R"({"file": "Master.esm", "records": 1, "overrides": 0, "identical": 0, "deleted": 0})")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that no plugin of an earlier case is left in the next one.
        PluginFiles::DataFolder folder;
        std::string loadOrder;
        for (const File& file : c.files)
        {
            loadOrder += file.name + "\n";
            PluginFiles::PluginWriter writer;
            const auto rock = [&](uint32_t aStoredId) {
                writer.Record("STAT", aStoredId, [&] { writer.Chunk("EDID", PluginFiles::Z("Rock")); });
            };
            for (const uint32_t storedId : file.beforeHeader)
                rock(storedId);
            PluginFiles::HeaderOf(writer, file.masters);
            for (const uint32_t storedId : file.storedIds)
                rock(storedId);
            folder.Plugin(file.name, writer.Finish());
        }
        // Names each file of the case, also the one that will not load, so its absence from the
        // counts comes from its contents and not from the list.
        folder.LoadOrder(loadOrder);

        const Json document = Overrides(folder.data);
        const Json* found = FindOverride(document, c.formId);
        // Null definitions: the id is defined once, and no override.
        ASSERT_EQ(found != nullptr, !c.definitions.is_null());
        // After the assertion above, a null pointer here means that the case expects no entry.
        if (found)
            EXPECT_EQ(Definitions(*found), c.definitions);
        EXPECT_EQ(document.at("files").back(), c.lastFileCounts);
    }
}

// A plugin that restates its master's record with the form ids in its own numbering
// (Base.esm numbers itself 1, Patch.esp names it 2) is identical to it, in the document
// and in the history; one naming another file's record is not. Patch.esp's compressed
// copy is inflated as the view reads it, its uncompressed ones are read again.
class DumpOverridesRenumbered : public testing::Test
{
protected:
    void SetUp() override
    {
        using namespace PluginFiles;
        m_folder.LoadOrder("Lib.esm\nExtra.esm\nBase.esm\nPatch.esp\n");
        // The LNAM chunk holds a form id, in the numbering of the file it is written to. The same
        // list therefore has different bytes in two files whose masters differ, and a plain
        // comparison of bytes would call it changed.
        const auto list = [](PluginWriter& aFile, uint32_t aFormId, uint32_t aId, uint32_t aFlags = 0) {
            aFile.Record(
                "FLST", aFormId,
                [&] {
                    aFile.Chunk("EDID", Z("List"));
                    aFile.Chunk("LNAM", U32(aId));
                },
                aFlags);
        };
        // Two plugins with a header and no records. They are there to take indices 0 and 1, which
        // puts Base.esm at index 2.
        for (const char* name : {"Lib.esm", "Extra.esm"})
        {
            PluginWriter file;
            Header(file);
            m_folder.Plugin(name, file.Finish());
        }
        {
            PluginWriter file;
            // Extra.esm is not named, so Base.esm's own prefix is 0x01 while its index in the load
            // order is 2. Its 0x01000800 becomes 0x02000800.
            Header(file, {"Lib.esm"});
            list(file, 0x01000800, 0x01000810);
            list(file, 0x01000801, 0x01000810);
            list(file, 0x01000802, 0x01000810);
            m_folder.Plugin("Base.esm", file.Finish());
        }
        {
            PluginWriter file;
            // The three masters stand at the same positions as in the load order, so this file's
            // stored ids equal the load order's.
            Header(file, {"Lib.esm", "Extra.esm", "Base.esm"});
            list(file, 0x02000800, 0x02000810);                          // Base.esm's 0x810
            list(file, 0x02000801, 0x02000810, Format::kCompressedFlag); // the same, compressed
            list(file, 0x02000802, 0x00000810);                          // Lib.esm's 0x810
            m_folder.Plugin("Patch.esp", file.Finish());
        }
    }

    PluginFiles::DataFolder m_folder;
};

TEST_F(DumpOverridesRenumbered, ARestatementInTheFilesOwnNumberingIsIdentical)
{
    const Json document = Overrides(m_folder.data);
    const struct
    {
        uint32_t formId;
        bool identical;
    } expected[] = {{0x02000800, true}, {0x02000801, true}, {0x02000802, false}};
    for (const auto& wanted : expected)
    {
        SCOPED_TRACE(wanted.formId);
        const Json* found = FindOverride(document, wanted.formId);
        ASSERT_NE(found, nullptr);
        // Definitions are expected in the order read: Base.esm first, with nothing to compare,
        // then Patch.esp against it.
        EXPECT_EQ(Definitions(*found), Json::array({Json::array({"Base.esm", false, nullptr}),
                                                    Json::array({"Patch.esp", wanted.identical, "Base.esm"})}));
    }
    EXPECT_EQ(document.at("files").back(),
              Json::parse(R"({"file": "Patch.esp", "records": 3, "overrides": 3, "identical": 2, "deleted": 0})"));

    // Asks for an id whose copy is uncompressed, so the history has to see through the renumbering
    // too: 0x01000810 in one file and 0x02000810 in the other.
    const DumpTests::RunResult history =
        DumpTests::RunDump({"--form-id", "0x02000800", "--history", "--data", m_folder.data.string()});
    ASSERT_EQ(history.status, PluginDump::kExitSuccess) << history.err;
    EXPECT_NE(history.out.find("[2] Patch.esp (index 3): identical to Base.esm  (winner)"), std::string::npos)
        << history.out;
}

// The comparisons read again after the load fail for a file changed since, naming it.
TEST_F(DumpOverridesRenumbered, AFileChangedSinceTheLoadIsAFailureNamingIt)
{
    // Declared before the loader, whose observer holds a reference to it, so the log is still
    // alive when the loader goes.
    PluginDump::OverrideLog log;
    ESLoader loader(m_folder.data);
    // Set before the build, since the log learns of the records while the loader reads them.
    loader.SetRecordObserver([&log](const ObservedRecord& aRecord) { log.Observe(aRecord); });
    const auto collection = loader.BuildRecordCollection();
    ASSERT_NE(collection, nullptr);
    // Removed between the load and Finish. The log has seen the records by then, but the
    // uncompressed ones are read from the file again when Finish compares them.
    std::filesystem::remove(m_folder.data / "Patch.esp");

    Kestrel::Testing::LogCapture capture;
    RecordReader reader(*collection);
    const std::optional<VersionReadFailure> failure = log.Finish(reader);
    ASSERT_TRUE(failure.has_value());
    // Built from pointer and length, so the comparison does not depend on the name's own type.
    EXPECT_EQ(std::string(failure->m_file.data(), failure->m_file.size()), "Patch.esp");
    EXPECT_EQ(failure->m_result, ReadResult::kFileChanged);
}

// A compressed record that fails to inflate is logged once, whether the walk decodes
// it (NPC_, by the walk alone) or not (STAT, by the view alone).
TEST(DumpOverrides, EachFailureToInflateIsLoggedOnce)
{
    using namespace PluginFiles;
    DataFolder folder;
    folder.LoadOrder("Base.esm\n");
    {
        PluginWriter file;
        Header(file);
        // Declares 100 bytes; a zlib header, then no valid block.
        const Bytes corrupt = Cat({U32(100), Hex("78 9C"), Fill(6, 0xFF)});
        // Header and payload are written by hand, as the payload must not be a valid stream. After
        // the zlib header the first 0xFF asks for block type 3, which deflate reserves, so inflate
        // returns -3, zlib's data error.
        file.RecordHeader("NPC_", uint32_t(corrupt.size()), Format::kCompressedFlag, 0x800);
        file.Raw(corrupt);
        // Declares more than the limit.
        const Bytes huge = Cat({U32(0xFFFFFFFF), Hex("78 9C")});
        file.RecordHeader("STAT", uint32_t(huge.size()), Format::kCompressedFlag, 0x801);
        // Six bytes are enough: the declared size, 4294967295, is already over the limit of
        // 16777216 named in the expected message.
        file.Raw(huge);
        folder.Plugin("Base.esm", file.Finish());
    }
    const std::vector<std::string> expected = {
        "Failed to decompress chunk of data (inflate): -3.",
        "Compressed record STAT 00000801 declares 4294967295 bytes, more than the limit of 16777216.",
    };

    const std::vector<std::string> views[] = {
        {"--overrides"},
        {"--history", "--form-id", "0x800", "--form-id", "0x801"},
    };
    // Both views run on the same folder and must log the same two lines, in the order of the
    // records.
    for (const std::vector<std::string>& view : views)
    {
        SCOPED_TRACE(view.front());
        std::vector<std::string> arguments = view;
        arguments.insert(arguments.end(), {"--data", folder.data.string()});
        // A new capture for each view, so that lines logged by the first are not counted for the
        // second.
        Kestrel::Testing::LogCapture capture;
        const DumpTests::RunResult result = DumpTests::RunDump(arguments);
        // A record that does not inflate is logged but does not fail the run.
        ASSERT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
        // Equality of the whole list is what shows "once": a second report of either record would
        // make it longer.
        EXPECT_EQ(capture.Texts(spdlog::level::err), expected);
    }
}
} // namespace
