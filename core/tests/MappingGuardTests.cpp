/*
 * Exercises MappingGuard against a real file that shrinks while it is mapped. The fixture writes,
 * maps and watches the file; a test then truncates it and compares what reads return with what
 * Holds and GetCut report. Holds(n) speaks for the first n bytes, so a cut at n still holds n but
 * not n + 1. The last test runs a separate program instead, because some of its cases end the
 * process.
 */
#include <Kestrel/MappingGuard.h>
#include <Kestrel/Sanitizers.h>
#include <Kestrel/Testing/ProgramRun.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
using Kestrel::MappingGuard;

// A file of kPages pages of 'K', mapped and watched, that the test cuts short.
class MappingGuardTest : public testing::Test
{
protected:
    static constexpr size_t kPages = 8;

    void SetUp() override
    {
        m_page = size_t(sysconf(_SC_PAGESIZE));
        m_size = kPages * m_page;
        const std::string path = (m_directory.Path() / "Cut.esm").string();
        m_file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(m_file, 0);
        const std::string bytes(m_size, 'K');
        ASSERT_EQ(write(m_file, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        // The pages are only read, so they stay backed by the file and a later ftruncate shows
        // through the mapping even though it is private.
        void* data = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, m_file, 0);
        ASSERT_NE(data, MAP_FAILED);
        m_data = static_cast<const uint8_t*>(data);
        ASSERT_TRUE(m_guard.Watch(m_data, m_size, m_file));
    }
    // Also runs when an assertion in SetUp failed, hence the checks for a null mapping and a
    // descriptor of -1. The guard stops first, while the mapping and the file it was given still
    // exist.
    void TearDown() override
    {
        m_guard.Stop();
        if (m_data)
            munmap(const_cast<uint8_t*>(m_data), m_size);
        if (m_file >= 0)
            close(m_file);
    }

    void Cut(size_t aSize) { ASSERT_EQ(ftruncate(m_file, off_t(aSize)), 0); }
    // The volatile access makes every call touch the mapping; otherwise the compiler could drop
    // the load or reuse a byte read before the cut.
    uint8_t Read(size_t aOffset) const { return *static_cast<const volatile uint8_t*>(m_data + aOffset); }

    Kestrel::Testing::TempDirectory m_directory{"kestrel-guard"};
    size_t m_page = 0;
    size_t m_size = 0;
    int m_file = -1;
    const uint8_t* m_data = nullptr;
    MappingGuard m_guard;
};

TEST_F(MappingGuardTest, AWholeFileHoldsEveryByte)
{
    EXPECT_EQ(Read(m_size - 1), 'K');
    EXPECT_TRUE(m_guard.Holds(m_size));
    EXPECT_TRUE(m_guard.Holds(1));
    EXPECT_FALSE(m_guard.Holds(m_size + 1));
    EXPECT_EQ(m_guard.GetCut(), MappingGuard::kWhole);
}

TEST_F(MappingGuardTest, BytesPastACutReadAsZerosAndAreNotHeld)
{
    // The cut falls on a page boundary, so pages 3 to 7 lose their backing entirely and touching
    // one faults.
    const size_t cut = 3 * m_page;
    Cut(cut);
    // Without the guard this read ends the process with SIGBUS.
    EXPECT_EQ(Read(5 * m_page + 7), 0);
    EXPECT_EQ(Read(m_size - 1), 0);
    EXPECT_EQ(Read(cut - 1), 'K');
    EXPECT_EQ(m_guard.GetCut(), cut);
    EXPECT_TRUE(m_guard.Holds(cut));
    EXPECT_FALSE(m_guard.Holds(cut + 1));
    EXPECT_FALSE(m_guard.Holds(m_size));
}

TEST_F(MappingGuardTest, ACutInsideAPageIsFoundWithoutAFaultOfTheReader)
{
    // The page holding the new end stays and reads zeros past it: no fault tells the
    // reader, so Holds must find the cut itself.
    const size_t cut = 2 * m_page + 100;
    // With 4096-byte pages the cut is at 8292, and the read at 8302 falls in the same page, which
    // still has file bytes behind it.
    Cut(cut);
    EXPECT_EQ(Read(cut + 10), 0);
    EXPECT_TRUE(m_guard.Holds(cut));
    EXPECT_FALSE(m_guard.Holds(cut + 11));
    EXPECT_EQ(m_guard.GetCut(), cut);
}

TEST_F(MappingGuardTest, ACutInsideTheLastPageIsFoundByAskingTheFile)
{
    // No page lies wholly past this end, so no read within the mapping could fault and reveal the
    // cut.
    const size_t cut = m_size - 50;
    Cut(cut);
    EXPECT_EQ(Read(m_size - 1), 0);
    EXPECT_TRUE(m_guard.Holds(cut));
    EXPECT_FALSE(m_guard.Holds(m_size));
    EXPECT_EQ(m_guard.GetCut(), cut);
}

TEST_F(MappingGuardTest, ACutAfterTheBytesWereReadLeavesThemHeld)
{
    EXPECT_EQ(Read(4 * m_page), 'K');
    ASSERT_TRUE(m_guard.Holds(4 * m_page + 1));
    Cut(6 * m_page);
    EXPECT_TRUE(m_guard.Holds(6 * m_page));
    EXPECT_FALSE(m_guard.Holds(6 * m_page + 1));
}

TEST_F(MappingGuardTest, AStoppedGuardHoldsEverything)
{
    Cut(m_page);
    // Makes the guard notice the cut before it stops, so the checks below show that Stop forgets a
    // cut already found.
    EXPECT_FALSE(m_guard.Holds(m_size));
    m_guard.Stop();
    EXPECT_TRUE(m_guard.Holds(m_size));
    EXPECT_EQ(m_guard.GetCut(), MappingGuard::kWhole);
}

TEST(MappingGuard, FaultsOutsideTheWatchedMappingsGoWhereTheyWouldHaveGone)
{
    // The program's output and how it ended, for each mode.
    struct Case
    {
        const char* m_mode;
        const char* m_handler;
        bool m_killedByBusError;
        // Compared only when m_killedByBusError is false.
        int m_status;
    };
    const Case cases[] = {
        {"watched", "none", false, 0},
        {"unwatched", "chained", false, 42},
        {"unwatched", "none", true, 0},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(std::string(row.m_mode) + " " + row.m_handler);
        Kestrel::Testing::TempDirectory scratch("kestrel-guard-run");
        const Kestrel::Testing::ProgramRun run =
            Kestrel::Testing::RunCommand(std::string(KESTREL_BUS_ERROR_PROGRAM) + " " + row.m_mode + " " +
                                             row.m_handler + " \"" + scratch.Path().string() + "\"",
                                         scratch.Path());
        // Expected in every mode: the watched read succeeds before the program goes on to any
        // fault outside the mapping.
        EXPECT_NE(run.out.find("watched: read 0 past the cut, cut at 100\n"), std::string::npos) << run.out;
        if (row.m_killedByBusError && KESTREL_ADDRESS_SANITIZER)
        {
            // The handler there before is the sanitizer's, which reports the fault and ends
            // the program.
            EXPECT_NE(run.err.find("AddressSanitizer: BUS"), std::string::npos) << run.err;
            EXPECT_NE(run.status, 0);
        }
        else if (row.m_killedByBusError)
            // Through the shell: killed (no status), or the shell's 128 + the signal.
            EXPECT_TRUE(run.status == -1 || run.status == 128 + SIGBUS) << run.status;
        else
            EXPECT_EQ(run.status, row.m_status);
        // This text would mean that the unwatched read returned, so it must be missing however the
        // program ended.
        EXPECT_EQ(run.out.find("unwatched: read"), std::string::npos) << run.out;
    }
}
} // namespace
#endif
