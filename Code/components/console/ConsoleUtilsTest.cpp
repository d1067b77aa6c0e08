// command_probe: the text checks that vet console input.
#include <console/ConsoleUtils.h>

#include <gtest/gtest.h>

#include <string>

namespace Console
{
namespace
{
TEST(ConsoleUtils, TestUTF8)
{
    const std::string text = "A Quick brown fox jumps over the fence";
    EXPECT_TRUE(CheckIsValidUTF8(text));

    // E2 announces two continuation bytes, but 28 is '(' and lacks the 10xxxxxx form, so the check
    // fails at the second byte.
    const std::string brokenSequence = "\xE2\x28\xA1";
    EXPECT_FALSE(CheckIsValidUTF8(brokenSequence));
}

TEST(ConsoleUtils, TestNumeric)
{
    EXPECT_TRUE(IsNumber("10"));
    EXPECT_TRUE(IsNumber("10.00"));
    // From here on the leading 't' already decides; the later digits, comma and spaces are not
    // reached.
    EXPECT_FALSE(IsNumber("ten"));
    EXPECT_FALSE(IsNumber("ten100"));
    EXPECT_FALSE(IsNumber("ten10,0"));
    EXPECT_FALSE(IsNumber("ten10.0"));
    EXPECT_FALSE(IsNumber("ten 10.0 10"));
}
} // namespace
} // namespace Console
