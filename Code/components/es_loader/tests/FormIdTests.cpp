#include <es_loader/FormId.h>

#include <Kestrel/Testing/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FormId, LoadOrderPrefixOfStandardAndLightFiles)
{
    struct Case
    {
        bool isLight;
        uint16_t index;
        uint32_t prefix;
    };
    const Case cases[] = {
        {false, 0, 0x00000000}, {false, 1, 0x01000000}, {false, 0xFD, 0xFD000000},
        {true, 0, 0xFE000000},  {true, 2, 0xFE002000},  {true, 0xFFF, 0xFEFFF000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadOrderPrefix(c.isLight, c.index), c.prefix) << (c.isLight ? "light " : "standard ") << c.index;
}

TEST(FormId, PrefixOfEachMasterIndex)
{
    // A standard file at index 3 whose two masters stand at standard indices 0 and 1.
    const FormIdPrefixMap standard{{0, 0x00000000}, {1, 0x01000000}, {2, 0x03000000}};
    // A light file at light index 2 with one master at standard index 0.
    const FormIdPrefixMap light{{0, 0x00000000}, {1, 0xFE000000 + (2 << 12)}};
    struct Case
    {
        const FormIdPrefixMap* map;
        uint32_t formId;
        uint32_t prefix;
    };
    const Case cases[] = {
        {&standard, 0x00012E46, 0x00000000}, {&standard, 0x01000801, 0x01000000}, {&standard, 0x02000D62, 0x03000000},
        {&light, 0x01000801, 0xFE002000},    {&light, 0x00012E46, 0x00000000},
    };

    Kestrel::Testing::LogCapture capture;
    for (const Case& c : cases)
        EXPECT_EQ(GetFormIdPrefix(c.formId, *c.map), c.prefix) << std::hex << c.formId;
    EXPECT_THAT(capture.Lines(), IsEmpty());
}

TEST(FormId, AnIndexPastTheMasterListWarnsInUpperCaseHexAndNamesTheFileItself)
{
    // Two masters, then the file itself at standard index 7.
    const FormIdPrefixMap masters{{0, 0x00000000}, {1, 0x01000000}, {2, 0x07000000}};

    Kestrel::Testing::LogCapture capture;
    EXPECT_EQ(GetFormIdPrefix(0x05000D62, masters), 0x07000000u);
    EXPECT_EQ(GetFormIdPrefix(0x1F000001, masters), 0x07000000u);
    // Before the file's header there is no file to name.
    EXPECT_EQ(GetFormIdPrefix(0x00000014, FormIdPrefixMap{}), 0u);

    using Kestrel::Testing::LogLine;
    EXPECT_THAT(capture.Lines(), ElementsAre(LogLine{spdlog::level::warn, "Form id prefix not found: 5"},
                                             LogLine{spdlog::level::warn, "Form id prefix not found: 1F"},
                                             LogLine{spdlog::level::warn, "Form id prefix not found: 0"}));
}

TEST(FormId, ConversionKeepsTwelveObjectBitsUnderALightFilesPrefix)
{
    // A light file at light index 2 whose one master is the standard file at index 4.
    const FormIdPrefixMap light{{0, 0x04000000}, {1, 0xFE002000}};
    struct Case
    {
        uint32_t stored;
        uint32_t loadOrder;
    };
    const Case cases[] = {
        {0x00123456, 0x04123456},
        {0x01000ABC, 0xFE002ABC},
        // Bits above the 12 of a light file's object index are the game's to drop.
        {0x01001ABC, 0xFE002ABC},
        {0x01FFFFFF, 0xFE002FFF},
        // Past the master list: the file's own, with its 12 bits.
        {0x09003001, 0xFE002001},
    };
    Kestrel::Testing::LogCapture capture;
    for (const Case& c : cases)
        EXPECT_EQ(ToLoadOrderFormId(c.stored, light), c.loadOrder) << std::hex << c.stored;
    EXPECT_EQ(capture.Lines().size(), 1u);
}
