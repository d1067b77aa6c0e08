#include <Kestrel/Buffer.h>
#include <Kestrel/MappedFile.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using Kestrel::Buffer;
using Kestrel::MappedFile;

namespace
{
namespace fs = std::filesystem;

class MappedFileTest : public testing::Test
{
protected:
    fs::path Write(const char* aName, const std::vector<uint8_t>& aBytes)
    {
        const fs::path path = m_directory.Path() / aName;
        // The temporary stream closes at the end of this statement, so the bytes are flushed
        // before the path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(aBytes.data()), std::streamsize(aBytes.size()));
        return path;
    }

    Kestrel::Testing::TempDirectory m_directory{"kestrel-mapped"};
};

std::vector<uint8_t> Contents(const Buffer& aBuffer)
{
    return {aBuffer.GetData(), aBuffer.GetData() + aBuffer.GetSize()};
}

TEST_F(MappedFileTest, LendsTheFileToOneBufferAtATime)
{
    // The zero byte and the CR LF pair would expose string handling or text-mode translation.
    const std::vector<uint8_t> bytes = {'T', 'E', 'S', '4', 0x00, 0xFF, 0x7F, 0x0D, 0x0A};
    MappedFile file;
    ASSERT_TRUE(file.Open(Write("Alpha.esm", bytes)));
    EXPECT_EQ(file.GetSize(), bytes.size());
    {
        const Buffer buffer = file.MakeBuffer();
        EXPECT_EQ(buffer.GetAllocator(), &file);
        EXPECT_EQ(Contents(buffer), bytes);

        // Lent: a second buffer gets nothing, and no new file is mapped under this one.
        EXPECT_EQ(file.MakeBuffer().GetData(), nullptr);
        EXPECT_FALSE(file.Open(m_directory.Path() / "Alpha.esm"));
        EXPECT_EQ(Contents(buffer), bytes);
    }
    // Given back when the buffer went.
    EXPECT_EQ(Contents(file.MakeBuffer()), bytes);
    // The unnamed buffer of the line above died with its statement, so nothing is lent here and
    // Open may succeed again.
    EXPECT_TRUE(file.Open(m_directory.Path() / "Alpha.esm"));
}

TEST_F(MappedFileTest, RefusesMoreThanTheFileHoldsAndKnowsOnlyItsOwnBlock)
{
    MappedFile file;
    ASSERT_TRUE(file.Open(Write("Beta.esp", {1, 2, 3})));
    // One byte more than the file has. The refusal must not count as a loan, or Allocate(3) below
    // would fail.
    EXPECT_EQ(file.Allocate(4), nullptr);
    int other = 0;
    EXPECT_EQ(file.Size(&other), 0u);
    EXPECT_EQ(file.Size(nullptr), 0u);
    void* block = file.Allocate(3);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(file.Size(block), 3u);
    // A foreign pointer must not end the loan: one byte would fit in the three, so the next
    // Allocate can fail only because the block is still out.
    file.Free(&other);
    EXPECT_EQ(file.Allocate(1), nullptr) << "still lent";
    file.Free(block);
}

TEST_F(MappedFileTest, AnEmptyFileMapsToNoBytes)
{
    MappedFile file;
    ASSERT_TRUE(file.Open(Write("Empty.esp", {})));
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.MakeBuffer().GetSize(), 0u);
}

TEST_F(MappedFileTest, WhatIsNoReadableFileIsNotMapped)
{
    const fs::path directory = m_directory.Path() / "Directory.esm";
    fs::create_directory(directory);
    for (const fs::path& path : {m_directory.Path() / "Missing.esm", directory})
    {
        SCOPED_TRACE(path.string());
        MappedFile file;
        EXPECT_FALSE(file.Open(path));
        EXPECT_EQ(file.GetSize(), 0u);
        EXPECT_EQ(file.MakeBuffer().GetData(), nullptr);
    }
}

TEST_F(MappedFileTest, OpeningAnotherFileReplacesTheMapping)
{
    MappedFile file;
    ASSERT_TRUE(file.Open(Write("First.esm", {1, 2, 3, 4, 5})));
    ASSERT_TRUE(file.Open(Write("Second.esm", {9, 8})));
    EXPECT_EQ(Contents(file.MakeBuffer()), (std::vector<uint8_t>{9, 8}));
}

