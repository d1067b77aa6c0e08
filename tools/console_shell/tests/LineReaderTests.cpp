/*
 * Reads whole strings through ReadLine and compares the lines with a table covering line ends, a
 * zero byte and cut lines.
 */
#include <console_shell/LineReader.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> ReadAll(const std::string& aText, size_t aMaxKept)
{
    std::istringstream stream(aText);
    std::vector<std::string> lines;
    std::string line;
    while (ConsoleShell::ReadLine(stream, line, aMaxKept))
        lines.push_back(line);
    // The call that returned false must also have cleared the line left by the one before.
    EXPECT_EQ(line, "");
    return lines;
}
} // namespace

TEST(LineReader, SplitsAtLineEndsAndCutsLongLines)
{
    struct Row
    {
        std::string text;
        size_t maxKept;
        std::vector<std::string> lines;
    };
    // In the "12345678\r\n" row the '\r' is the ninth byte, so it is skipped as excess rather than
    // dropped as part of the line end; the result is the same eight digits.
    const Row rows[] = {
        {"", 8, {}},
        {"one\ntwo\n", 8, {"one", "two"}},
        {"one\ntwo", 8, {"one", "two"}},
        {"\n\n", 8, {"", ""}},
        {"dos\r\nlines\r\n", 8, {"dos", "lines"}},
        {"a\rb\n\r", 8, {"a\rb", ""}},
        {std::string("nul\0byte\n", 9), 8, {std::string("nul\0byte", 8)}},
        {"12345678\n", 8, {"12345678"}},
        {"123456789\nnext\n", 8, {"12345678", "next"}},
        {"1234567\r\n", 8, {"1234567"}},
        {"12345678\r\n", 8, {"12345678"}},
        {std::string(100'000, 'x') + "\nnext", 8, {"xxxxxxxx", "next"}},
    };
    for (const Row& row : rows)
    {
        // The trace is shortened because one row holds over 100,000 bytes.
        SCOPED_TRACE(row.text.substr(0, 20));
        EXPECT_EQ(ReadAll(row.text, row.maxKept), row.lines);
    }
}
