// command_probe: the tokenizer that splits command lines.
#include <console/StringTokenizer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Console
{
namespace
{
constexpr const char* kSpaced = "A Quick brown fox jumps over the fence";
// Double spaces must not yield empty tokens, and '_' is no delimiter: A_Quick, brown, fox_jumps,
// over, the, fence make 6.
constexpr const char* kDoubleSpaced = "A_Quick  brown fox_jumps over  the fence";
constexpr const char* kLineBreaks = "A Quick brown\nfox jumps\rover the fence";

TEST(StringTokenizer, Count)
{
    StringTokenizer spaced(kSpaced);
    EXPECT_EQ(spaced.CountTokens(), 8u);

    StringTokenizer doubleSpaced(kDoubleSpaced);
    EXPECT_EQ(doubleSpaced.CountTokens(), 6u);

    StringTokenizer lineBreaks(kLineBreaks);
    EXPECT_EQ(lineBreaks.CountTokens(), 8u);
}

// Walks the text with HasMore and GetNext instead of counting it. The loop ends only once GetNext
// has moved past the last token, so a size equal to the CountTokens result shows that both ways
// agree.
size_t CollectTokens(const char* aText)
{
    StringTokenizer tokenizer(aText);
    std::vector<std::string> tokens;
    while (tokenizer.HasMore())
    {
        tokens.emplace_back();
        tokenizer.GetNext(tokens.back());
    }
    return tokens.size();
}

TEST(StringTokenizer, Tokinize)
{
    EXPECT_EQ(CollectTokens(kSpaced), 8u);
    EXPECT_EQ(CollectTokens(kDoubleSpaced), 6u);
    EXPECT_EQ(CollectTokens(kLineBreaks), 8u);
}
} // namespace
} // namespace Console