// Bytes that differ from one file to the next and along each file.
std::vector<uint8_t> Pattern(size_t aSize, uint8_t aSeed)
{
    std::vector<uint8_t> bytes(aSize);
    // i * 7 alone repeats every 256 bytes; i / 251 breaks that period. With seed 1, byte 0 is 1
    // but byte 256 is 1 + 1792 + 1, which wraps to 2.
    for (size_t i = 0; i < aSize; ++i)
        bytes[i] = uint8_t(aSeed + i * 7 + i / 251);
    return bytes;
}

TEST_F(MappedFileTest, FilesOnBothSidesOfTheReadLimitHoldExactlyTheirBytes)
{
    // Small files are read into a block kept for the next one, large ones mapped: a
    // smaller file after a larger one must not show the larger one's tail, and a
    // mapping must not leave the block behind it stale.
    constexpr size_t kLimit = MappedFile::kReadLimit;
    const size_t sizes[] = {1, 4096, kLimit, 100, kLimit + 1, 3, 4 * kLimit, kLimit - 1, 0, 17};
    MappedFile file;
    uint8_t seed = 1;
    for (const size_t size : sizes)
    {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = Pattern(size, seed++);
        ASSERT_TRUE(file.Open(Write(("File" + std::to_string(seed) + ".esp").c_str(), bytes)));
        EXPECT_EQ(file.GetSize(), size);
        const Buffer buffer = file.MakeBuffer();
        EXPECT_EQ(buffer.GetSize(), size);
        EXPECT_TRUE(Contents(buffer) == bytes);
    }
}

TEST_F(MappedFileTest, PagesLetGoAndBytesReadFromTheFileAreTheFilesOwn)
{
    // A file read into a block (whose memory holds the only copy of its bytes) and
    // mapped ones: letting pages go, in stretches that start and end inside pages and
    // then all of them, loses no byte, and ReadAt gives the bytes of the file wherever
    // it starts, fewer at its end.
    constexpr size_t kLimit = MappedFile::kReadLimit;
    const size_t sizes[] = {kLimit, kLimit + 1, 4 * kLimit + 123};
    MappedFile file;
    uint8_t seed = 1;
    for (const size_t size : sizes)
    {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = Pattern(size, seed++);
        ASSERT_TRUE(file.Open(Write(("Paged" + std::to_string(seed) + ".esm").c_str(), bytes)));
        const Buffer buffer = file.MakeBuffer();
        file.ReleasePages(100, 10000);
        file.ReleasePages(size / 2, size);
        EXPECT_TRUE(Contents(buffer) == bytes);
        file.ReleasePages(0, size);
        EXPECT_TRUE(Contents(buffer) == bytes);

        std::vector<uint8_t> read(5000, 0xEE);
        for (const size_t at : {size_t(0), size_t(4095), size / 2, size - 100, size, size + 10})
        {
            SCOPED_TRACE(at);
            const size_t count = file.ReadAt(at, read.data(), read.size());
            const size_t expected = at < size ? std::min(read.size(), size - at) : 0;
            ASSERT_EQ(count, expected);
            EXPECT_TRUE(std::equal(read.begin(), read.begin() + ptrdiff_t(count), bytes.begin() + ptrdiff_t(at)));
        }
        EXPECT_TRUE(Contents(buffer) == bytes);
    }
    MappedFile nothing;
    uint8_t byte = 0;
    EXPECT_EQ(nothing.ReadAt(0, &byte, 1), 0u);
    nothing.ReleasePages(0, 1);
}

#ifndef _WIN32
TEST_F(MappedFileTest, APipeOfTheFilesNameIsTurnedAwayWithoutWaitingForAWriter)
{
    const fs::path pipe = m_directory.Path() / "Pipe.esp";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    MappedFile file;
    EXPECT_FALSE(file.Open(pipe));
    EXPECT_EQ(file.GetSize(), 0u);
}
#endif
} // namespace
