#pragma once

// Splits a text into tokens: every maximal run of non-delimiter bytes is one token
// (no quoting, no escapes). A tokenizer walks forward once and cannot be rewound;
// build one per line. Owned by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Console
{
// Blank, form feed, line feed, carriage return, horizontal and vertical tab.
inline constexpr const char* kDefaultDelimiters = " \f\n\r\t\v";

class StringTokenizer
{
public:
    // A null aDelimiters means kDefaultDelimiters; an empty string means no delimiter at all.
    explicit StringTokenizer(std::string aText, const char* aDelimiters = nullptr);

    // Tokens in the whole text, however many GetNext has taken; computed once. Counting
    // stops at INT32_MAX, far beyond any console line.
    size_t CountTokens();
    bool HasMore() const noexcept { return m_tokenStart != m_tokenEnd; }
    // Moves the next token into aToken; leaves aToken untouched when none remains.
    void GetNext(std::string& aToken);

private:
    std::string m_delimiters;
    std::string m_text;
    int32_t m_tokenCount;
    size_t m_tokenStart;
    size_t m_tokenEnd;
};
} // namespace Console
