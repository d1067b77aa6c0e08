#include "DumpTestSupport.h"

#include <plugin_dump/JsonText.h>
#include <plugin_dump/Options.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using PluginDump::Json;

namespace
{
const Json& FindRecord(const Json& aList, uint64_t aFormId)
{
    static const Json s_missing;
    for (const Json& entry : aList)
    {
        if (entry.at("formId").get<uint64_t>() == aFormId)
            return entry;
    }
    ADD_FAILURE() << "no record 0x" << std::hex << aFormId;
    return s_missing;
}

// The whole document goes through the parser; the mesh geometry, most of its bulk,
// is dropped as it is parsed.
Json ParseWithoutMeshGeometry(const std::string& aText)
{
    constexpr int kRecordMemberDepth = 3;
    return Json::parse(aText, [](int aDepth, Json::parse_event_t aEvent, const Json& aParsed) {
        return !(aEvent == Json::parse_event_t::key && aDepth == kRecordMemberDepth && aParsed == "navMesh");
    });
}
} // namespace

// Runs under CTest after make_sample_data.WriteSample, which names its folder in
// KESTREL_SAMPLE_DATA. The values are those the sample data was written to hold.
TEST(DumpSampleData, HoldsTheValuesTheSampleWasWrittenWith)
{
    const char* data = std::getenv("KESTREL_SAMPLE_DATA");
    if (data == nullptr || !std::filesystem::is_directory(data))
        GTEST_SKIP() << "set KESTREL_SAMPLE_DATA to a folder that make_sample_data wrote";

    const PluginFiles::TempDirectory scratch;
    const DumpTests::RunResult result =
        DumpTests::RunProgram("--json --data " + DumpTests::Quoted(data), scratch.Path());
    ASSERT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    EXPECT_EQ(result.err, "");
    const Json document = ParseWithoutMeshGeometry(result.out);

    EXPECT_EQ(document.at("loadOrder"), Json::parse(R"([
        {"file": "Velmora.esm", "light": false, "index": 0},
        {"file": "Quillhaven.esm", "light": false, "index": 1},
        {"file": "Brindlemoor.esm", "light": false, "index": 2},
        {"file": "Corvatha.esm", "light": false, "index": 3},
        {"file": "Istrelle.esm", "light": false, "index": 4},
        {"file": "Lumenvale.esl", "light": true, "index": 0},
        {"file": "Tarnwright.esp", "light": false, "index": 5}])"));
    for (const char* key : {"all", "REFR", "CLMT", "NPC_", "CONT", "GMST", "WRLD", "NAVM"})
        EXPECT_EQ(document.at(key).size(), document.at("counts").at(key).get<size_t>()) << key;

    const Json& faendal = FindRecord(document.at("NPC_"), 0x13480);
    EXPECT_EQ(faendal.at("editorId"), "Faendal");
    EXPECT_EQ(faendal.at("baseStats").at("flags").get<uint32_t>() & 0x20, 0x20u);
    EXPECT_EQ(faendal.at("defaultOutfit").at("formId"), 0xDAB76);
    EXPECT_EQ(faendal.at("scriptData").at("version"), 5);
    EXPECT_EQ(faendal.at("scriptData").at("objectFormat"), 2);
    EXPECT_EQ(faendal.at("scriptData").at("scriptCount"), 2);
    EXPECT_EQ(faendal.at("scriptData").at("scripts").size(), 2u);

    // Stored in the master at index 2 as its own 0x01016903.
    const Json& serana = FindRecord(document.at("NPC_"), 0x02002B6C);
    EXPECT_EQ(serana.at("editorId"), "DLC1Serana");
    EXPECT_EQ(serana.at("defaultOutfit").at("formId"), 0x02016903);

    const Json& tamriel = FindRecord(document.at("WRLD"), 0x3C);
    EXPECT_EQ(tamriel.at("editorId"), "Tamriel");
    EXPECT_EQ(tamriel.at("navMeshRefs").size(), 13077u);

    EXPECT_EQ(FindRecord(document.at("GMST"), 0xE63),
              Json::parse(R"({"formId": 3683, "editorId": "fBribeScale",
                              "value": {"type": "FLOAT", "int": 1056964608, "float": 0.5}})"));
    EXPECT_EQ(FindRecord(document.at("REFR"), 0x105F3A),
              Json::parse(R"({"formId": 1072954, "basicObject": {"baseId": 16},
                              "markerData": {"isMarker": true, "marker": 11, "flags": 3}})"));

    const Json& chest = FindRecord(document.at("CONT"), 0x9AF19);
    EXPECT_EQ(chest.at("editorId"), "PersonalChestSmall");
    ASSERT_EQ(chest.at("objects").size(), 7u);
    EXPECT_EQ(chest.at("objects")[0], Json::parse(R"({"formId": 696364, "count": 1})"));

    // Stored in the master at index 4 as 0x0201C48E, its weather as 0x02034CFB.
    EXPECT_EQ(FindRecord(document.at("CLMT"), 0x401C48E),
              Json::parse(R"({"formId": 67224718, "editorId": "DLC2ApocryphaClimate",
                              "weatherList": {"weatherId": 67325179, "chance": 100, "globalId": 0},
                              "sunTexture": "Sky\\Sun.dds", "glareTexture": "Sky\\SunGlare.dds",
                              "timing": {"sunriseBegin": 0, "sunriseEnd": 9, "sunsetBegin": 135,
                                         "sunsetEnd": 143, "volatility": 0, "moons": 3}})"));
    EXPECT_NE(result.out.find(R"("sunTexture":"Sky\u005CSun.dds")"), std::string::npos);
}
