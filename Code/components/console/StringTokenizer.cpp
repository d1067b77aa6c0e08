/*
 * Cuts a text into runs of non-delimiter bytes by keeping the bounds of the upcoming token one
 * step ahead of the caller; CountTokens scans from the start on its own and leaves those bounds
 * alone.
 */
#include <console/StringTokenizer.h>

#include <limits>
#include <utility>

namespace Console
{
namespace
{
constexpr int32_t kNotCounted = -1;
} // namespace

// m_delimiters and m_text must stay declared before the bounds, whose initializers search them. A
// text without tokens leaves both bounds at npos, so HasMore is false.
StringTokenizer::StringTokenizer(std::string aText, const char* aDelimiters)
    : m_delimiters(aDelimiters ? aDelimiters : kDefaultDelimiters)
    , m_text(std::move(aText))
    , m_tokenCount(kNotCounted)
    , m_tokenStart(m_text.find_first_not_of(m_delimiters))
    , m_tokenEnd(m_text.find_first_of(m_delimiters, m_tokenStart))
{
}

size_t StringTokenizer::CountTokens()
{
    if (m_tokenCount >= 0)
        return static_cast<size_t>(m_tokenCount);

    int32_t count = 0;
    size_t position = 0;
    while (count < std::numeric_limits<int32_t>::max())
    {
        const size_t start = m_text.find_first_not_of(m_delimiters, position);
        if (start == std::string::npos)
            break;
        ++count;
        position = m_text.find_first_of(m_delimiters, start + 1);
        if (position == std::string::npos)
            break;
    }

    m_tokenCount = count;
    return static_cast<size_t>(count);
}

void StringTokenizer::GetNext(std::string& aToken)
{
    if (m_tokenStart == std::string::npos)
        return;

    // substr with npos as the length runs to the end of the text.
    std::string token = m_text.substr(m_tokenStart, m_tokenEnd - m_tokenStart);
    // With "a b" the bounds go from 0 and 1 to 2 and npos, then both to npos.
    m_tokenStart = m_text.find_first_not_of(m_delimiters, m_tokenEnd);
    m_tokenEnd = m_text.find_first_of(m_delimiters, m_tokenStart);
    aToken = std::move(token);
}
} // namespace Console
