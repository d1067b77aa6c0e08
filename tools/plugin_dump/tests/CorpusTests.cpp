#include "DumpTestSupport.h"

#include <plugin_dump/Document.h>
#include <plugin_dump/JsonText.h>
#include <plugin_dump/Options.h>

#include <es_loader/Testing/Corpus.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using DumpTests::FindRecord;
using PluginDump::Json;
using PluginFiles::CopyCorpus;
using PluginFiles::kCorpus;

// The real files, copied out of the shared folder, which is never written to. Form
// ids below were worked out by hand from the files' headers and master lists.
TEST(DumpCorpus, DumpsTheRealFilesAsTheirHeadersSay)
{
    if (!std::filesystem::is_directory(kCorpus))
        GTEST_SKIP() << "no corpus at " << kCorpus;

    const PluginFiles::TempDirectory directory;
    const std::filesystem::path data = directory.Path() / "data";
    std::filesystem::create_directory(data);
    CopyCorpus(data);

    const DumpTests::RunResult result = DumpTests::RunDump({"--json", "--data", data.string()});
    ASSERT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    const Json document = Json::parse(result.out);

    EXPECT_EQ(document.at("loadOrder"), Json::parse(R"([
        {"file": "Blank.esm", "light": false, "index": 0},
        {"file": "Blank - Different.esm", "light": false, "index": 1},
        {"file": "Blank - Master Dependent.esm", "light": false, "index": 2},
        {"file": "Blank - Different Master Dependent.esm", "light": false, "index": 3},
        {"file": "Blank.esl", "light": true, "index": 0},
        {"file": "Blank.esp", "light": false, "index": 4},
        {"file": "Blank - Different.esp", "light": false, "index": 5},
        {"file": "Blank - Master Dependent.esp", "light": false, "index": 6},
        {"file": "Blank - Different Master Dependent.esp", "light": false, "index": 7},
        {"file": "Blank - Plugin Dependent.esp", "light": false, "index": 8},
        {"file": "Blank - Different Plugin Dependent.esp", "light": false, "index": 9}])"));

    // 10 + 9 + 4 + 3 + 6 + 6 + 5 + 2 + 1 own records; the two plugin-dependent
    // overrides land on their plugin masters' records.
    EXPECT_EQ(document.at("counts"), Json::parse(R"({"all": 47, "REFR": 0, "CLMT": 0, "NPC_": 0, "CONT": 0,
                                                     "GMST": 0, "WRLD": 0, "NAVM": 0})"));
    for (const char* key : {"REFR", "CLMT", "NPC_", "CONT", "GMST", "WRLD", "NAVM"})
        EXPECT_EQ(document.at(key), Json::array()) << key;

    const Json& all = document.at("all");
    ASSERT_EQ(all.size(), 47u);
    EXPECT_EQ(all.front().at("formId"), 0x00000CF0u);
    EXPECT_EQ(all.back().at("formId"), 0xFE000CF1u);
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1].at("formId").get<uint64_t>(), all[i].at("formId").get<uint64_t>());

    // Blank.esm's compressed cell.
    const Json* cell = FindRecord(all, 0x00000CF9);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*cell, Json::parse(R"({"formId": 3321, "type": "CELL", "dataSize": 80, "flags": 262144,
                                     "versionControl": 8968, "formVersion": 43, "unknown": 0, "file": "Blank.esm"})"));
    // The light file's own record, written with form version 44.
    const Json* light = FindRecord(all, 0xFE000CEC);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->at("type"), "BPTD");
    EXPECT_EQ(light->at("formVersion"), 44);

    const uint64_t present[] = {
        0x00000CF0, // Blank.esm, overridden by both Master Dependent files
        0x02000CEA, // Blank - Master Dependent.esm, its own
        0x03000CE9, // Blank - Different Master Dependent.esm, its own
        0x06000CE9, // Blank - Master Dependent.esp, its own
        0x07000CE7, // Blank - Different Master Dependent.esp, its own
        0x08000CE7, // Blank - Plugin Dependent.esp, its own
        0x04000CEC, // Blank.esp's, overridden by Blank - Plugin Dependent.esp
        0x05000CEB, // Blank - Different.esp's, overridden by Blank - Different Plugin Dependent.esp
    };
    for (const uint64_t formId : present)
        EXPECT_NE(FindRecord(all, formId), nullptr) << std::hex << formId;
    EXPECT_EQ(FindRecord(all, 0x04000CEB), nullptr); // Blank.esp starts at 0xCEC
    // Blank.esm defines neither of the plugin-dependent overrides.
    EXPECT_EQ(FindRecord(all, 0x00000CEB), nullptr);
    EXPECT_EQ(FindRecord(all, 0x00000CEC), nullptr);
}

// The streamed document against the one built the tree way, on the real files.
TEST(DumpCorpus, StreamsTheTreeBuiltText)
{
    if (!std::filesystem::is_directory(kCorpus))
        GTEST_SKIP() << "no corpus at " << kCorpus;

    const PluginFiles::TempDirectory directory;
    const std::filesystem::path data = directory.Path() / "data";
    std::filesystem::create_directory(data);
    CopyCorpus(data);
    ESLoader loader(data);
    const auto collection = loader.BuildRecordCollection();
    ASSERT_NE(collection, nullptr);

    std::ostringstream streamed;
    PluginDump::WriteDocument(streamed, loader.GetLoadOrder(), *collection, {});
    EXPECT_EQ(streamed.str(), DumpTests::TreeDocument(loader.GetLoadOrder(), *collection, {}));
}
