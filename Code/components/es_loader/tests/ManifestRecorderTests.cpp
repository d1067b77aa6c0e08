#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/LoadOrder.h>
#include <es_loader/ManifestRecorder.h>

#include <Kestrel/MappedFile.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

using namespace PluginFiles;

namespace
{
namespace fs = std::filesystem;

LoadOrder ListOf(const std::string& aText)
{
    Kestrel::Vector<Kestrel::String> names;
    std::istringstream text(aText);
    for (std::string line; std::getline(text, line);)
        names.emplace_back(line);
    LoadOrder order;
    order.Assign(names);
    return order;
}

// A plugin of about aBytes bytes, its statics filled with one byte value.
Kestrel::Buffer PluginOfSize(size_t aBytes, std::initializer_list<std::string_view> aMasters = {})
{
    constexpr size_t kFillerSize = 60000;
    PluginWriter file;
    Header(file, aMasters);
    const Bytes filler = Fill(kFillerSize, 0x5A);
    for (uint32_t i = 0; i * kFillerSize < aBytes; ++i)
        file.Record("STAT", 0x800 + i, [&] { file.Chunk("DATA", filler); });
    return file.Finish();
}
} // namespace

// The machinery of an entry not read for the load: the first entry of a name reads its
// file for the manifest, a later one of the same name takes what was read then. The file
// is replaced in between, so a second read would show.
TEST(ManifestRecorder, AnUnreadFileListedTwiceIsReadOnce)
{
    DataFolder folder;
    const Kestrel::Buffer first = PluginOfSize(1, {"Base.esm"});
    folder.Plugin("Same.esp", first);
    folder.Plugin("Other.esp", first);
    const LoadOrder order = ListOf("Same.esp\nSame.esp\nOther.esp\nGone.esp\n");
    ManifestRecorder recorder;
    recorder.SetEnabled(true);
    recorder.Start(order);
    Kestrel::MappedFile mapping;
    const fs::path same = folder.data / "Same.esp";
    const fs::path other = folder.data / "Other.esp";

    recorder.RecordUnread(0, same.c_str(), mapping);
    folder.Plugin("Same.esp", PluginOfSize(100000));
    folder.Plugin("Other.esp", PluginOfSize(100000));
    recorder.RecordUnread(1, same.c_str(), mapping);
    recorder.RecordUnread(2, other.c_str(), mapping);
    recorder.RecordUnread(3, nullptr, mapping);

    const Manifest& manifest = recorder.GetManifest();
    ASSERT_TRUE(manifest.m_files[0].m_content);
    EXPECT_EQ(manifest.m_files[0].m_content->m_size, first.GetSize());
    EXPECT_EQ(manifest.m_files[1].m_content, manifest.m_files[0].m_content);
    EXPECT_EQ(manifest.m_files[1].m_masters, manifest.m_files[0].m_masters);
    EXPECT_EQ(manifest.m_files[0].m_masters.size(), 1u);
    // Another name is read afresh, and finds the new bytes.
    ASSERT_TRUE(manifest.m_files[2].m_content);
    EXPECT_NE(manifest.m_files[2].m_content, manifest.m_files[0].m_content);
    EXPECT_TRUE(manifest.m_files[2].m_masters.empty());
    EXPECT_TRUE(manifest.m_files[2].m_found);
    EXPECT_FALSE(manifest.m_files[3].m_found);
    EXPECT_FALSE(manifest.m_files[3].m_content);
}

// A file past the limits listed in one spelling after another is read for the manifest
// once: the lookup finds one file for them all, as the load's own lookup does.
TEST(ManifestRecorder, AnUnreadFileListedInOtherCasesIsReadOnce)
{
    DataFolder folder;
    const Kestrel::Buffer first = PluginOfSize(1, {"Base.esm"});
    folder.Plugin("Same.esp", first);
    const LoadOrder order = ListOf("Same.esp\nSAME.esp\nsame.Esp\n");
    ManifestRecorder recorder;
    recorder.SetEnabled(true);
    recorder.Start(order);
    Kestrel::MappedFile mapping;
    const fs::path same = folder.data / "Same.esp";

    recorder.RecordUnread(0, same.c_str(), mapping);
    folder.Plugin("Same.esp", PluginOfSize(100000));
    recorder.RecordUnread(1, same.c_str(), mapping);
    recorder.RecordUnread(2, same.c_str(), mapping);

    const Manifest& manifest = recorder.GetManifest();
    ASSERT_TRUE(manifest.m_files[0].m_content);
    EXPECT_EQ(manifest.m_files[0].m_content->m_size, first.GetSize());
    for (size_t i = 1; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(manifest.m_files[i].m_content, manifest.m_files[0].m_content);
        EXPECT_EQ(manifest.m_files[i].m_masters, manifest.m_files[0].m_masters);
        EXPECT_TRUE(manifest.m_files[i].m_found);
    }
}
