/*
 * Checks the command-line parser through tables of argument lists, one for accepted input and one
 * for rejected input, and then the usage text. Accepted rows compare each parsed field and expect
 * an empty error; rejected rows expect no result and the exact message. The parser gets the
 * arguments without the program name.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
using SampleData::ParseCommandLine;

TEST(SampleDataCommandLine, AcceptsADirectoryWithAnOptionalScaleOrMasterSet)
{
    struct Case
    {
        std::vector<std::string_view> m_arguments;
        std::string m_directory;
        uint32_t m_scale;
        bool m_showHelp;
        // Defaulted so that rows without a master set can leave it out and still check that the
        // option stays unset.
        std::optional<uint32_t> m_masterSetPercent = std::nullopt;
    };
    // Unset options keep their defaults, a scale of 1 and no percentage. The rows also fix that
    // options may stand on either side of the directory, that a value may follow a space or an
    // equals sign, that "--" turns what follows into a directory name, and that help needs no
    // directory.
    const std::vector<Case> cases = {
        {{"out"}, "out", 1, false},
        {{"out", "--scale", "3"}, "out", 3, false},
        {{"--scale", "100", "some dir/data"}, "some dir/data", 100, false},
        {{"--scale=7", "out"}, "out", 7, false},
        {{"--", "-odd"}, "-odd", 1, false},
        {{"--", "--scale"}, "--scale", 1, false},
        {{"--help"}, "", 1, true},
        {{"out", "-h"}, "out", 1, true},
        {{"out", "--master-set", "100"}, "out", 1, false, 100},
        {{"--master-set=1", "out"}, "out", 1, false, 1},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.m_arguments.size() > 0 ? test.m_arguments[0] : "");
        std::string error;
        const auto commandLine = ParseCommandLine(test.m_arguments, error);
        // An assertion, not an expectation, because the lines below dereference the result. A
        // failure here ends the whole test, so later rows are not tried.
        ASSERT_TRUE(commandLine.has_value()) << error;
        EXPECT_EQ(commandLine->m_directory, std::filesystem::path(test.m_directory));
        EXPECT_EQ(commandLine->m_scale, test.m_scale);
        EXPECT_EQ(commandLine->m_showHelp, test.m_showHelp);
        EXPECT_EQ(commandLine->m_masterSetPercent, test.m_masterSetPercent);
        EXPECT_EQ(error, "");
    }
}

TEST(SampleDataCommandLine, RejectsUnusableArgumentsWithAReason)
{
    struct Case
    {
        std::vector<std::string_view> m_arguments;
        std::string m_error;
    };
    // The rows probe both sides of the range 1 to 100, trailing letters, an empty value and a
    // number too big for 32 bits. An empty directory name has a different message from a missing
    // one, and "--scaled" must not pass as "--scale".
    const std::vector<Case> cases = {
        {{}, "No directory given."},
        {{"--scale", "2"}, "No directory given."},
        {{""}, "The directory name is empty."},
        {{"a", "b"}, "Unexpected argument \"b\": only one directory can be written."},
        {{"out", "--scale"}, "--scale needs a number."},
        {{"out", "--scale", "0"}, "Invalid scale \"0\": expected a whole number from 1 to 100."},
        {{"out", "--scale", "101"}, "Invalid scale \"101\": expected a whole number from 1 to 100."},
        {{"out", "--scale", "-1"}, "Invalid scale \"-1\": expected a whole number from 1 to 100."},
        {{"out", "--scale", "3x"}, "Invalid scale \"3x\": expected a whole number from 1 to 100."},
        {{"out", "--scale="}, "Invalid scale \"\": expected a whole number from 1 to 100."},
        {{"out", "--scale", "99999999999"}, "Invalid scale \"99999999999\": expected a whole number from 1 to 100."},
        {{"out", "--scale", "2", "--scale", "3"}, "--scale is given more than once."},
        {{"--verbose", "out"}, "Unknown option \"--verbose\"."},
        {{"--scaled", "out"}, "Unknown option \"--scaled\"."},
        {{"out", "--master-set"}, "--master-set needs a number."},
        {{"out", "--master-set", "0"}, "Invalid master set size \"0\": expected a whole number from 1 to 100."},
        {{"out", "--master-set=101"}, "Invalid master set size \"101\": expected a whole number from 1 to 100."},
        {{"out", "--master-set", "5", "--master-set", "5"}, "--master-set is given more than once."},
        {{"out", "--master-set", "5", "--scale", "2"},
         "--scale and --master-set cannot be combined: the master set has its own shape."},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.m_error);
        // A fresh string for each row, so a message left by the previous one cannot satisfy the
        // check.
        std::string error;
        EXPECT_FALSE(ParseCommandLine(test.m_arguments, error).has_value());
        EXPECT_EQ(error, test.m_error);
    }
}

TEST(SampleDataCommandLine, UsageNamesTheCommandTheScaleAndTheMasterSet)
{
    const std::string_view usage = SampleData::GetUsage();
    EXPECT_TRUE(usage.starts_with(
        "Usage: make_sample_data DIR [--scale N]\n       make_sample_data DIR --master-set PERCENT\n"));
    // The spaces on both sides match only the option list, since the synopsis has a bracket or a
    // single space before the option.
    EXPECT_NE(usage.find("  --scale N  "), std::string_view::npos);
    EXPECT_NE(usage.find("  --master-set PERCENT  "), std::string_view::npos);
}
} // namespace
