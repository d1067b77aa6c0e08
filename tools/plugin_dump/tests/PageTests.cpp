// plugin_dump --html: the page's fragments and slots, what comes from files escaped for
// HTML (a name and an editor id that try to close their element and open a script),
// the matrix as a grid at a few files and row by row past kMaxGridFiles, and nothing
// on the page that a browser would fetch.
#include "DumpTestSupport.h"

#include <plugin_dump/Options.h>
#include <plugin_dump/Page.h>
#include <plugin_dump/PageResources.h>
#include <plugin_dump/PageTemplate.h>

#include <Kestrel/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

using PluginDump::Html;
using PluginDump::PageTemplate;

namespace
{
std::string ReadText(const std::filesystem::path& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& aText, const std::string& aPart)
{
    size_t count = 0;
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
        ++count;
    return count;
}

// Base.esm, then aPlugins plugins that each override Base's one record.
std::string PageOfManyPlugins(PluginFiles::DataFolder& aFolder, size_t aPlugins)
{
    using namespace PluginFiles;
    std::string loadOrder = "Base.esm\n";
    PluginWriter base;
    Header(base);
    Static(base, 0x800);
    aFolder.Plugin("Base.esm", base.Finish());
    for (size_t i = 0; i < aPlugins; ++i)
    {
        const std::string name = "Plugin" + std::to_string(i) + ".esp";
        loadOrder += name + "\n";
        PluginWriter plugin;
        Header(plugin, {"Base.esm"});
        plugin.Record("STAT", 0x800, [&] { plugin.Chunk("EDID", Z(name)); });
        aFolder.Plugin(name, plugin.Finish());
    }
    WriteText(aFolder.data / "loadorder.txt", loadOrder);
    const std::filesystem::path page = aFolder.root.Path() / "page.html";
    const DumpTests::RunResult result = DumpTests::RunDump({"--html", page.string(), "--data", aFolder.data.string()});
    EXPECT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    EXPECT_EQ(result.out, "");
    return ReadText(page);
}
} // namespace

TEST(PageTemplate, FillsEachSlotOfTheNamedFragment)
{
    const PageTemplate page("<!--@one-->\n<p>{{a}} and {{b}}</p>\n<!--@two-->\n{{a}}{{a}}\n");
    const Html a = Html::Escape("x<y");
    const Html b = Html::Number(42);
    EXPECT_EQ(page.Render("one", {{"a", a}, {"b", b}}).Text(), "<p>x&lt;y and 42</p>\n");
    EXPECT_EQ(page.Render("two", {{"a", b}}).Text(), "4242\n");

    Kestrel::Testing::LogCapture capture;
    EXPECT_EQ(page.Render("one", {{"a", a}}).Text(), "<p>x&lt;y and </p>\n");
    EXPECT_EQ(page.Render("three", {}).Text(), "");
    EXPECT_EQ(capture.Texts(spdlog::level::critical).size(), 2u);
}

