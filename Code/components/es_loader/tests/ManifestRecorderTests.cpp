#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/LoadOrder.h>
#include <es_loader/ManifestRecorder.h>
#include <es_loader/PluginHeader.h>
#include <es_loader/TESFile.h>

#include <Kestrel/MappedFile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace PluginFiles;

namespace
{
namespace fs = std::filesystem;

LoadOrder ListOf(const std::string& aText)
{
    LoadOrder order;
    std::istringstream text(aText);
    order.Read(text);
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

// The contract of the thread: with threads allowed, a large file that is to be walked is
// measured while the walk runs, so the measure is done before the walk ends (here the
// test stands in for the walk and waits for it); any other file is measured on the
// caller's thread before its walk begins. Both give the same figures.
TEST(ManifestRecorder, ALargeFileIsMeasuredBesideItsWalkWhenThreadsAreAllowed)
{
    DataFolder folder;
    const Kestrel::Buffer large = PluginOfSize(ManifestRecorder::kMeasureBesideFileSize);
    ASSERT_GE(large.GetSize(), ManifestRecorder::kMeasureBesideFileSize);
    folder.Plugin("Large.esm", large);
    folder.Plugin("Small.esm", PluginOfSize(1));
    const LoadOrder order = ListOf("Large.esm\nSmall.esm\n");

    struct Case
    {
        const char* name;
        size_t index;
        bool accepted;
        bool threads;
        bool beside;
    };
    // Those measured on the caller's thread come first: the one beside must match them.
    const Case cases[] = {
        {"large, one thread", 0, true, false, false},
        {"large, not to be walked", 0, false, true, false},
        {"small, threads allowed", 1, true, true, false},
        {"large, threads allowed", 0, true, true, true},
    };
    std::optional<ManifestContent> measuredHere[2];
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        ManifestRecorder recorder;
        recorder.SetEnabled(true);
        recorder.Start(order);
        const ManifestEntry& entry = recorder.GetManifest().m_files[test.index];
        TESFile file;
        ASSERT_TRUE(file.LoadFile(folder.data / std::string(entry.m_file)));
        const PluginHeader header = PluginHeader::Read(file.GetBytes(), file.GetFileSize());

        ManifestRecorder::Measure measure =
            recorder.RecordRead(test.index, true, file, &header, test.accepted, test.threads);
        EXPECT_EQ(measure.IsBeside(), test.beside);
        if (test.beside)
        {
            EXPECT_FALSE(entry.m_content);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!measure.IsDone() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(measure.IsDone());
        }
        else
        {
            ASSERT_TRUE(entry.m_content);
            EXPECT_EQ(entry.m_content->m_size, file.GetFileSize());
            measuredHere[test.index] = entry.m_content;
        }
        if (test.accepted)
            recorder.RecordWalked(test.index, measure);
        EXPECT_EQ(entry.m_content, measuredHere[test.index]);
    }
}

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

// Off, a walk is handed the caller's own observer, or none: the manifest adds nothing per
// record. On, it is the recorder's, which counts for the entry and hands each record on.
TEST(ManifestRecorder, OffTheWalkKeepsTheCallersObserver)
{
    const RecordObserver callers = [](const ObservedRecord&) {};
    const RecordObserver none;
    ManifestRecorder recorder;
    EXPECT_EQ(recorder.ObserverFor(callers), &callers);
    EXPECT_EQ(recorder.ObserverFor(none), nullptr);
    recorder.SetEnabled(true);
    EXPECT_NE(recorder.ObserverFor(callers), &callers);
    EXPECT_NE(recorder.ObserverFor(none), nullptr);
}
