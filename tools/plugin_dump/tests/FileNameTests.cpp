#include "DumpTestSupport.h"

#include <plugin_dump/JsonText.h>
#include <plugin_dump/ManifestFile.h>
#include <plugin_dump/Options.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using DumpTests::RunDump;
using DumpTests::RunResult;
using PluginWriting::PluginWriter;

namespace
{
namespace fs = std::filesystem;

// Café.esm, with a setting whose editor id holds the same bytes; Caf\xE9.esp, listed but
// missing (a name in Latin-1, which no file of a UTF-8 system has); Beta.esp, whose
// master is Café.esm.
class DumpFileNames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_data);
        PluginFiles::WriteText(m_data / "loadorder.txt", "Caf\xC3\xA9.esm\nCaf\xE9.esp\nBeta.esp\n");

        PluginWriter cafe;
        PluginFiles::Header(cafe);
        cafe.Record("GMST", 0xE63, [&] {
            cafe.Chunk("EDID", PluginFiles::Z("Caf\xC3\xA9"));
            cafe.Chunk("DATA", PluginFiles::I32(1));
        });
        PluginFiles::WriteBytes(m_data / fs::path(u8"Caf\u00E9.esm"), cafe.Finish());

        PluginWriter beta;
        PluginFiles::Header(beta, {"Caf\xC3\xA9.esm"});
        PluginFiles::Static(beta, 0x02000800);
        PluginFiles::WriteBytes(m_data / "Beta.esp", beta.Finish());
    }

    RunResult Dump(std::vector<std::string> aArguments) const
    {
        aArguments.push_back("--data");
        aArguments.push_back(m_data.string());
        return RunDump(aArguments);
    }

    std::string Manifest(const std::string& aName, const std::string& aText) const
    {
        const fs::path path = m_directory.Path() / aName;
        PluginFiles::WriteText(path, aText);
        return path.string();
    }

    static std::string Replaced(std::string aText, const std::string& aOld, const std::string& aNew)
    {
        for (size_t found = aText.find(aOld); found != std::string::npos; found = aText.find(aOld, found + aNew.size()))
            aText.replace(found, aOld.size(), aNew);
        return aText;
    }

    PluginFiles::TempDirectory m_directory;
    fs::path m_data = m_directory.Path() / "data";
};
} // namespace

// In JSON a name is its characters, while the strings of records keep their bytes.
TEST_F(DumpFileNames, ReadAsThemselvesInJson)
{
    const RunResult json = Dump({"--json"});
    ASSERT_EQ(json.status, PluginDump::kExitSuccess) << json.err;
    EXPECT_EQ(json.out.find(R"({"loadOrder":[{"file":"Caf\u00E9.esm","index":0,"light":false},)"
                            R"({"file":"Caf\uDCE9.esp","index":1,"light":false},)"
                            R"({"file":"Beta.esp","index":2,"light":false}],)"),
              0u)
        << json.out;
    EXPECT_NE(json.out.find(R"("editorId":"Caf\u00C3\u00A9")"), std::string::npos);
    EXPECT_EQ(RunDump({"--counts", "--data", m_data.string()}).out.substr(0, 100), json.out.substr(0, 100));

    const RunResult overrides = Dump({"--overrides"});
    ASSERT_EQ(overrides.status, PluginDump::kExitSuccess) << overrides.err;
    EXPECT_NE(overrides.out.find(R"({"deleted":0,"file":"Caf\u00E9.esm","identical":0,)"), std::string::npos)
        << overrides.out;
    EXPECT_NE(overrides.out.find(R"({"deleted":0,"file":"Caf\uDCE9.esp",)"), std::string::npos) << overrides.out;
}

// As text a name is its characters; a byte that is no UTF-8 is shown as such, in the load
// order and in the loader's messages alike.
TEST_F(DumpFileNames, ReadAsThemselvesInTheSummary)
{
    const RunResult summary = Dump({});

    ASSERT_EQ(summary.status, PluginDump::kExitSuccess) << summary.err;
    EXPECT_NE(summary.out.find("  0         0x00000000  master  Caf\xC3\xA9.esm\n"
                               "  1         0x01000000  plugin  Caf\\xE9.esp\n"),
              std::string::npos)
        << summary.out;
    EXPECT_NE(summary.out.find("  error    Path to plugin file not found: Caf\\xE9.esp\n"), std::string::npos)
        << summary.out;
}