TEST(PageTemplate, EscapesEveryByteThatMeansSomethingInHtml)
{
    EXPECT_EQ(Html::Escape("a&b<c>d\"e'f").Text(), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    // Control bytes as references, a NUL as the replacement character, bytes from 0x80
    // as the characters of their values, in UTF-8.
    EXPECT_EQ(Html::Escape(std::string("\x01\t\x7F\0\xE9\x80", 6)).Text(),
              "&#x01;&#x09;&#x7F;&#xFFFD;\xC3\xA9\xC2\x80");
}

using PageOfTheCorpus = DumpTests::CorpusCopy;

// Every fragment the page uses is there, and every slot it has is filled.
TEST_F(PageOfTheCorpus, HasNoSlotLeftOpenAndNothingToFetch)
{
    const std::filesystem::path page = m_directory.Path() / "page.html";
    Kestrel::Testing::LogCapture capture;
    const DumpTests::RunResult result = DumpTests::RunDump({"--html", page.string(), "--data", m_data.string()});
    ASSERT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    EXPECT_EQ(capture.Texts(spdlog::level::critical), std::vector<std::string>());
    const std::string text = ReadText(page);
    EXPECT_EQ(text.find("{{"), std::string::npos);
    EXPECT_EQ(text.find("<!--@"), std::string::npos);
    EXPECT_EQ(text.rfind("</html>\n"), text.size() - 8);

    // Nothing a browser would fetch: no source, no style sheet or font from a URL, only
    // links within the page; the page's policy refuses anything else.
    EXPECT_EQ(text.find("src="), std::string::npos);
    EXPECT_EQ(text.find("url("), std::string::npos);
    EXPECT_EQ(text.find("@import"), std::string::npos);
    EXPECT_EQ(Count(text, "href=\""), Count(text, "href=\"#"));
    EXPECT_NE(text.find("content=\"default-src 'none';"), std::string::npos);
}

TEST(Page, EscapesNamesAndEditorIds)
{
    using namespace PluginFiles;
    DataFolder folder;
    // A name a file system on every side allows: no '<', '>' or '"'.
    const std::string odd = "Tom & Jerry's.esp";
    folder.LoadOrder("Base.esm\n" + odd + "\n");
    const std::string hostile = "</pre><script>alert(\"x\")</script>";
    PluginWriter base;
    Header(base);
    base.Record("GMST", 0x800, [&] {
        base.Chunk("EDID", Z(hostile));
        base.Chunk("DATA", I32(1));
    });
    folder.Plugin("Base.esm", base.Finish());
    PluginWriter plugin;
    Header(plugin, {"Base.esm"});
    plugin.Record("GMST", 0x800, [&] {
        plugin.Chunk("EDID", Z(hostile));
        plugin.Chunk("DATA", I32(2));
    });
    folder.Plugin(odd, plugin.Finish());

    const std::filesystem::path page = folder.root.Path() / "page.html";
    const DumpTests::RunResult result = DumpTests::RunDump({"--html", page.string(), "--data", folder.data.string()});
    ASSERT_EQ(result.status, PluginDump::kExitSuccess) << result.err;
    const std::string text = ReadText(page);
    EXPECT_EQ(text.find(hostile), std::string::npos);
    EXPECT_EQ(Count(text, "<script>"), 1u);
    EXPECT_NE(text.find("0x00000800  GMST  &lt;/pre&gt;&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;\n"),
              std::string::npos);
    EXPECT_NE(text.find("data-file=\"Tom &amp; Jerry&#39;s.esp\""), std::string::npos);
    EXPECT_NE(text.find("data-from=\"Base.esm\" data-to=\"Tom &amp; Jerry&#39;s.esp\" data-count=\"1\""),
              std::string::npos);
}

// A cell per pair of files either way; a grid while the files on both sides fit, rows of
// cells beyond.
TEST(Page, DrawsTheMatrixAsAGridOrRowByRow)
{
    const struct
    {
        size_t plugins;
        bool grid;
    } cases[] = {
        {1, true},
        {PluginDump::kMaxGridFiles, true},
        {PluginDump::kMaxGridFiles + 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.plugins);
        PluginFiles::DataFolder folder;
        const std::string text = PageOfManyPlugins(folder, c.plugins);
        EXPECT_NE(text.find(c.grid ? "class=\"matrix grid\"" : "class=\"matrix sparse\""), std::string::npos);
        // Each plugin's version follows the one before it: one pair, of one record, each.
        EXPECT_EQ(Count(text, "data-from=\""), c.plugins);
        EXPECT_EQ(Count(text, "data-count=\"1\""), c.plugins);
        EXPECT_EQ(Count(text, "<section class=\"ids\""), c.plugins);
        // The files' rows, and in a grid the matrix's rows too.
        EXPECT_EQ(Count(text, "<tr data-file=\"Plugin"), c.grid ? 2 * c.plugins : c.plugins);
    }
}

TEST(Page, APageThatCannotBeWrittenIsAFailure)
{
    PluginFiles::DataFolder folder;
    PluginFiles::WriteText(folder.data / "loadorder.txt", "");
    const std::filesystem::path page = folder.root.Path() / "no" / "such" / "page.html";
    const DumpTests::RunResult result = DumpTests::RunDump({"--html", page.string(), "--data", folder.data.string()});
    EXPECT_EQ(result.status, PluginDump::kExitFailure);
    EXPECT_NE(result.err.find("plugin_dump: cannot write the page "), std::string::npos) << result.err;
}
