/*
 * Checks the JSON document from two sides: its values, parsed and compared with literals worked
 * out by hand, and its text, compared with that of a second writer that builds a tree first. The
 * fixture writes the small load order for each test; Dump runs the program on it, returns the
 * parsed document and leaves the raw text in m_text, because parsing loses how strings and numbers
 * were spelled. The later tests leave the fixture aside and write load orders of their own, and
 * the last calls the writers directly on a loaded collection. The constants for load order, counts
 * and ids are shared, so a change to the small load order has to be carried into all of them.
 */
#include "DumpTestSupport.h"

#include <plugin_dump/Document.h>
#include <plugin_dump/JsonText.h>
#include <plugin_dump/Options.h>
#include <plugin_dump/Selection.h>

#include <Kestrel/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using PluginDump::Json;

namespace
{
// The small load order of DumpTestSupport.h, dumped as JSON.
class DumpDocument : public ::testing::Test
{
protected:
    // GoogleTest makes a new fixture for each test, so no test sees files another one changed.
    void SetUp() override { DumpTests::WriteSmallLoadOrder(m_directory.Path() / "data"); }

    // The program's output for aArguments and the data directory, parsed by nlohmann.
    Json Dump(std::vector<std::string> aArguments)
    {
        // The arguments are taken by value, so the data directory can be added without touching
        // the caller's list.
        aArguments.push_back("--data");
        aArguments.push_back((m_directory.Path() / "data").string());
        // Has to exist before the run, or the messages logged during it would be missed. A warning
        // fails the test even when the document is right.
        Kestrel::Testing::LogCapture capture;
        const DumpTests::RunResult result = DumpTests::RunDump(aArguments);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(capture.Texts(spdlog::level::err).empty());
        EXPECT_TRUE(capture.Texts(spdlog::level::warn).empty());
        // Kept before parsing, which throws on malformed text.
        m_text = result.out;
        return Json::parse(result.out);
    }

    // Keeps the order of the list, so comparing the result checks the sorting as well as the
    // members. An entry without formId throws.
    static std::vector<uint64_t> FormIds(const Json& aList)
    {
        std::vector<uint64_t> ids;
        for (const Json& entry : aList)
            ids.push_back(entry.at("formId").get<uint64_t>());
        return ids;
    }

    PluginFiles::TempDirectory m_directory;
    // The text of the latest Dump, empty until the first one.
    std::string m_text;
};

// Light files are numbered apart from the others: Gamma.esl stands second but has index 0 of its
// own, and Beta.esp after it gets 1, not 2.
const Json kLoadOrder = Json::parse(R"([
    {"file": "Alpha.esm", "light": false, "index": 0},
    {"file": "Gamma.esl", "light": true, "index": 0},
    {"file": "Beta.esp", "light": false, "index": 1}])");

// The typed counts add up to 14, not 16, because "all" counts headers. It includes three STAT
// records, which have no list of their own, and leaves out the world that linking created: 14 - 1
// + 3 = 16.
const Json kCounts =
    Json::parse(R"({"all": 16, "REFR": 1, "CLMT": 1, "NPC_": 1, "CONT": 1, "GMST": 3, "WRLD": 3, "NAVM": 4})");

// The keys whose values are lists. With loadOrder and counts they make up the whole document, ten
// keys in all.
const std::vector<std::string> kListKeys = {"all", "REFR", "CLMT", "NPC_", "CONT", "GMST", "WRLD", "NAVM"};

// 0x3C 0x3D (WRLD), 0x50 0x60 0x70 0x100 (NAVM), 0x800 (STAT), 0xE63-0xE65 (GMST),
// 0x13480 (NPC_), 0x1C48E (CLMT), 0x9AF19 (CONT), 0x105F3A (REFR), then Beta's and
// Gamma's STAT. The world 0x99 that linking created has no header in the index.
const std::vector<uint64_t> kAllIds = {60,   61,   80,    96,     112,    256,     2048,     3683,
                                       3684, 3685, 78976, 115854, 634649, 1072954, 16779265, 4261414913};
} // namespace

