#include <Kestrel/Files.h>
#include <Kestrel/Testing/LogCapture.h>
#include <Kestrel/Testing/ProgramRun.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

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

// Only a regular file within the bound is read, and what is no file on disk is turned
// away without a read from it (a pipe with no writer would block, /dev/zero never ends).
TEST_F(FilesTest, ReadSmallFileReadsOnlySmallRegularFiles)
{
    constexpr size_t kBound = 64;
    ASSERT_TRUE(Kestrel::WriteWholeFile(m_directory / "fits.txt", Kestrel::String(kBound, 'x')));
    ASSERT_TRUE(Kestrel::WriteWholeFile(m_directory / "over.txt", Kestrel::String()));
    fs::resize_file(m_directory / "over.txt", kBound + 1);
    fs::create_directory(m_directory / "folder");
    struct Case
    {
        fs::path path;
        std::error_code error;
    };
    std::vector<Case> cases = {
        {m_directory / "fits.txt", {}},
        {m_directory / "over.txt", std::make_error_code(std::errc::file_too_large)},
        {m_directory / "missing.txt", std::make_error_code(std::errc::no_such_file_or_directory)},
        {m_directory / "folder", std::make_error_code(std::errc::is_a_directory)},
    };
#if !defined(_WIN32)
    ASSERT_EQ(mkfifo((m_directory / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", m_directory / "zero");
    fs::create_symlink(m_directory / "folder", m_directory / "folder-link");
    cases.push_back({m_directory / "pipe", std::make_error_code(std::errc::invalid_argument)});
    cases.push_back({m_directory / "zero", std::make_error_code(std::errc::invalid_argument)});
    cases.push_back({m_directory / "folder-link", std::make_error_code(std::errc::is_a_directory)});
#endif

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.path.string());
        Kestrel::String text("left over");
        const std::error_code error = Kestrel::ReadSmallFile(test.path, kBound, text);
        EXPECT_EQ(error, test.error) << error.message();
        EXPECT_EQ(text, test.error ? Kestrel::String() : Kestrel::String(kBound, 'x'));
    }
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
    // The new text is written, but cannot take the name of a directory.
    fs::create_directory(m_directory / "folder.ini");

    struct Case
    {
        fs::path path;
        const char* why;
    };
    for (const Case& c :
         {Case{m_directory / "no" / "such.ini", "no folder"}, Case{m_directory / "folder.ini", "a folder"}})
    {
        SCOPED_TRACE(c.why);
        Kestrel::Testing::LogCapture capture;
        EXPECT_FALSE(Kestrel::ReplaceWholeFile(c.path, Kestrel::String("new")));
        EXPECT_EQ(capture.Lines(), (std::vector<Kestrel::Testing::LogLine>{
                                       {spdlog::level::err, "Failed to write " + Kestrel::ToUtf8(c.path)}}));
    }
    EXPECT_FALSE(fs::exists(m_directory / "no"));
    // Neither the folder nor a temporary file beside it is left changed.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(m_directory))
        entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<fs::path>{"folder.ini"});
    EXPECT_TRUE(fs::is_empty(m_directory / "folder.ini"));
}

// Files of the name a temporary file might have belong to someone else: another program,
// or an earlier save that crashed. They are neither written nor removed.
TEST_F(FilesTest, ReplaceLeavesOtherFilesOfTemporaryNamesAlone)
{
    const fs::path path = m_directory / "settings.ini";
    ASSERT_TRUE(Kestrel::WriteWholeFile(path, Kestrel::String("old")));
    ASSERT_TRUE(Kestrel::WriteWholeFile(m_directory / "settings.ini.tmp", Kestrel::String("theirs")));
    fs::create_directory(m_directory / "settings.ini.tmp.d");

    for (const char* text : {"new", "newer"})
    {
        ASSERT_TRUE(Kestrel::ReplaceWholeFile(path, Kestrel::String(text)));
        EXPECT_EQ(Kestrel::ReadWholeFile(path), Kestrel::String(text));
    }
    EXPECT_EQ(Kestrel::ReadWholeFile(m_directory / "settings.ini.tmp"), Kestrel::String("theirs"));
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(m_directory))
        entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<fs::path>{"settings.ini", "settings.ini.tmp", "settings.ini.tmp.d"}));
}

