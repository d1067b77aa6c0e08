#include <Kestrel/Files.h>
#include <Kestrel/Testing/LogCapture.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gtest/gtest.h>

#include <filesystem>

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
} // namespace
