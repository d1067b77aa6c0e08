#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/DirectoryIndex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

using namespace PluginFiles;

namespace
{
TEST(DirectoryIndex, FindsEveryKindOfEntryByItsExactNameInTheDirectoryOnly)
{
    TempDirectory folder;
    const auto& root = folder.Path();
    WriteText(root / "Alpha.esm", "upper");
    WriteText(root / "alpha.esm", "lower");
    std::filesystem::create_directory(root / "Folder.esp");
    std::filesystem::create_directory(root / "Sub");
    WriteText(root / "Sub" / "Beta.esp", "");
    std::filesystem::create_symlink(root / "Alpha.esm", root / "Link.esl");
    std::filesystem::create_symlink(root / "Nowhere.esp", root / "Dangling.esp");

    struct Case
    {
        const char* name;
        bool found;
    };
    // Two names differing only in case are two entries; a directory and a link,
    // even a dangling one, are entries like any file.
    const Case cases[] = {
        {"Alpha.esm", true},   {"alpha.esm", true},  {"ALPHA.ESM", false},    {"Alpha.es", false},
        {"Alpha.esm ", false}, {"Folder.esp", true}, {"Link.esl", true},      {"Dangling.esp", true},
        {"Beta.esp", false},   {"Sub", true},        {"Sub/Beta.esp", false}, {"", false},
    };

    std::vector<std::string_view> names;
    for (const Case& c : cases)
        names.emplace_back(c.name);
    const DirectoryIndex index(root, names);
    DirectoryIndex::NativeString found;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index.Find(c.name, found), c.found);
        EXPECT_EQ(found, c.found ? (root / c.name).native() : DirectoryIndex::NativeString());
    }
    // Only the names asked for are looked for.
    EXPECT_FALSE(DirectoryIndex(root, std::span(names.data(), 1)).Find("alpha.esm", found));
    EXPECT_TRUE(found.empty());
}

TEST(DirectoryIndex, GivesThePathThatJoiningTheNameToTheDirectoryGives)
{
    TempDirectory folder;
    WriteText(folder.Path() / "Alpha.esm", "");
    const std::filesystem::path root = folder.Path();
    const std::filesystem::path withSeparator = root.native() + std::filesystem::path::preferred_separator;
    // A directory spelt with a final separator, or as a relative path, joins without a
    // second separator or a leading one.
    const std::filesystem::path relative = std::filesystem::relative(root);
    for (const std::filesystem::path& directory : {root, withSeparator, relative})
    {
        SCOPED_TRACE(directory);
        const std::string_view names[] = {"Alpha.esm", "Beta.esm"};
        const DirectoryIndex index(directory, names);
        const std::filesystem::path expected = directory / "Alpha.esm";
        // Whatever the storage held before is replaced.
        DirectoryIndex::NativeString native = expected.native() + expected.native();
        ASSERT_TRUE(index.Find("Alpha.esm", native));
        EXPECT_EQ(native, expected.native());
        EXPECT_FALSE(index.Find("Beta.esm", native));
        EXPECT_TRUE(native.empty());
    }
}

TEST(DirectoryIndex, ADirectoryThatCannotBeReadFailsEveryLookup)
{
    TempDirectory folder;
    WriteText(folder.Path() / "File.esp", "");
    // As a scan of the missing directory, or of a file, would, for every name.
    const std::string_view names[] = {"Alpha.esm", "Beta.esp", "File.esp"};
    for (const char* directory : {"Missing", "File.esp"})
    {
        const DirectoryIndex index(folder.Path() / directory, names);
        DirectoryIndex::NativeString native;
        for (const std::string_view name : names)
            EXPECT_THROW(index.Find(name, native), std::filesystem::filesystem_error) << name;
    }
}

// True when the file system under aDirectory tells names apart by case.
bool IsCaseSensitive(const std::filesystem::path& aDirectory)
{
    WriteText(aDirectory / "Probe.txt", "");
    const bool sensitive = !std::filesystem::exists(aDirectory / "PROBE.TXT");
    std::filesystem::remove(aDirectory / "Probe.txt");
    return sensitive;
}

TEST(DirectoryIndex, ANameInAnotherCaseFindsTheOneEntryEqualToItIgnoringCase)
{
    TempDirectory folder;
    const auto& root = folder.Path();
    if (!IsCaseSensitive(root))
        GTEST_SKIP() << "The file system ignores case: two names differing only in case cannot both exist.";
    WriteText(root / "Blank.esm", "");
    WriteText(root / "Alpha.esm", "upper");
    WriteText(root / "alpha.esm", "lower");
    // Only ASCII letters fold: this A with diaeresis does not match its lower case.
    WriteText(root / std::filesystem::path(u8"\u00C4ther.esp"), "");

    struct Case
    {
        const char* name;
        // The entry found, or none.
        const char* entry;
        std::vector<std::string> conflicts;
    };
    const Case cases[] = {
        {"Blank.esm", "Blank.esm", {}},
        {"blank.esm", "Blank.esm", {}},
        {"BLANK.ESM", "Blank.esm", {}},
        // An exact name wins over its case variants.
        {"alpha.esm", "alpha.esm", {}},
        {"Alpha.esm", "Alpha.esm", {}},
        // Two entries equal to it ignoring case, neither exact: none is taken.
        {"ALPHA.ESM", nullptr, {"Alpha.esm", "alpha.esm"}},
        {"\xC3\xA4ther.esp", nullptr, {}},
        {"Blank.es", nullptr, {}},
    };

    std::vector<std::string_view> names;
    for (const Case& c : cases)
        names.emplace_back(c.name);
    const DirectoryIndex index(root, names);
    DirectoryIndex::NativeString found;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index.Find(c.name, found), c.entry != nullptr);
        EXPECT_EQ(found, c.entry ? (root / c.entry).native() : DirectoryIndex::NativeString());
        std::vector<std::string> conflicts;
        for (const Kestrel::String& conflict : index.GetCaseConflicts(c.name))
            conflicts.emplace_back(conflict);
        std::sort(conflicts.begin(), conflicts.end());
        EXPECT_EQ(conflicts, c.conflicts);
    }
}
} // namespace
