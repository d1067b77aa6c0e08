#pragma once

// How the registry splits a command line that holds a double quote: as the tokenizer does,
// at runs of its delimiters, except that a token beginning with '"' runs to the next '"'
// and may hold delimiters; the quotes are not part of it, and "" is an empty token. A '"'
// inside a word is an ordinary character. There are no escapes. Stateless; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace Console
{
struct QuotedTokens
{
    std::vector<std::string> tokens;
    // Null on success, else the registry's message for the line (a static text).
    const char* error = nullptr;
};

QuotedTokens SplitQuotedTokens(std::string_view aText);
} // namespace Console
