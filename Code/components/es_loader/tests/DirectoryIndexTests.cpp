#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/DirectoryIndex.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

    const DirectoryIndex index(root);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::filesystem::path found = index.Find(Kestrel::String(c.name));
        EXPECT_EQ(found, c.found ? root / c.name : std::filesystem::path());
    }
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
        const DirectoryIndex index(directory);
        const std::filesystem::path expected = directory / "Alpha.esm";
        EXPECT_EQ(index.Find(Kestrel::String("Alpha.esm")).native(), expected.native());

        DirectoryIndex::NativeString native = expected.native() + expected.native();
        ASSERT_TRUE(index.Find(Kestrel::String("Alpha.esm"), native));
        EXPECT_EQ(native, expected.native());
        EXPECT_FALSE(index.Find(Kestrel::String("Beta.esm"), native));
        EXPECT_TRUE(native.empty());
    }
}

TEST(DirectoryIndex, ADirectoryThatCannotBeReadFailsEveryLookup)
{
    TempDirectory folder;
    WriteText(folder.Path() / "File.esp", "");
    // As a scan of the missing directory, or of a file, would, for every name.
    for (const char* directory : {"Missing", "File.esp"})
    {
        const DirectoryIndex index(folder.Path() / directory);
        DirectoryIndex::NativeString native;
        for (const char* name : {"Alpha.esm", "Beta.esp", "File.esp"})
        {
            EXPECT_THROW(index.Find(Kestrel::String(name)), std::filesystem::filesystem_error) << name;
            EXPECT_THROW(index.Find(Kestrel::String(name), native), std::filesystem::filesystem_error) << name;
        }
    }
}
} // namespace
