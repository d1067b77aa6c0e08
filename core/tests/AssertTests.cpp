#include <Kestrel/Assert.h>
#include <Kestrel/Testing/LogCapture.h>

#include <gtest/gtest.h>

namespace
{
int s_formatted = 0;

int CountFormatting()
{
    return ++s_formatted;
}

TEST(Assert, HoldingConditionWritesNothingAndFormatsNothing)
{
    Kestrel::Testing::LogCapture capture;
    Assert(1 + 1 == 2, "never {}", CountFormatting());
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(s_formatted, 0);
}

TEST(Assert, FailingConditionLogsOneCriticalLineAndContinues)
{
    Kestrel::Testing::LogCapture capture;
    int* missing = nullptr;
    bool continued = false;
    Assert(missing, "Output logger not found");
    continued = true;

    EXPECT_TRUE(continued);
    const std::vector<Kestrel::Testing::LogLine> expected{
        {spdlog::level::critical, "Assertion failed (missing): Output logger not found"}};
    EXPECT_EQ(capture.Lines(), expected);
}

TEST(Assert, MessageIsFormattedBeforeSubstitution)
{
    Kestrel::Testing::LogCapture capture;
    Assert(false, "value {} and {}", 42, "{braces}");
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Assertion failed (false): value 42 and {braces}"});
}

TEST(Assert, NoDebuggerUnderTheTestRunner)
{
    EXPECT_FALSE(Kestrel::IsDebuggerAttached());
}
} // namespace
