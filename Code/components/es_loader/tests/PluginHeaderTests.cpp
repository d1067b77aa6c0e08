// A plugin's header as the loader reads it before the rest of the file: from the bytes
// the file reader brought in, or from a peek at the start of the file.
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/HeaderRecords.h>
#include <es_loader/PluginHeader.h>

#include <Kestrel/Testing/LogCapture.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace PluginFiles;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace
{
// A TES4 record declaring aUnits, naming aMasters, with aFlags; aBefore writes chunks
// in front of the master list.
Kestrel::Buffer HeaderFile(uint32_t aUnits, const std::vector<std::string>& aMasters, uint32_t aFlags,
                           const std::function<void(PluginWriter&)>& aBefore = {})
{
    PluginWriter file;
    file.Record(
        "TES4", 0,
        [&] {
            file.Chunk("HEDR", Cat({F32(1.7f), U32(aUnits), U32(0x800)}));
            // The extra chunks go between HEDR and the first MAST, so they push the master list
            // further into the record without changing the declared count.
            if (aBefore)
                aBefore(file);
            for (const std::string& master : aMasters)
            {
                file.Chunk("MAST", Z(master));
                file.Chunk("DATA", U64(0));
            }
        },
        aFlags);
    Static(file, 0x00000801);
    return file.Finish();
}

std::vector<std::string> Names(const PluginHeader& aHeader)
{
    return std::vector<std::string>(aHeader.m_masters.begin(), aHeader.m_masters.end());
}
} // namespace

TEST(PluginHeader, ReadFromTheFilesBytesAndFromAPeek)
{
    struct Case
    {
        const char* name;
        Kestrel::Buffer bytes;
        bool isLight;
        uint64_t units;
        std::vector<std::string> masters;
        // It begins with a TES4 record header.
        bool isPlugin = true;
    };
    Kestrel::Buffer cutOff = HeaderFile(5, {"Base.esm"}, TES4::kLightFlag);
    // Ten bytes after the record header cannot hold even HEDR's twelve bytes of values, so neither
    // the count nor a master can be read. The flags lie in the record header, which is still
    // whole, so the light flag is expected.
    cutOff.Resize(kRecordHeaderSize + 10);
    Kestrel::Buffer notFirst;
    {
        PluginWriter file;
        // The TES4 record with its master is present but comes second. Only a TES4 at the very
        // start counts, so the case expects no units and no masters.
        Static(file, 0x00000801);
        Header(file, {"Base.esm"});
        notFirst = file.Finish();
    }
    const std::vector<std::string> many = {"A.esm", "B.esm", "C.esp", "D.esl"};
    // Not const, because the expected count of the second case depends on the size of its finished
    // file and is set after the table.
    Case cases[] = {
        {"masters, a count and the light flag", HeaderFile(2, many, TES4::kLightFlag), true, 2, many},
        {"a count larger than the file can hold", HeaderFile(0xFFFFFFFF, {}, 0), false, 0, {}},
        {"a compressed header", HeaderFile(2, {"Base.esm"}, Record::kCompressed), false, 2, {"Base.esm"}},
        {"a header cut off by the file's end: its flag only", std::move(cutOff), true, 0, {}},
        {"a file whose first record is no header", std::move(notFirst), false, 0, {}, false},
        {"an empty file", Kestrel::Buffer(), false, 0, {}, false},
        // The peek reads the start of the file first, then the header whole.
        {"a header longer than the first read",
         HeaderFile(3, {"Late.esm"}, 0, [](PluginWriter& aFile) { aFile.Chunk("ONAM", Fill(100000)); }),
         false,
         3,
         {"Late.esm"}},
    };
    // Declared counts are bounded by a header's bytes per unit.
    cases[1].units = cases[1].bytes.GetSize() / kRecordHeaderSize;

    Kestrel::Testing::TempDirectory directory;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Made anew for each case and before both reads, so the check at the end of the loop
        // covers Read and Peek together.
        Kestrel::Testing::LogCapture capture;
        const PluginHeader read = PluginHeader::Read(test.bytes, test.bytes.GetSize());
        EXPECT_EQ(read.m_isPlugin, test.isPlugin);
        EXPECT_EQ(read.m_isLight, test.isLight);
        EXPECT_EQ(read.m_declaredUnits, test.units);
        EXPECT_THAT(Names(read), ElementsAreArray(test.masters));

        const auto path = directory.Path() / "Test.esp";
        WriteBytes(path, test.bytes);
        PluginHeader peeked;
        // Success only means that the file could be read: the empty file and the one without a
        // leading TES4 pass here too, and m_isPlugin tells them apart from plugins.
        ASSERT_TRUE(PluginHeader::Peek(path.c_str(), peeked));
        EXPECT_EQ(peeked.m_isPlugin, test.isPlugin);
        EXPECT_EQ(peeked.m_isLight, test.isLight);
        EXPECT_EQ(peeked.m_declaredUnits, test.units);
        EXPECT_THAT(Names(peeked), ElementsAreArray(test.masters));
        EXPECT_THAT(capture.Lines(), IsEmpty());
    }
}

TEST(PluginHeader, APeekAtWhatIsNoRegularFileFails)
{
    Kestrel::Testing::TempDirectory directory;
    // The folder carries a plugin's extension, so its name gives no reason to refuse it; what
    // fails the peek is that it is a folder. Missing.esp is not created at all.
    std::filesystem::create_directory(directory.Path() / "Folder.esp");
    for (const char* name : {"Missing.esp", "Folder.esp"})
    {
        SCOPED_TRACE(name);
        PluginHeader header;
        // Set beforehand, so the check below shows that a failed peek resets the header it was
        // given rather than leaving old values in it.
        header.m_isLight = true;
        EXPECT_FALSE(PluginHeader::Peek((directory.Path() / name).c_str(), header));
        EXPECT_FALSE(header.m_isLight);
        EXPECT_THAT(header.m_masters, IsEmpty());
    }
}

TEST(PluginHeader, ABrokenCompressedHeaderGivesItsFlagAndLogsNothing)
{
    PluginWriter file;
    // Declares 1,000 inflated bytes, holds a stream that is no zlib stream.
    file.StoredRecord(Format::MakeFourCC("TES4"), 0, Cat({U32(1000), Fill(40)}),
                      Record::kCompressed | TES4::kLightFlag);
    const Kestrel::Buffer bytes = file.Finish();

    Kestrel::Testing::LogCapture capture;
    const PluginHeader header = PluginHeader::Read(bytes, bytes.GetSize());
    // The flags stand outside the compressed bytes, so the light flag is readable even though the
    // stream is not. The count and the masters would come from inside it, hence 0 and none.
    EXPECT_TRUE(header.m_isLight);
    EXPECT_THAT(header.m_masters, IsEmpty());
    EXPECT_EQ(header.m_declaredUnits, 0u);
    EXPECT_THAT(capture.Lines(), IsEmpty());
}
