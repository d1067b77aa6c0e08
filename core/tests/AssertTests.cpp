/*
 * Runs Assert with conditions that hold and conditions that fail, and compares the lines that a
 * LogCapture on the default logger collected meanwhile. The last test starts a separate program
 * under strace instead, because a tracer attaches to a whole process, and judges it by its exit
 * status and output.
 */
#include <Kestrel/Assert.h>
#include <Kestrel/Testing/LogCapture.h>
#include <Kestrel/Testing/ProgramRun.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
    // The argument has a side effect, so a count of 0 shows that message arguments are not
    // evaluated while the condition holds.
    Assert(1 + 1 == 2, "never {}", CountFormatting());
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(s_formatted, 0);
}

TEST(Assert, FailingConditionLogsOneCriticalLineAndContinues)
{
    Kestrel::Testing::LogCapture capture;
    int* missing = nullptr;
    bool continued = false;
    // A null pointer serves as the condition, and its source text is what the line shows in
    // brackets.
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
    // The second argument has braces of its own, which would be taken for a placeholder if the
    // finished text were formatted again.
    Assert(false, "value {} and {}", 42, "{braces}");
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Assertion failed (false): value 42 and {braces}"});
}

TEST(Assert, NoDebuggerUnderTheTestRunner)
{
    EXPECT_FALSE(Kestrel::IsDebuggerAttached());
}

// Any tracer counts as a debugger; one that only watches passes the breakpoint's trap on,
// and the program must still carry on.
TEST(Assert, FailedAssertionUnderATracerReturns)
{
#if defined(_WIN32)
    GTEST_SKIP() << "needs strace";
#else
    if (std::system("strace -V > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";

    const Kestrel::Testing::TempDirectory scratch;
    const Kestrel::Testing::ProgramRun run = Kestrel::Testing::RunCommand(
        std::string("strace -f -o /dev/null ") + KESTREL_FAILING_ASSERT_PROGRAM, scratch.Path());

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Assertion failed (false): traced"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("continued\n")) << run.out;
#endif
}
} // namespace