// A rename is on disk only once its folder is: after the rename, the folder of the file
// is synced. Seen from outside, by tracing the save above in a run of this program.
TEST_F(FilesTest, ReplaceSyncsTheFolderAfterTheRename)
{
#if !defined(__linux__)
    GTEST_SKIP() << "traces the system calls with strace (Linux)";
#else
    if (std::system("strace -V > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";

    // LeakSanitizer cannot work under a tracer; this program's own run checks for leaks.
    const fs::path trace = m_directory / "trace.txt";
    const Kestrel::Testing::ProgramRun run =
        Kestrel::Testing::RunCommand("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -e "
                                     "trace=rename,renameat,renameat2,open,openat,fsync,fdatasync -o \"" +
                                         trace.string() + "\" \"" + fs::read_symlink("/proc/self/exe").string() +
                                         "\" --gtest_filter=FilesTest.ReplaceSwapsInTheWholeNewFile",
                                     m_directory);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // The last rename onto settings.ini, and next the folder opened and synced. File
    // descriptors are used again, so the sync must follow the open at once.
    const std::string lines = Kestrel::Testing::ReadText(trace);
    const std::regex rename(R"(rename(at2?)?\(.*\.tmp", .*"[^"]*/settings\.ini"(, 0)?\) += 0\n)");
    std::string after;
    for (auto it = std::sregex_iterator(lines.begin(), lines.end(), rename); it != std::sregex_iterator(); ++it)
        after = it->suffix();
    ASSERT_FALSE(after.empty()) << lines;
    std::smatch found;
    EXPECT_TRUE(
        std::regex_search(
            after, found,
            std::regex(R"(^[0-9]+ +open(at)?\(.*O_DIRECTORY.*\) += ([0-9]+)\n[0-9]+ +f(data)?sync\(([0-9]+)\) += 0\n)"),
            std::regex_constants::match_continuous) &&
        found[2] == found[4])
        << after;
#endif
}

// Once the rename has replaced the file the save has succeeded: a folder that cannot then
// be opened or synced, to put the rename on disk, is worth a warning, not a failure.
// strace injects the fault into the calls on the folder alone (-P) of a program that saves.
TEST_F(FilesTest, ReplaceSucceedsWhenTheFolderCannotBeSyncedAfterTheRename)
{
#if !defined(__linux__)
    GTEST_SKIP() << "injects faults with strace (Linux)";
#else
    if (std::system("strace -V > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";

    struct Case
    {
        const char* fault;
        const char* why;
    };
    for (const Case& c : {Case{"openat:error=EACCES", "the folder cannot be opened"},
                          Case{"fsync:error=EIO", "the folder cannot be synced"}})
    {
        SCOPED_TRACE(c.why);
        // The trace and the program's output stay out of the saved file's folder.
        const fs::path folder = fs::canonical(m_directory) / "saved";
        fs::remove_all(folder);
        fs::create_directory(folder);
        const fs::path path = folder / "settings.ini";
        ASSERT_TRUE(Kestrel::WriteWholeFile(path, Kestrel::String("old")));

        const fs::path trace = m_directory / "trace.txt";
        const Kestrel::Testing::ProgramRun run = Kestrel::Testing::RunCommand(
            "strace -f -qq -P \"" + folder.string() + "\" -e trace=open,openat,fsync,fdatasync -e inject=" + c.fault +
                " -o \"" + trace.string() + "\" \"" KESTREL_REPLACE_FILE_PROGRAM "\" \"" + path.string() + "\" new",
            m_directory);
        // A fault that was never injected would prove nothing.
        EXPECT_NE(Kestrel::Testing::ReadText(trace).find("(INJECTED)"), std::string::npos)
            << Kestrel::Testing::ReadText(trace);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "warning: Wrote " + path.string() +
                               ", but could not sync its folder: a power cut may bring the old file back\n");
        EXPECT_EQ(Kestrel::ReadWholeFile(path), Kestrel::String("new"));
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(folder))
            entries.push_back(entry.path().filename());
        EXPECT_EQ(entries, std::vector<fs::path>{"settings.ini"});
    }
#endif
}

TEST_F(FilesTest, ReplaceKeepsPermissionsAndLinks)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permissions, and symbolic links, which Windows users cannot make as a rule";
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
    if (!Kestrel::Testing::IsCaseSensitive(m_directory))
        GTEST_SKIP() << "needs a file system where Alpha.esm and alpha.esm are two files";
    if (!Kestrel::Testing::CanMakeSymbolicLinks(m_directory))
        GTEST_SKIP() << "needs symbolic links, which this user cannot make here";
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
