// plugin_dump --cleaning, as lines and as JSON, on the real corpus: the ITM counts
// worked out by hand from the files (each master-dependent and plugin-dependent file
// restates its master's records unchanged; nothing is deleted), the CRC-32s zlib's.
// And what the option may not be combined with.
#include "DumpTestSupport.h"

#include <plugin_dump/JsonText.h>
#include <plugin_dump/Options.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using PluginDump::Json;

namespace
{
// Reads the whole file as raw bytes and gives zlib's CRC-32 as eight upper-case digits with
// leading zeros, the spelling both output forms are compared with. A file that cannot be opened
// reads as no bytes and gives 00000000, so call it only for files that exist.
std::string Crc32Of(const std::filesystem::path& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Eight digits and the terminating zero.
    char text[9];
    std::snprintf(text, sizeof(text), "%08lX",
                  crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
    return text;
}

using DumpCleaningCorpus = DumpTests::CorpusCopy;

// Per file in load order: the ITM form ids, in load-order numbering.
const struct
{
    const char* file;
    // The list's size is the expected ITM count and its content the expected itmFormIds. The top
    // byte is the owner's load-order index: 0x01000CEF is record 0xCEF of Blank - Different.esm,
    // index 1. Blank.esl takes no full index, so Blank.esp's record is 0x04000CEC.
    std::vector<uint32_t> itm;
} kCorpusItm[] = {
    {"Blank.esm", {}},
    {"Blank - Different.esm", {}},
    {"Blank - Master Dependent.esm", {0xCF0, 0xCF1, 0xCF2, 0xCF3}},
    {"Blank - Different Master Dependent.esm", {0x01000CEF, 0x01000CF0, 0x01000CF1, 0x01000CF2}},
    {"Blank.esl", {}},
    {"Blank.esp", {}},
    {"Blank - Different.esp", {}},
    {"Blank - Master Dependent.esp", {0xCF0, 0xCF1}},
    {"Blank - Different Master Dependent.esp", {0x01000CEF, 0x01000CF0}},
    {"Blank - Plugin Dependent.esp", {0x04000CEC}},
    {"Blank - Different Plugin Dependent.esp", {0x05000CEB}},
};
} // namespace

TEST_F(DumpCleaningCorpus, WritesOneLinePerFileInTheLoadOrderToolsShape)
{
    const DumpTests::RunResult result = DumpTests::RunDump({"--cleaning", "--data", m_data.string()});
    ASSERT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    std::string expected;
    for (const auto& file : kCorpusItm)
    {
        const std::string name = file.file;
        // Names fill a column of 40: "Blank.esm" has 9 characters and gets 31 spaces. A name
        // longer than 40 would wrap the unsigned subtraction and make std::string throw; the
        // longest here has 38.
        expected += name + std::string(40 - name.size(), ' ') + "CRC " + Crc32Of(m_data / name) + "  ITM " +
                    std::to_string(file.itm.size()) + "  UDR 0  NAV 0\n";
    }
    EXPECT_EQ(result.out, expected);
}

TEST_F(DumpCleaningCorpus, WritesTheJsonDocumentWithTheItmIds)
{
    const DumpTests::RunResult result = DumpTests::RunDump({"--cleaning", "--json", "--data", m_data.string()});
    ASSERT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    ASSERT_EQ(result.out.back(), '\n');
    Json files = Json::array();
    for (const auto& file : kCorpusItm)
    {
        // A file with no ITM still needs its itmFormIds, as an empty array. Parsed values are
        // compared, so key order and spacing do not matter here.
        files.push_back({{"file", file.file},
                         {"crc32", Crc32Of(m_data / file.file)},
                         {"itm", file.itm.size()},
                         {"udr", 0},
                         {"nav", 0},
                         {"itmFormIds", file.itm}});
    }
    EXPECT_EQ(Json::parse(result.out), Json({{"files", files}}));
}

TEST(DumpCleaning, AFileWithoutBytesHasNoCrc)
{
    PluginFiles::DataFolder folder;
    // Gone.esp is named but never written, so it keeps its line and its place in the list without
    // failing the run.
    folder.LoadOrder("Base.esm\nGone.esp\n");
    PluginFiles::PluginWriter base;
    PluginFiles::Header(base);
    folder.Plugin("Base.esm", base.Finish());

    const DumpTests::RunResult lines = DumpTests::RunDump({"--cleaning", "--data", folder.data.string()});
    ASSERT_EQ(lines.status, PluginDump::kExitSuccess) << lines.err;
    // Both names have 8 characters and are followed by two spaces, where the corpus, whose longest
    // name has 38, fills 40 columns.
    EXPECT_NE(lines.out.find("Gone.esp  CRC --------  ITM 0  UDR 0  NAV 0\n"), std::string::npos) << lines.out;
    const DumpTests::RunResult json = DumpTests::RunDump({"--cleaning", "--json", "--data", folder.data.string()});
    ASSERT_EQ(json.status, PluginDump::kExitSuccess) << json.err;
    // Entry 1 is Gone.esp. at() throws on an absent key, so the null has to be written out.
    EXPECT_EQ(Json::parse(json.out).at("files").at(1).at("crc32"), nullptr);
}

TEST(DumpCleaning, OptionsThatCannotGoTogether)
{
    const std::vector<std::string> cases[] = {
        {"--cleaning", "--counts"},
        {"--cleaning", "--overrides"},
        {"--cleaning", "--manifest"},
        {"--cleaning", "--type", "NPC_"},
        {"--cleaning", "--form-id", "1"},
        {"--cleaning", "--html", "page.html"},
        {"--html", "page.html", "--json"},
        {"--html", "page.html", "--overrides"},
        {"--html", "page.html", "--form-id", "1"},
        {"--html"},
    };
    for (const std::vector<std::string>& arguments : cases)
    {
        // Only the status and the presence of a message are held here, not its wording. Standard
        // output has to stay empty, so a refused run cannot be taken for a result.
        const DumpTests::RunResult result = DumpTests::RunDump(arguments);
        EXPECT_EQ(result.status, PluginDump::kExitUsage) << arguments.back();
        EXPECT_EQ(result.out, "") << arguments.back();
        EXPECT_NE(result.err, "") << arguments.back();
    }
}
