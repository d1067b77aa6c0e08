/*
 * Runs the dump program with JSON output over a sample load order, found through an environment
 * variable, and checks it against known values. The first run writes out everything, and its text
 * goes through an event-based counter because the document is large. The second selects seven
 * records, which makes it small enough to parse whole and compare field by field. The counts
 * reported by the second run must equal the list lengths counted in the first, so the two runs
 * check each other.
 */
#include "DumpTestSupport.h"

#include <plugin_dump/JsonText.h>
#include <plugin_dump/Options.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using PluginDump::Json;

namespace
{
// The entry of aList whose form id is aFormId; a missing one fails the test and gives null.
const Json& ExpectRecord(const Json& aList, uint64_t aFormId)
{
    // Static, so the returned reference outlives the call. Comparing this null value with an
    // expected one just fails, but calling at() with a key on it throws and ends the test.
    static const Json s_missing;
    if (const Json* found = DumpTests::FindRecord(aList, aFormId))
        return *found;
    ADD_FAILURE() << "no record 0x" << std::hex << aFormId;
    return s_missing;
}

// Counts the entries of each member list of the document while the parser reads
// all of it, without building the document (mostly mesh geometry) in memory.
class ListCounter final : public nlohmann::json_sax<Json>
{
public:
    // Returning true keeps the parser going. Plain values aren't counted, so a list's entries must
    // be objects or arrays to show up in Entries.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return Enter(); }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override { return Leave(); }
    // Only keys of the outermost object name a list. Keys inside records come at greater depths
    // and must not replace the current name.
    bool key(string_t& aKey) override
    {
        if (m_depth == kMemberDepth)
            m_member = aKey;
        return true;
    }
    // The false return makes sax_parse return false as well, so the caller's ASSERT_TRUE stops the
    // test after the parser's message has been recorded.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& aError) override
    {
        ADD_FAILURE() << aError.what();
        return false;
    }

    // Gives 0 for a member that never appeared as well as for an empty list. Looking up with find
    // keeps the method const and adds no entry to the map.
    size_t Entries(const std::string& aMember) const
    {
        const auto found = m_entries.find(aMember);
        return found == m_entries.end() ? 0 : found->second;
    }

private:
    // The document's members are at depth 1, the entries of a member list at depth 2.
    static constexpr int kMemberDepth = 1;
    static constexpr int kEntryDepth = 2;

    // The depth is tested before it is raised, so it is that of the enclosing container. For
    // {"all": [{...}]} the outer object opens at 0, the array at 1 and the record at 2, which adds
    // one to "all". Anything nested inside the record opens at 3 or deeper and is passed over.
    bool Enter()
    {
        if (m_depth == kEntryDepth)
            ++m_entries[m_member];
        ++m_depth;
        return true;
    }
    bool Leave()
    {
        --m_depth;
        return true;
    }

    // Number of containers open at the moment. Nothing resets the totals, so each parse needs a
    // new counter.
    int m_depth = 0;
    std::string m_member;
    std::map<std::string, size_t> m_entries;
};
} // namespace

