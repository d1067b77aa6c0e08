#include <Kestrel/Files.h>
#include <Kestrel/Testing/LogCapture.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

class FilesTest : public testing::Test
{
protected:
    Kestrel::Testing::TempDirectory m_scratch{"kestrel-files"};
    const fs::path m_directory = m_scratch.Path();
};

TEST_F(FilesTest, RoundTripsBytesExactly)
{
    const Kestrel::String text("line\r\nnext\0zero\xFF", 16);
    const fs::path path = m_directory / "bytes.bin";
    ASSERT_TRUE(Kestrel::WriteWholeFile(path, text));
    EXPECT_EQ(Kestrel::ReadWholeFile(path), text);

    ASSERT_TRUE(Kestrel::WriteWholeFile(path, Kestrel::String("short")));
    EXPECT_EQ(Kestrel::ReadWholeFile(path), Kestrel::String("short"));
}

TEST_F(FilesTest, UnreadablePathsYieldEmptyTextAndAnError)
{
    for (const fs::path& path : {m_directory / "missing.ini", m_directory})
    {
        Kestrel::Testing::LogCapture capture;
        EXPECT_TRUE(Kestrel::ReadWholeFile(path).empty()) << path;
        EXPECT_EQ(capture.Texts(spdlog::level::err).size(), 1u) << path;
    }
}

TEST_F(FilesTest, WriteIntoMissingFolderFails)
{
    EXPECT_FALSE(Kestrel::WriteWholeFile(m_directory / "no" / "such.ini", Kestrel::String("x")));
}
// A full disk shows only when the buffered bytes are written out; that must be a failure.
TEST_F(FilesTest, WriteThatCannotBeCompletedFails)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(Kestrel::WriteWholeFile("/dev/full", Kestrel::String("x")));
}

TEST_F(FilesTest, ReplaceSwapsInTheWholeNewFile)
{
    const fs::path path = m_directory / "settings.ini";
    ASSERT_TRUE(Kestrel::WriteWholeFile(path, Kestrel::String(5000, 'o')));

    Kestrel::Testing::LogCapture capture;
    ASSERT_TRUE(Kestrel::ReplaceWholeFile(path, Kestrel::String("new")));
    EXPECT_EQ(Kestrel::ReadWholeFile(path), Kestrel::String("new"));
    EXPECT_TRUE(capture.Lines().empty());
    // Nothing is left beside it.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(m_directory))
        entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<fs::path>{"settings.ini"});

    ASSERT_TRUE(Kestrel::ReplaceWholeFile(m_directory / "fresh.ini", Kestrel::String("first")));
    EXPECT_EQ(Kestrel::ReadWholeFile(m_directory / "fresh.ini"), Kestrel::String("first"));
}

TEST_F(FilesTest, FailedReplaceKeepsTheOldFileAndSaysWhich)
{
    const fs::path path = m_directory / "settings.ini";
    ASSERT_TRUE(Kestrel::WriteWholeFile(path, Kestrel::String("old")));
    // The temporary file's name is taken by a directory, so the new text cannot be written.
    fs::create_directory(m_directory / "settings.ini.tmp");
    // The new text is written, but cannot take the name of a directory.
    fs::create_directory(m_directory / "folder.ini");

    struct Case
    {
        fs::path path;
        const char* why;
    };
    for (const Case& c : {Case{path, "temporary name taken"}, Case{m_directory / "no" / "such.ini", "no folder"},
                          Case{m_directory / "folder.ini", "a folder"}})
    {
        SCOPED_TRACE(c.why);
        Kestrel::Testing::LogCapture capture;
        EXPECT_FALSE(Kestrel::ReplaceWholeFile(c.path, Kestrel::String("new")));
        EXPECT_EQ(capture.Lines(),
                  (std::vector<Kestrel::Testing::LogLine>{{spdlog::level::err, "Failed to write " + c.path.string()}}));
    }
    EXPECT_EQ(Kestrel::ReadWholeFile(path), Kestrel::String("old"));
    EXPECT_TRUE(fs::is_directory(m_directory / "settings.ini.tmp"));
    EXPECT_FALSE(fs::exists(m_directory / "no"));
    EXPECT_FALSE(fs::exists(m_directory / "folder.ini.tmp"));
}

TEST_F(FilesTest, ReplaceKeepsPermissionsAndLinks)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permissions and links";
#else
    const fs::path path = m_directory / "settings.ini";
    const fs::path link = m_directory / "link.ini";
    ASSERT_TRUE(Kestrel::WriteWholeFile(path, Kestrel::String("old")));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("settings.ini", link);

    ASSERT_TRUE(Kestrel::ReplaceWholeFile(link, Kestrel::String("new")));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Kestrel::ReadWholeFile(path), Kestrel::String("new"));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}
} // namespace

TEST_F(FilesTest, ListsEveryEntryOfTheDirectoryOnceAndNothingBelowIt)
{
    ASSERT_TRUE(Kestrel::WriteWholeFile(m_directory / "Alpha.esm", Kestrel::String("a")));
    ASSERT_TRUE(Kestrel::WriteWholeFile(m_directory / "alpha.esm", Kestrel::String("b")));
    fs::create_directory(m_directory / "Folder");
    ASSERT_TRUE(Kestrel::WriteWholeFile(m_directory / "Folder" / "Inner.esp", Kestrel::String()));
    fs::create_symlink(m_directory / "Nowhere", m_directory / "Dangling.esl");

    std::vector<std::string> names;
    const std::error_code error = Kestrel::ListDirectory(
        m_directory, [&](Kestrel::NativeName aName) { names.push_back(fs::path(aName).string()); });
    EXPECT_FALSE(error) << error.message();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha.esm", "Dangling.esl", "Folder", "alpha.esm"}));
}

TEST_F(FilesTest, ADirectoryThatCannotBeListedGivesItsErrorAndNoNames)
{
    ASSERT_TRUE(Kestrel::WriteWholeFile(m_directory / "File.esp", Kestrel::String("x")));
    for (const fs::path& path : {m_directory / "Missing", m_directory / "File.esp"})
    {
        size_t visits = 0;
        const std::error_code error = Kestrel::ListDirectory(path, [&](Kestrel::NativeName) { ++visits; });
        EXPECT_TRUE(error) << path;
        EXPECT_EQ(visits, 0u) << path;
    }
}
