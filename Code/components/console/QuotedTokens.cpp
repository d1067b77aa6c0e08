/*
 * Walks the text once, from token start to token start, and copies each token out; the first
 * unclosed or misplaced quote ends the walk with an error and no tokens.
 */
#include <console/QuotedTokens.h>

#include <console/StringTokenizer.h>

namespace Console
{
namespace
{
constexpr char kQuote = '"';
constexpr std::string_view kDelimiters = kDefaultDelimiters;
} // namespace

QuotedTokens SplitQuotedTokens(std::string_view aText)
{
    QuotedTokens result;
    size_t start = aText.find_first_not_of(kDelimiters);
    while (start != std::string_view::npos)
    {
        size_t next = 0;
        if (aText[start] == kQuote)
        {
            const size_t close = aText.find(kQuote, start + 1);
            if (close == std::string_view::npos)
                return {{}, "Failed to parse line: a double quote is not closed"};
            next = close + 1;
            if (next < aText.size() && kDelimiters.find(aText[next]) == std::string_view::npos)
                return {{}, "Failed to parse line: a closing double quote must end its argument"};
            // For name "Ada Lovelace" start is 5 and close is 18, so the 12 characters from 6 on
            // are taken.
            result.tokens.emplace_back(aText.substr(start + 1, close - start - 1));
        }
        else
        {
            next = aText.find_first_of(kDelimiters, start);
            // For a last word next is npos: substr clamps the length, and the search below then
            // ends the loop.
            result.tokens.emplace_back(aText.substr(start, next - start));
        }
        start = aText.find_first_not_of(kDelimiters, next);
    }
    return result;
}
} // namespace Console