// Read for its index alone, the load holds every record it holds decoded, from the same
// files, and decodes none.
TEST_F(DumpDocument, ReadForItsIndexAloneListsEveryHeaderAndNothingDecoded)
{
    // The full run serves as the expectation, so this test needs no literals of its own.
    const Json decoded = Dump({"--json"});
    const Json index = Dump({"--json", "--index-only"});
    EXPECT_EQ(index.at("loadOrder"), decoded.at("loadOrder"));
    EXPECT_EQ(index.at("all"), decoded.at("all"));
    EXPECT_EQ(index.at("counts").at("all"), decoded.at("counts").at("all"));
    for (const std::string& key : kListKeys)
    {
        // The headers come from the index, so "all" is the one list that stays filled; it was
        // compared above.
        if (key == "all")
            continue;
        // The key stays, with an empty list, so whoever reads the document finds the same shape in
        // both modes.
        EXPECT_EQ(index.at(key), Json::array()) << key;
        EXPECT_EQ(index.at("counts").at(key), 0) << key;
    }
}

TEST_F(DumpDocument, HoldsTheLoadOrderAndCountsOfTheWholeLoad)
{
    const Json document = Dump({"--json"});

    EXPECT_EQ(document.at("loadOrder"), kLoadOrder);
    EXPECT_EQ(document.at("counts"), kCounts);
    // Two keys and eight lists: a key added to the document fails here until the list of keys
    // knows it.
    EXPECT_EQ(document.size(), 2 + kListKeys.size());
    for (const std::string& key : kListKeys)
        EXPECT_TRUE(document.at(key).is_array()) << key;
}

TEST_F(DumpDocument, ListsEveryHeaderSortedByFormId)
{
    const Json document = Dump({"--json"});

    // Compares the order too. The last two ids show how the file's index goes into the top byte:
    // 16779265 is 0x01000801, record 0x801 of the file with index 1.
    EXPECT_EQ(FormIds(document.at("all")), kAllIds);

    // STAT: EDID chunk of 6 + 7 bytes; Beta's carries the flags 0x400; Gamma's own
    // record gets the light prefix.
    const Json& all = document.at("all");
    // Entry 6 is id 2048, or 0x800. The entries are reached by position, so a record added to the
    // load with a lower id moves them.
    EXPECT_EQ(all[6], Json::parse(R"({"formId": 2048, "type": "STAT", "dataSize": 13, "flags": 0,
                                      "versionControl": 0, "formVersion": 0, "unknown": 0, "file": "Alpha.esm"})"));
    EXPECT_EQ(all[14], Json::parse(R"({"formId": 16779265, "type": "STAT", "dataSize": 13, "flags": 1024,
                                       "versionControl": 0, "formVersion": 0, "unknown": 0, "file": "Beta.esp"})"));
    // 0xFE marks a light file, the next twelve bits hold its light index, here 0, and the last
    // twelve the record's own 0x801.
    EXPECT_EQ(all[15].at("formId"), 0xFE000801u);
    EXPECT_EQ(all[15].at("file"), "Gamma.esl");
    EXPECT_EQ(all[10].at("type"), "NPC_");
}

