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

TEST(DirectoryIndex, ADirectoryThatCannotBeReadFailsEveryLookup)
{
    TempDirectory folder;
    const DirectoryIndex index(folder.Path() / "Missing");
    // As a scan of the missing directory would, for every name.
    for (const char* name : {"Alpha.esm", "Beta.esp"})
        EXPECT_THROW(index.Find(Kestrel::String(name)), std::filesystem::filesystem_error) << name;
}
} // namespace
