/*
 * Checks how StringTokenizer cuts a text into tokens and counts them. A table drives the first
 * test: each row is counted, drained through HasMore and GetNext, then asked for one token too
 * many. The other two tests cover what that loop cannot show: the count does not shrink as tokens
 * are taken, and a destination that already holds text is overwritten, not appended to.
 */
#include <console/StringTokenizer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Console
{
namespace
{
using namespace std::string_literals;

struct TokenCase
{
    std::string text;
    // Null selects the tokenizer's own set, which the rows expect to hold space, \t, \n, \v, \f
    // and \r; an empty string splits nowhere.
    const char* delimiters;
    std::vector<std::string> tokens;
};

TEST(StringTokenizer, SplitsOnRunsOfDelimiters)
{
    const std::vector<TokenCase> cases = {
        {"A Quick brown fox jumps over the fence",
         nullptr,
         {"A", "Quick", "brown", "fox", "jumps", "over", "the", "fence"}},
        {"A_Quick  brown fox_jumps over  the fence",
         nullptr,
         {"A_Quick", "brown", "fox_jumps", "over", "the", "fence"}},
        {"A Quick brown\nfox jumps\rover the fence",
         nullptr,
         {"A", "Quick", "brown", "fox", "jumps", "over", "the", "fence"}},
        {"a\fb\nc\rd\te\vf g", nullptr, {"a", "b", "c", "d", "e", "f", "g"}},
        {"  a b  ", nullptr, {"a", "b"}},
        {"x", nullptr, {"x"}},
        {"", nullptr, {}},
        {"    ", nullptr, {}},
        {" \t\r\n", nullptr, {}},
        // A zero byte is an ordinary character.
        {"a\0b c"s, nullptr, {"a\0b"s, "c"}},
        {" a b ", "", {" a b "}},
        {"", "", {}},
        {"a,b;;c,", ",;", {"a", "b", "c"}},
        {"a b,c", ",", {"a b", "c"}},
    };

    for (const TokenCase& row : cases)
    {
        SCOPED_TRACE("text \"" + row.text + "\"");
        StringTokenizer tokenizer(row.text, row.delimiters);
        EXPECT_EQ(tokenizer.CountTokens(), row.tokens.size());

        std::vector<std::string> tokens;
        while (tokenizer.HasMore())
        {
            tokens.emplace_back();
            tokenizer.GetNext(tokens.back());
        }
        EXPECT_EQ(tokens, row.tokens);

        // A drained tokenizer must leave the destination alone; for rows without tokens this is
        // the first GetNext call.
        std::string untouched = "untouched";
        tokenizer.GetNext(untouched);
        EXPECT_EQ(untouched, "untouched");
        EXPECT_FALSE(tokenizer.HasMore());
    }
}

TEST(StringTokenizer, CountCoversTheWholeTextAfterTokensAreTaken)
{
    StringTokenizer tokenizer("one two three");
    std::string token;
    tokenizer.GetNext(token);
    tokenizer.GetNext(token);
    EXPECT_EQ(token, "two");
    EXPECT_EQ(tokenizer.CountTokens(), 3u);

    tokenizer.GetNext(token);
    EXPECT_EQ(token, "three");
    EXPECT_FALSE(tokenizer.HasMore());
    EXPECT_EQ(tokenizer.CountTokens(), 3u);
}

TEST(StringTokenizer, GetNextReplacesTheWholeDestination)
{
    StringTokenizer tokenizer("ab");
    // Longer than the token, so leftovers would show if only the first two characters were
    // replaced.
    std::string token = "a much longer previous content";
    tokenizer.GetNext(token);
    EXPECT_EQ(token, "ab");
}
} // namespace
} // namespace Console