TEST_F(DumpDocument, DecodesEachTypeAsWrittenByHand)
{
    const Json document = Dump({"--json"});

    EXPECT_EQ(document.at("REFR"), Json::parse(R"([{"formId": 1072954, "basicObject": {"baseId": 16},
        "markerData": {"isMarker": true, "marker": 11, "flags": 3}}])"));

    // In the raw literal both backslashes reach the JSON parser, which makes one of them: the
    // value is Sky\Sun.dds.
    EXPECT_EQ(document.at("CLMT"), Json::parse(R"([{"formId": 115854, "editorId": "Climate",
        "weatherList": {"weatherId": 216315, "chance": 100, "globalId": 0},
        "sunTexture": "Sky\\Sun.dds", "glareTexture": "Sky\\SunGlare.dds",
        "timing": {"sunriseBegin": 0, "sunriseEnd": 9, "sunsetBegin": 135, "sunsetEnd": 143,
                   "volatility": 0, "moons": 3}}])"));

    // The second object is 0x01000ABC as stored and 0x00000ABC, or 2748, once resolved: the top
    // byte changes and the lower 24 bits stay. The first has 0 in its top byte and comes out the
    // same.
    EXPECT_EQ(document.at("CONT"), Json::parse(R"([{"formId": 634649, "editorId": "Chest",
        "objects": [{"formId": 696364, "count": 1, "resolvedFormId": 696364},
                    {"formId": 16779964, "count": 3, "resolvedFormId": 2748}]}])"));

    // fBribeScale is 00 00 00 3F; iCount's 42 seen as a float is the subnormal 42 * 2^-149.
    EXPECT_EQ(document.at("GMST"), Json::parse(R"([
        {"formId": 3683, "editorId": "fBribeScale", "value": {"type": "FLOAT", "int": 1056964608, "float": 0.5}},
        {"formId": 3684, "editorId": "iCount", "value": {"type": "INT", "int": 42, "float": 5.9e-44}},
        {"formId": 3685, "editorId": "sName", "value": {"type": "NONE", "int": 0, "float": 0}}])"));
}

