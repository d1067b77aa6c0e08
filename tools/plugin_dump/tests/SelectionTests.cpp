/*
 * Checks the parts that turn command line text into a record filter: parsing form ids, converting
 * type codes to and from numbers, and deciding whether a record is included. The functions are
 * called directly, with no plugin files involved.
 */
#include <plugin_dump/Selection.h>

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using PluginDump::ParseFormId;
using PluginDump::ParseTypeCode;
using PluginDump::Selection;
using PluginDump::TypeCodeText;

namespace
{
struct FormIdCase
{
    std::string_view text;
    // Empty means the text must be refused, which keeps a refusal apart from the valid id 0.
    std::optional<uint32_t> formId;
};
} // namespace

TEST(Selection, ParsesFormIdsInHexadecimalAndDecimal)
{
    // The whole text must be digits after an optional 0x, so signs, spaces and suffixes are
    // refused. A value past 0xFFFFFFFF is refused too, not wrapped: 0x100000000 must not turn into
    // 0.
    const FormIdCase cases[] = {
        {"0x13480", 0x13480},
        {"0X13480", 0x13480},
        {"0x00013480", 0x13480},
        {"0xfe000cec", 0xFE000CEC},
        {"78976", 78976},
        {"0", 0},
        {"0x0", 0},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"4294967295", 0xFFFFFFFF},
        {"0x100000000", std::nullopt}, // more than 32 bits
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"x13480", std::nullopt},
        {"13480h", std::nullopt},
        {"0x1G", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"0x-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5", std::nullopt},
    };
    // The quotes make leading and trailing spaces visible in a failure message.
    for (const FormIdCase& test : cases)
        EXPECT_EQ(ParseFormId(test.text), test.formId) << "'" << test.text << "'";
}

TEST(Selection, TypeCodesAreFourCharactersInFileOrder)
{
    EXPECT_EQ(ParseTypeCode("NPC_"), RecordType::kNPC);
    EXPECT_EQ(ParseTypeCode("WRLD"), RecordType::kWRLD);
    // The first character is the lowest byte: B is 0x42, P 0x50, T 0x54 and D 0x44.
    EXPECT_EQ(ParseTypeCode("BPTD"), 0x44545042u);
    EXPECT_EQ(ParseTypeCode("NPC"), std::nullopt);
    EXPECT_EQ(ParseTypeCode("NPC__"), std::nullopt);
    EXPECT_EQ(ParseTypeCode(""), std::nullopt);

    EXPECT_EQ(TypeCodeText(RecordType::kNPC), "NPC_");
    EXPECT_EQ(TypeCodeText(0x44545042u), "BPTD");
    // Zero bytes are kept and the result always has four characters, hence the explicit length.
    EXPECT_EQ(TypeCodeText(0x00FF0041u), std::string("A\0\xFF\0", 4));
}

TEST(Selection, EmptyListsSelectEverythingAndListsNarrowByBoth)
{
    const Selection everything;
    EXPECT_TRUE(everything.Includes(RecordType::kNPC, 0x13480));
    // With both lists empty, even id 0 is included.
    EXPECT_TRUE(everything.Includes(0x44545042u, 0));

    const Selection npcs{{RecordType::kNPC, RecordType::kCONT}, {}};
    EXPECT_TRUE(npcs.Includes(RecordType::kNPC, 0x13480));
    EXPECT_TRUE(npcs.Includes(RecordType::kCONT, 0x9AF19));
    EXPECT_FALSE(npcs.Includes(RecordType::kWRLD, 0x3C));

    // A record must match both lists: the first refusal below has a listed type but an unlisted
    // id, the second the reverse.
    const Selection both{{RecordType::kNPC}, {0x13480, 0x2002B6C}};
    EXPECT_TRUE(both.Includes(RecordType::kNPC, 0x2002B6C));
    EXPECT_FALSE(both.Includes(RecordType::kNPC, 0x13481));
    EXPECT_FALSE(both.Includes(RecordType::kCONT, 0x13480));
}
