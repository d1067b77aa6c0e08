#include <Kestrel/Files.h>
#include <Kestrel/MappedFile.h>
#include <Kestrel/RandomAccessFile.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

using Kestrel::FileIdentity;
using Kestrel::RandomAccessFile;

namespace
{
namespace fs = std::filesystem;

void Write(const fs::path& aPath, const std::string& aText)
{
    std::ofstream(aPath, std::ios::binary | std::ios::trunc).write(aText.data(), std::streamsize(aText.size()));
}

FileIdentity Identity(const fs::path& aPath)
{
    FileIdentity identity;
    EXPECT_TRUE(Kestrel::IdentifyFile(aPath.c_str(), identity)) << aPath;
    return identity;
}

std::string ReadAt(const RandomAccessFile& aFile, uint64_t aOffset, size_t aSize)
{
    std::string bytes(aSize, '\0');
    size_t read = 0;
    EXPECT_TRUE(aFile.ReadAt(aOffset, reinterpret_cast<uint8_t*>(bytes.data()), aSize, read));
    bytes.resize(read);
    return bytes;
}

class RandomAccessFileTest : public testing::Test
{
protected:
    fs::path Path(const char* aName) const { return m_directory.Path() / aName; }

    Kestrel::Testing::TempDirectory m_directory{"kestrel-random-access"};
};

TEST_F(RandomAccessFileTest, ReadsAtAnyOffsetAndFewerBytesAtTheEnd)
{
    Write(Path("Alpha.esm"), "0123456789");
    RandomAccessFile file;
    ASSERT_TRUE(file.Open(Path("Alpha.esm").c_str()));
    EXPECT_EQ(ReadAt(file, 3, 4), "3456");
    EXPECT_EQ(ReadAt(file, 0, 2), "01");
    EXPECT_EQ(ReadAt(file, 8, 10), "89");
    EXPECT_EQ(ReadAt(file, 40, 4), "");
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    size_t read = 7;
    uint8_t byte = 0;
    EXPECT_FALSE(file.ReadAt(0, &byte, 1, read));
    EXPECT_EQ(read, 0u);
}

TEST_F(RandomAccessFileTest, OpensOnlyRegularFiles)
{
    RandomAccessFile file;
    EXPECT_FALSE(file.Open(Path("Missing.esm").c_str()));
    EXPECT_FALSE(file.Open(m_directory.Path().c_str()));
    FileIdentity identity;
    EXPECT_FALSE(Kestrel::IdentifyFile(Path("Missing.esm").c_str(), identity));
    EXPECT_FALSE(Kestrel::IdentifyFile(m_directory.Path().c_str(), identity));
}

// The identity a mapping takes as it opens is the one the path shows, and every way of
// changing the file makes the open file differ from it.
TEST_F(RandomAccessFileTest, TellsEveryChangeSinceTheFileWasKnown)
{
    const fs::path path = Path("Alpha.esm");
    const fs::path other = Path("Other.esm");
    struct Case
    {
        const char* m_name;
        void (*m_change)(const fs::path& aPath, const fs::path& aOther);
    };
    const Case cases[] = {
        {"grown", [](const fs::path& aPath, const fs::path&) { Write(aPath, "0123456789A"); }},
        {"rewritten, same size, later time",
         [](const fs::path& aPath, const fs::path&) {
             const auto time = fs::last_write_time(aPath);
             Write(aPath, "9876543210");
             fs::last_write_time(aPath, time + std::chrono::seconds(2));
         }},
#if !defined(_WIN32)
        // Windows renames over an open file only once it is closed (below).
        {"renamed over by a copy, same size and time",
         [](const fs::path& aPath, const fs::path& aOther) {
             Write(aOther, "0123456789");
             fs::last_write_time(aOther, fs::last_write_time(aPath));
             fs::rename(aOther, aPath);
         }},
#endif
#if !defined(_WIN32)
        // Windows removes an open file's name only once it is closed (below).
        {"deleted", [](const fs::path& aPath, const fs::path&) { fs::remove(aPath); }},
#endif
    };
    for (const Case& change : cases)
    {
        SCOPED_TRACE(change.m_name);
        Write(path, "0123456789");
        Kestrel::MappedFile mapped;
        ASSERT_TRUE(mapped.Open(path));
        const FileIdentity known = mapped.GetIdentity();
        EXPECT_EQ(known, Identity(path));
        EXPECT_EQ(known.m_size, 10u);

        RandomAccessFile file;
        ASSERT_TRUE(file.Open(path.c_str()));
        EXPECT_TRUE(file.Is(known));
        change.m_change(path, other);
        EXPECT_FALSE(file.Is(known));
        FileIdentity now;
        EXPECT_FALSE(Kestrel::IdentifyFile(path.c_str(), now) && now == known);
    }
}

#if defined(_WIN32)
// Windows renames over a file only while nobody holds it open (POSIX semantics aside):
// the file open here keeps its name, and keeps its bytes, until it is closed. A file
// deleted while open keeps its name until it is closed too.
TEST_F(RandomAccessFileTest, OnWindowsARenameOverAnOpenFileWaitsForItToClose)
#else
// Elsewhere a rename over an open file takes the name at once; the open file keeps its bytes.
TEST_F(RandomAccessFileTest, ARenameOverAnOpenFileLeavesItItsBytes)
#endif
{
    const fs::path path = Path("Alpha.esm");
    Write(path, "0123456789");
    Write(Path("Other.esm"), "9876543210");
    RandomAccessFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    FileIdentity known;
    ASSERT_TRUE(file.Identify(known));
    std::error_code error;
    fs::rename(Path("Other.esm"), path, error);
#if defined(_WIN32)
    EXPECT_TRUE(error);
    EXPECT_TRUE(file.Is(known));
    file.Close();
    fs::rename(Path("Other.esm"), path, error);
    EXPECT_FALSE(error) << error.message();
#else
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(file.Is(known));
    EXPECT_EQ(ReadAt(file, 0, 4), "0123");
#endif
    FileIdentity now;
    ASSERT_TRUE(Kestrel::IdentifyFile(path.c_str(), now));
    EXPECT_NE(now, known);

    ASSERT_TRUE(file.Open(path.c_str()));
    fs::remove(path);
#if defined(_WIN32)
    file.Close();
#endif
    EXPECT_FALSE(file.Is(now));
    EXPECT_FALSE(Kestrel::IdentifyFile(path.c_str(), now));
}
} // namespace