TEST_F(DumpDocument, DecodesActorsWithTheirScripts)
{
    const Json document = Dump({"--json"});

    // The value of a property that has no single decoded one: Names keeps its strings in the
    // array, and Odd has neither. A value has all five members whatever its type, with the unused
    // ones at zero.
    const char* const zero = R"({"formId": 0, "string": "", "int": 0, "float": 0, "bool": false})";
    // The escapes in the editor id are read by the JSON parser and not the compiler, so the text
    // compared holds a real quote, one backslash, the control character 1 and an accented e.
    const std::string expected = std::string(R"([{"formId": 78976, "editorId": "Fa\"en\\dal\u0001\u00E9",
        "baseStats": {"flags": 32, "magickaOffset": -5, "staminaOffset": 3, "level": 6, "calcMinLevel": 1,
                      "calcMaxLevel": 50, "speedMultiplier": 100, "dispositionBase": 35,
                      "templateDataFlags": 2049, "healthOffset": -2, "bleedoutOverride": 7},
        "defaultOutfit": {"formId": 895862},
        "scriptData": {"version": 5, "objectFormat": 2, "scriptCount": 1, "scripts": [
            {"name": "ScriptA", "status": 0, "propertyCount": 5, "properties": [
                {"name": "Target", "type": 1, "status": 1, "array": [],
                 "value": {"formId": 20, "string": "", "int": 0, "float": 0, "bool": false}},
                {"name": "Speed", "type": 4, "status": 1, "array": [],
                 "value": {"formId": 0, "string": "", "int": 0, "float": 0.1, "bool": false}},
                {"name": "Names", "type": 12, "status": 1, "value": )") +
                                 zero + R"(, "array": [
                    {"formId": 0, "string": "ab", "int": 0, "float": 0, "bool": false},
                    {"formId": 0, "string": "c", "int": 0, "float": 0, "bool": false}]},
                {"name": "Flag", "type": 5, "status": 1, "array": [],
                 "value": {"formId": 0, "string": "", "int": 0, "float": 0, "bool": true}},
                {"name": "Odd", "type": 7, "status": 1, "array": [], "value": )" +
                                 zero + R"(}]}]}}])";
    // The 0.1 compares equal only because the program writes the shortest text that gives the
    // float back. Widened to double, the same float would be about 0.100000001 and differ from the
    // literal.
    EXPECT_EQ(document.at("NPC_"), Json::parse(expected));
}

TEST_F(DumpDocument, DecodesWorldsAndTheirLinkedMeshes)
{
    const Json document = Dump({"--json"});

    // 0x99 has no record: linking created it for the mesh 0x70 and it is keyed by that id.
    EXPECT_EQ(document.at("WRLD"), Json::parse(R"([
        {"formId": 60, "editorId": "Tamriel", "centerCell": {"x": 3, "y": -2}, "climateId": 43981,
         "landData": {"defaultLandHeight": -2048, "defaultWaterHeight": 0}, "parentWorldId": null,
         "musicId": 4660, "distantLodMultiplier": 1.5, "navMeshRefs": [80, 256],
         "resolvedClimateId": 43981, "resolvedParentWorldId": null, "resolvedMusicId": 4660},
        {"formId": 61, "editorId": "Empty", "centerCell": null, "climateId": null, "landData": null,
         "parentWorldId": null, "musicId": 0, "distantLodMultiplier": 0, "navMeshRefs": [],
         "resolvedClimateId": null, "resolvedParentWorldId": null, "resolvedMusicId": 0},
        {"formId": 153, "editorId": "", "centerCell": null, "climateId": null, "landData": null,
         "parentWorldId": null, "musicId": 0, "distantLodMultiplier": 0, "navMeshRefs": [112],
         "resolvedClimateId": null, "resolvedParentWorldId": null, "resolvedMusicId": 0}])"));

    // Worlds 60 and 153 above list the meshes 80, 256 and 112. The fourth, 96, lies in a cell, so
    // no world refers to it.
    const Json& meshes = document.at("NAVM");
    EXPECT_EQ(FormIds(meshes), (std::vector<uint64_t>{80, 96, 112, 256}));
    // Mesh 96 has the cell 4660 for parent, so the world is 0 and the grid position null. Its
    // lists are empty but present.
    EXPECT_EQ(meshes[1].at("navMesh"), Json::parse(R"({"version": 12, "magic": 1515870810, "parentWorld": 0,
        "resolvedParentWorld": 0, "parentCell": 4660, "gridX": null, "gridY": null, "vertices": [], "triangles": [], "edgeLinks": [],
        "doorLinks": [], "coverTriangles": [], "gridSize": 0, "maxDistanceX": 0, "maxDistanceY": 0,
        "boundsMin": [0, 0, 0], "boundsMax": [0, 0, 0]})"));
    // Mesh 256 is the other case: its parent is world 60, so the cell is null and the grid
    // position is given. JSON has no infinities and no NaN, so those coordinates are strings among
    // the numbers.
    EXPECT_EQ(meshes[3], Json::parse(R"({"formId": 256, "navMesh": {"version": 12, "magic": 2783551548,
        "parentWorld": 60, "resolvedParentWorld": 60, "parentCell": null, "gridX": 3, "gridY": -2,
        "vertices": [[1.5, -2.25, 100], ["inf", "-inf", "nan"]],
        "triangles": [{"vertexIndices": [0, 1, 1], "edgeIndices": [-1, -1, -1], "flags": 2048, "coverFlags": 17}],
        "edgeLinks": [{"type": 0, "navMeshId": 109517, "triangle": 5}],
        "doorLinks": [{"triangle": 7, "type": 18, "doorId": 179951}],
        "coverTriangles": [0, 9], "gridSize": 4, "maxDistanceX": 1.25, "maxDistanceY": 2.5,
        "boundsMin": [-10, -20, -30], "boundsMax": [10, 20, 30]}})"));
}

TEST_F(DumpDocument, TextFollowsTheEncodingRules)
{
    // Only the text left in m_text matters here; the parsed document is dropped.
    Dump({"--json"});

    EXPECT_NE(m_text.find(R"("editorId":"Fa\u0022en\u005Cdal\u0001\u00E9")"), std::string::npos);
    EXPECT_NE(m_text.find(R"("sunTexture":"Sky\u005CSun.dds")"), std::string::npos);
    // The comma is part of the search, so 0.1 followed by more digits does not match.
    EXPECT_NE(m_text.find(R"("float":0.1,)"), std::string::npos);
    EXPECT_NE(m_text.find(R"(["inf","-inf","nan"])"), std::string::npos);
    EXPECT_NE(m_text.find(R"("parentCell":null)"), std::string::npos);
    // Above the signed 32-bit range: written as a signed int, this id would be -33552383.
    EXPECT_NE(m_text.find(R"("formId":4261414913)"), std::string::npos);
    // Guards the call to back() below, which must not be made on an empty string.
    ASSERT_FALSE(m_text.empty());
    EXPECT_EQ(m_text.back(), '\n');
    // Stops short of the last byte, the line break just checked. A break anywhere else fails, and
    // so does a byte above 0x7E, whether char is signed (it is negative) or not.
    for (size_t i = 0; i + 1 < m_text.size(); ++i)
        ASSERT_TRUE(m_text[i] >= 0x20 && m_text[i] <= 0x7E) << "byte " << int(m_text[i]) << " at " << i;
}

TEST_F(DumpDocument, TypesAndFormIdsNarrowTheListsOnly)
{
    // A record must match one of the types and one of the ids. 0x13480 is an NPC_ and 4261414913
    // is Gamma's STAT, so both pass; Beta's STAT has a chosen type but no chosen id.
    const Json document = Dump({"--json", "--type", "NPC_", "--type", "STAT", "--form-id", "0x13480", "--form-id",
                                "4261414913", "--form-id", "0x3C"});

    EXPECT_EQ(document.at("loadOrder"), kLoadOrder);
    // Still the numbers of the whole load, not of the selection.
    EXPECT_EQ(document.at("counts"), kCounts);
    // STAT has no list of its own, so the selected one shows only here.
    EXPECT_EQ(FormIds(document.at("all")), (std::vector<uint64_t>{78976, 4261414913}));
    EXPECT_EQ(FormIds(document.at("NPC_")), (std::vector<uint64_t>{78976}));
    // 0x3C is a world, and WRLD is not among the types.
    for (const std::string key : {"REFR", "CLMT", "CONT", "GMST", "WRLD", "NAVM"})
        EXPECT_EQ(document.at(key), Json::array()) << key;
}

TEST_F(DumpDocument, CountsModeHoldsOnlyLoadOrderAndCounts)
{
    const Json document = Dump({"--counts"});

    // Compares the whole document, so the record lists must be absent, not merely empty.
    EXPECT_EQ(document, Json({{"loadOrder", kLoadOrder}, {"counts", kCounts}}));
}

// The load order shows each file's kind and index as loaded: a header's light flag
// makes a file light whatever its name, and the indices after it follow.
TEST(DumpLoadOrder, ShowsTheKindsAndIndicesTheHeadersGave)
{
    const PluginFiles::TempDirectory directory;
    const std::filesystem::path data = directory.Path() / "data";
    std::filesystem::create_directory(data);
    // The flagged file stands between two plain ones, so a wrong index would show in the one after
    // it.
    PluginFiles::WriteText(data / "loadorder.txt", "Base.esm\nFlagged.esp\nAfter.esp\n");
    for (const char* name : {"Base.esm", "Flagged.esp", "After.esp"})
    {
        PluginFiles::PluginWriter file;
        // The name is compared as a std::string because comparing two char pointers would compare
        // addresses. Only the middle file gets the flag 0x200.
        PluginFiles::HeaderOf(file, std::vector<std::string>(), name == std::string("Flagged.esp") ? 0x200 : 0);
        PluginFiles::WriteBytes(data / name, file.Finish());
    }

    const DumpTests::RunResult result = DumpTests::RunDump({"--counts", "--data", data.string()});
    ASSERT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    // Flagged.esp is light despite its ending and has index 0 among the light files. It uses up no
    // full index, so After.esp gets 1.
    EXPECT_EQ(Json::parse(result.out).at("loadOrder"), Json::parse(R"([
        {"file": "Base.esm", "light": false, "index": 0},
        {"file": "Flagged.esp", "light": true, "index": 0},
        {"file": "After.esp", "light": false, "index": 1}])"));
}

// The streamed document against the one built the tree way, byte for byte, on the
// small load order and Odd.esp: every decoded type, floats of every kind, names that
// need escapes.
TEST(DumpDocumentText, IsTheTreeBuiltTextByteForByte)
{
    const PluginFiles::TempDirectory directory;
    const std::filesystem::path data = directory.Path() / "data";
    DumpTests::WriteSmallLoadOrder(data);
    // Adds Odd.esp to the three files already there, which is why four are expected below.
    DumpTests::WriteOddValues(data);
    ESLoader loader(data);
    const auto collection = loader.BuildRecordCollection();
    // Fatal, because the collection is dereferenced from here on.
    ASSERT_NE(collection, nullptr);
    const Kestrel::Vector<PluginData>& loadOrder = loader.GetLoadOrder();
    ASSERT_EQ(loadOrder.size(), 4u);

    PluginDump::Selection narrow;
    // The results are dereferenced unchecked, which is sound only for well-formed codes: four
    // characters of A-Z, 0-9 and _.
    narrow.m_types = {*PluginDump::ParseTypeCode("NPC_"), *PluginDump::ParseTypeCode("NAVM"),
                      *PluginDump::ParseTypeCode("STAT")};
    // Ids of several files: 0x02000904 and 0x02000908 belong to Odd.esp, which has index 2 because
    // Gamma.esl takes no full index. 0x3C is a world and WRLD is not selected, so an id alone must
    // not let a record through.
    narrow.m_formIds = {0x13480, 0x02000904, 0x02000908, 0xFE000801, 0x3C};
    const struct
    {
        const char* name;
        PluginDump::Selection selection;
    } cases[] = {
        {"whole", {}},
        {"selected", narrow},
    };
    // An empty selection writes everything; the second one also takes the writer through lists
    // that the filter leaves empty.
    for (const auto& test : cases)
    {
        std::ostringstream streamed;
        PluginDump::WriteDocument(streamed, loadOrder, *collection, test.selection);
        EXPECT_EQ(streamed.str(), DumpTests::TreeDocument(loadOrder, *collection, test.selection)) << test.name;
    }

    // The counts document has its own pair of writers, so its agreement is checked apart.
    std::ostringstream counts;
    PluginDump::WriteCountsDocument(counts, loadOrder, *collection);
    EXPECT_EQ(counts.str(), DumpTests::TreeCountsDocument(loadOrder, *collection));

    // Odd.esp's values are there, written as the format says.
    std::ostringstream whole;
    PluginDump::WriteDocument(whole, loadOrder, *collection, {});
    const std::string text = whole.str();
    for (const char* expected : {
             R"({"editorId":"fNegativeZero","formId":33556736,"value":{"float":-0,"int":-2147483648,"type":"FLOAT"}})",
             R"({"editorId":"fNegativeNan","formId":33556737,"value":{"float":"nan","int":-4194303,"type":"FLOAT"}})",
             R"("float":3.4028235e+38,)",
             R"("editorId":"i\u0001\u0002\u0003)",
             R"(~\u007F\u0080\u0081)",
             R"(\u00FE\u00FF","formId":33556739,)",
             R"({"bool":false,"float":1e-45,"formId":0,"int":0,"string":""})",
             R"("name":"Script\u0022A\u005C")",
             R"("sunTexture":"Sky\u005C\u0022Sun\u0022.dds")",
             R"("landData":{"defaultLandHeight":-0,"defaultWaterHeight":4e-45})",
             R"("distantLodMultiplier":"nan")",
             R"("vertices":[[-0,1e-45,3.4028235e+38],["nan",1.1754944e-38,-3.4028235e+38]])",
             R"("boundsMin":["-inf",-0,0.1])",
             R"("maxDistanceX":-1.1754942e-38,"maxDistanceY":1.253e+09,)",
         })
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
}