TEST_F(DumpFileNames, ReadAsThemselvesInManifestsOldAndNew)
{
    const RunResult written = Dump({"--manifest"});
    ASSERT_EQ(written.status, PluginDump::kExitSuccess) << written.err;
    const std::string& manifest = written.out;
    EXPECT_NE(manifest.find(R"("file":"Caf\u00E9.esm")"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"("file":"Caf\uDCE9.esp")"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"("masters":["Caf\u00E9.esm"])"), std::string::npos) << manifest;
    // A name above ASCII, so the manifest says how its names read.
    ASSERT_EQ(manifest.substr(manifest.size() - 18), ",\"names\":\"utf-8\"}\n");

    const std::string here = Manifest("here.json", manifest);
    const RunResult same = RunDump({"--compare", here, here});
    EXPECT_EQ(same.status, PluginDump::kExitManifestsAgree) << same.err << same.out;

    // A manifest of the earlier form: each character of a name one byte, no "names".
    std::string earlier = Replaced(manifest, ",\"names\":\"utf-8\"", "");
    earlier = Replaced(earlier, R"(Caf\u00E9)", R"(Caf\u00C3\u00A9)");
    earlier = Replaced(earlier, R"(Caf\uDCE9)", R"(Caf\u00E9)");
    const RunResult old = RunDump({"--compare", Manifest("old.json", earlier), here});
    EXPECT_EQ(old.status, PluginDump::kExitManifestsAgree) << old.err << old.out;
    EXPECT_EQ(old.out, "");

    // The same text read as names is another file, named as itself in the differences.
    const std::string misread = Manifest("misread.json", Replaced(earlier, "]}\n", "],\"names\":\"utf-8\"}\n"));
    const RunResult differ = RunDump({"--compare", here, misread, "--json"});
    EXPECT_EQ(differ.status, PluginDump::kExitManifestsDiffer) << differ.err;
    EXPECT_NE(
        differ.out.find(R"("file":"Caf\u00E9.esm","kind":"missing","text":"Caf\u00E9.esm: listed in A, not in B")"),
        std::string::npos)
        << differ.out;
    const RunResult lines = RunDump({"--compare", here, misread});
    EXPECT_NE(lines.out.find("Caf\xC3\xA9.esm: listed in A, not in B\n"), std::string::npos) << lines.out;

    const RunResult wrong =
        RunDump({"--compare", here, Manifest("wrong.json", Replaced(manifest, "utf-8", "latin-1"))});
    EXPECT_EQ(wrong.status, PluginDump::kExitManifestUnreadable);
    EXPECT_NE(wrong.err.find(R"(: "names" is not "utf-8")"), std::string::npos) << wrong.err;
}

// The cleaning counts and the page name the files as the other outputs do: the lines as
// the summary, the document as JSON, the page as characters (a byte that is no UTF-8 as
// \xNN, the text outputs' way).
TEST_F(DumpFileNames, ReadAsThemselvesInTheCleaningCountsAndThePage)
{
    const RunResult lines = Dump({"--cleaning"});
    ASSERT_EQ(lines.status, PluginDump::kExitSuccess) << lines.err;
    EXPECT_NE(lines.out.find("Caf\xC3\xA9.esm     CRC "), std::string::npos) << lines.out;
    EXPECT_NE(lines.out.find("Caf\\xE9.esp  CRC --------  ITM 0  UDR 0  NAV 0\n"), std::string::npos) << lines.out;

    const RunResult json = Dump({"--cleaning", "--json"});
    ASSERT_EQ(json.status, PluginDump::kExitSuccess) << json.err;
    EXPECT_NE(json.out.find(R"("file":"Caf\u00E9.esm")"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"({"crc32":null,"file":"Caf\uDCE9.esp")"), std::string::npos) << json.out;

    const fs::path page = m_directory.Path() / "page.html";
    const RunResult written = Dump({"--html", page.string()});
    ASSERT_EQ(written.status, PluginDump::kExitSuccess) << written.err;
    std::ifstream file(page, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<tr data-file=\"Caf\xC3\xA9.esm\""), std::string::npos);
    EXPECT_NE(text.find("<tr data-file=\"Caf\\xE9.esp\""), std::string::npos);
}