// Runs under CTest after make_sample_data.WriteSample, which names its folder in
// KESTREL_SAMPLE_DATA. The values are those the sample data was written to hold.
TEST(DumpSampleData, HoldsTheValuesTheSampleWasWrittenWith)
{
    // The null check must come first, since a path can't be built from a null pointer. Without the
    // folder the test is skipped, not failed.
    const char* data = std::getenv("KESTREL_SAMPLE_DATA");
    if (data == nullptr || !std::filesystem::is_directory(data))
        GTEST_SKIP() << "set KESTREL_SAMPLE_DATA to a folder that make_sample_data wrote";

    const PluginFiles::TempDirectory scratch;
    const std::string dataArgument = "--data " + DumpTests::Quoted(data);

    const DumpTests::RunResult whole = DumpTests::RunProgram("--json " + dataArgument, scratch.Path());
    ASSERT_EQ(whole.status, PluginDump::kExitSuccess) << whole.err;
    EXPECT_EQ(whole.err, "");
    ListCounter lists;
    ASSERT_TRUE(Json::sax_parse(whole.out, &lists));
    EXPECT_NE(whole.out.find(R"("sunTexture":"Sky\u005CSun.dds")"), std::string::npos);

    // The records checked below, and the whole load's counts.
    const DumpTests::RunResult selected = DumpTests::RunProgram(
        "--json --form-id 0x13480 --form-id 0x02002B6C --form-id 0x3C --form-id 0xE63 --form-id 0x105F3A "
        "--form-id 0x9AF19 --form-id 0x401C48E " +
            dataArgument,
        scratch.Path());
    ASSERT_EQ(selected.status, PluginDump::kExitSuccess) << selected.err;
    const Json document = Json::parse(selected.out);
    // Seven ids were asked for, so a smaller number means that one of them matched no record.
    EXPECT_EQ(document.at("all").size(), 7u);

    // Array order counts in this comparison. Light plugins have their own numbering: Lumenvale.esl
    // is light index 0, and Tarnwright.esp after it continues the ordinary sequence with 5.
    EXPECT_EQ(document.at("loadOrder"), Json::parse(R"([
        {"file": "Velmora.esm", "light": false, "index": 0},
        {"file": "Quillhaven.esm", "light": false, "index": 1},
        {"file": "Brindlemoor.esm", "light": false, "index": 2},
        {"file": "Corvatha.esm", "light": false, "index": 3},
        {"file": "Istrelle.esm", "light": false, "index": 4},
        {"file": "Lumenvale.esl", "light": true, "index": 0},
        {"file": "Tarnwright.esp", "light": false, "index": 5}])"));
    EXPECT_EQ(lists.Entries("loadOrder"), 7u);
    // 13077 meshes in the main world alone.
    EXPECT_GT(document.at("counts").at("NAVM").get<size_t>(), 13077u);
    // The counts cover the whole load even when a few records are selected, so they can be held
    // against the lists of the unselected run.
    for (const char* key : {"all", "REFR", "CLMT", "NPC_", "CONT", "GMST", "WRLD", "NAVM"})
        EXPECT_EQ(lists.Entries(key), document.at("counts").at(key).get<size_t>()) << key;

    const Json& faendal = ExpectRecord(document.at("NPC_"), 0x13480);
    EXPECT_EQ(faendal.at("editorId"), "Faendal");
    // Masked to one bit, so the record's other flags may have any value.
    EXPECT_EQ(faendal.at("baseStats").at("flags").get<uint32_t>() & 0x20, 0x20u);
    EXPECT_EQ(faendal.at("defaultOutfit").at("formId"), 0xDAB76);
    EXPECT_EQ(faendal.at("scriptData").at("version"), 5);
    EXPECT_EQ(faendal.at("scriptData").at("objectFormat"), 2);
    // The stored count and the number of scripts actually decoded are checked separately, here and
    // in the next line.
    EXPECT_EQ(faendal.at("scriptData").at("scriptCount"), 2);
    EXPECT_EQ(faendal.at("scriptData").at("scripts").size(), 2u);

    // Stored in the master at index 2 as its own 0x01016903.
    const Json& serana = ExpectRecord(document.at("NPC_"), 0x02002B6C);
    EXPECT_EQ(serana.at("editorId"), "DLC1Serana");
    // The low 24 bits, 0x016903, stay as stored; the top byte changes from the file's own 01 to
    // its load order index 02.
    EXPECT_EQ(serana.at("defaultOutfit").at("formId"), 0x02016903);

    const Json& tamriel = ExpectRecord(document.at("WRLD"), 0x3C);
    EXPECT_EQ(tamriel.at("editorId"), "Tamriel");
    EXPECT_EQ(tamriel.at("navMeshRefs").size(), 13077u);

    // The whole object is compared, so an added or missing member fails too. 3683 is 0xE63, and
    // the int and float are two readings of the same four bytes: 1056964608 is 0x3F000000, the bit
    // pattern of 0.5f.
    EXPECT_EQ(ExpectRecord(document.at("GMST"), 0xE63), Json::parse(R"({"formId": 3683, "editorId": "fBribeScale",
                              "value": {"type": "FLOAT", "int": 1056964608, "float": 0.5}})"));
    EXPECT_EQ(ExpectRecord(document.at("REFR"), 0x105F3A),
              Json::parse(R"({"formId": 1072954, "basicObject": {"baseId": 16},
                              "markerData": {"isMarker": true, "marker": 11, "flags": 3}})"));

    const Json& chest = ExpectRecord(document.at("CONT"), 0x9AF19);
    EXPECT_EQ(chest.at("editorId"), "PersonalChestSmall");
    // Must be an ASSERT, because indexing a const JSON array past its end is undefined.
    ASSERT_EQ(chest.at("objects").size(), 7u);
    EXPECT_EQ(chest.at("objects")[0], Json::parse(R"({"formId": 696364, "count": 1, "resolvedFormId": 696364})"));

    // Stored in the master at index 4 as 0x0201C48E, its weather as 0x02034CFB.
    EXPECT_EQ(ExpectRecord(document.at("CLMT"), 0x401C48E),
              Json::parse(R"({"formId": 67224718, "editorId": "DLC2ApocryphaClimate",
                              "weatherList": {"weatherId": 67325179, "chance": 100, "globalId": 0},
                              "sunTexture": "Sky\\Sun.dds", "glareTexture": "Sky\\SunGlare.dds",
                              "timing": {"sunriseBegin": 0, "sunriseEnd": 9, "sunsetBegin": 135,
                                         "sunsetEnd": 143, "volatility": 0, "moons": 3}})"));
}
