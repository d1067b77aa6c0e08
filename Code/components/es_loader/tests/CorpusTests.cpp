// The eleven real plugin files of the "blank" corpus, made with the game's own tools
// (see its README for what each holds), read through the loader from a copy.

#include <es_loader/Testing/Corpus.h>
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/ESLoader.h>

#include <Kestrel/Testing/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace PluginFiles;
using Kestrel::Testing::LogCapture;
using testing::IsEmpty;

namespace
{
constexpr uint32_t kBPTD = MakeFourCC("BPTD");

class CorpusTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::is_directory(kCorpus))
            GTEST_SKIP() << "The real plugin files are not at " << kCorpus << "; nothing to read.";

        // The corpus is read-only and shared: the loader reads a copy.
        const auto data = m_folder.Path() / "data";
        std::filesystem::create_directory(data);
        CopyCorpus(data);

        ESLoader loader(data);
        m_collection = loader.BuildRecordCollection();
        m_loadOrderSize = loader.GetLoadOrder().size();
        ASSERT_TRUE(m_collection);
    }

    bool Has(uint32_t aFormId) const { return HasRecord(*m_collection, aFormId); }

    TempDirectory m_folder;
    LogCapture m_capture;
    Kestrel::UniquePtr<RecordCollection> m_collection;
    size_t m_loadOrderSize = 0;
};

TEST_F(CorpusTest, EveryFileWalksCleanly)
{
    EXPECT_EQ(m_loadOrderSize, 11u);
    // Blank.esm's header holds an XXXX chunk and a 65,536-byte ONAM after it.
    EXPECT_THAT(m_capture.Lines(), IsEmpty());
}

TEST_F(CorpusTest, OverridesReplaceAndEveryIdIsCountedOnce)
{
    // Distinct load-order ids per file, in load order: Blank.esm 10 (9 BPTD, 1 CELL),
    // Different.esm 9, Master Dependent.esm 4 (4 override), Different Master
    // Dependent.esm 3 (4 override), Blank.esl 6, Blank.esp 6, Different.esp 5, Master
    // Dependent.esp 2 (2 override), Different Master Dependent.esp 1 (2 override),
    // Plugin Dependent.esp 1 (1 override), Different Plugin Dependent.esp 0 (1 override).
    EXPECT_EQ(m_collection->m_allRecords.size(), 47u);

    const Record& overridden = m_collection->m_allRecords.at(0x00000CF0);
    EXPECT_EQ(overridden.m_formId, 0x00000CF0u);
    EXPECT_EQ(overridden.m_type, kBPTD);
}

TEST_F(CorpusTest, MasterDependentRecordsTakeTheirFilesIndices)
{
    // Own records carry file-local index 1 (after their one master).
    EXPECT_TRUE(Has(0x02000CEA)) << "Blank - Master Dependent.esm, standard index 2";
    EXPECT_TRUE(Has(0x03000CE9)) << "Blank - Different Master Dependent.esm, standard index 3";
    EXPECT_TRUE(Has(0x06000CE9)) << "Blank - Master Dependent.esp, standard index 6";
    EXPECT_TRUE(Has(0x07000CE7)) << "Blank - Different Master Dependent.esp, standard index 7";
    // Overrides keep the master's index: Blank - Different.esm stands at 1.
    EXPECT_TRUE(Has(0x01000CEF));
    // Stored ids that were not converted would show up here.
    EXPECT_FALSE(Has(0x01000CEA));
    EXPECT_FALSE(Has(0x01000CE7));

    const Record& cell = m_collection->m_allRecords.at(0x00000CF9);
    EXPECT_EQ(cell.m_type, MakeFourCC("CELL"));
    EXPECT_EQ(cell.m_flags & Record::kCompressed, Record::kCompressed);
}

TEST_F(CorpusTest, AMasterThatIsAPluginResolvesToItsOwnIndex)
{
    // Blank - Plugin Dependent.esp (standard index 8) overrides 0xCEC of Blank.esp,
    // which stands at 4, and adds its own 0xCE7.
    EXPECT_TRUE(Has(0x04000CEC));
    EXPECT_TRUE(Has(0x08000CE7));
    // Blank - Different Plugin Dependent.esp (9) overrides 0xCEB of Blank -
    // Different.esp, which stands at 5, and adds nothing of its own.
    EXPECT_TRUE(Has(0x05000CEB));
    EXPECT_FALSE(Has(0x09000CEB));
    // Blank.esm, at 0, defines neither.
    EXPECT_FALSE(Has(0x00000CEC));
    EXPECT_FALSE(Has(0x00000CEB));
}

TEST_F(CorpusTest, TheLightFileTakesTheLightPrefix)
{
    for (uint32_t object = 0xCEC; object <= 0xCF1; ++object)
        EXPECT_TRUE(Has(0xFE000000 + object)) << std::hex << object;
}
} // namespace
