/*
 * Stands between spdlog's default logger and its sinks during a load, and sums up the lines that
 * pass. LoadLog swaps in one InterludeSink, which gives each line to LogTally and then to the
 * former sinks. LogTally masks the changing parts of a line with LogKindText and counts lines by
 * level and masked text. Add masks without the load order's names, so Kinds masks the stored first
 * lines again with the names it is given and merges the kinds that have become equal.
 */
#include <plugin_dump/LoadLog.h>

#include <plugin_dump/Progress.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>

namespace PluginDump
{
namespace
{
constexpr std::string_view kWordBreaks = " ,;:()[]'\"";
constexpr std::string_view kPluginEndings[] = {".esm", ".esp", ".esl"};
constexpr char kNumberMark = '#';
constexpr char kNameMark = '*';

bool IsDigit(char aChar) noexcept
{
    return aChar >= '0' && aChar <= '9';
}

bool IsUpperHexDigit(char aChar) noexcept
{
    return IsDigit(aChar) || (aChar >= 'A' && aChar <= 'F');
}

char Lower(char aChar) noexcept
{
    return (aChar >= 'A' && aChar <= 'Z') ? char(aChar - 'A' + 'a') : aChar;
}

bool EndsAsPluginName(std::string_view aWord) noexcept
{
    return std::any_of(std::begin(kPluginEndings), std::end(kPluginEndings), [&](std::string_view aEnding) {
        return aWord.size() > aEnding.size() &&
               std::equal(aEnding.begin(), aEnding.end(), aWord.end() - aEnding.size(),
                          [](char aLeft, char aRight) { return aLeft == Lower(aRight); });
    });
}

// The digit test comes first, so "Mod2.esp" gives "#", not "*". "FE" counts as a number, as
// "ADDED" does, while a lone "A" stays a word. An empty word, as between two breaks, stays empty.
std::string MaskWord(std::string_view aWord)
{
    const bool hasDigit = std::any_of(aWord.begin(), aWord.end(), IsDigit);
    const bool isHex = aWord.size() >= 2 && std::all_of(aWord.begin(), aWord.end(), IsUpperHexDigit);
    if (hasDigit || isHex)
        return std::string(1, kNumberMark);
    if (EndsAsPluginName(aWord))
        return std::string(1, kNameMark);
    return std::string(aWord);
}

// Passes every line on to the logger's own sinks, out of the progress line's way, and
// counts it.
class InterludeSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    InterludeSink(std::vector<spdlog::sink_ptr> aSinks, ProgressMeter* aProgress, LogTally& aTally)
        : m_sinks(std::move(aSinks))
        , m_progress(aProgress)
        , m_tally(aTally)
    {
    }

protected:
    void sink_it_(const spdlog::details::log_msg& aMessage) override
    {
        // Counted before the sinks' levels are asked, so a line that none of them shows is in the
        // tally too.
        m_tally.Add(aMessage.level, std::string_view(aMessage.payload.data(), aMessage.payload.size()));
        if (m_progress)
            m_progress->Clear();
        for (const spdlog::sink_ptr& sink : m_sinks)
        {
            // The logger asks only this sink's level, so the levels of the sinks behind it have to
            // be asked here.
            if (sink->should_log(aMessage.level))
                sink->log(aMessage);
        }
        if (m_progress)
            m_progress->Redraw();
    }

    void flush_() override
    {
        for (const spdlog::sink_ptr& sink : m_sinks)
            sink->flush();
    }

private:
    std::vector<spdlog::sink_ptr> m_sinks;
    ProgressMeter* m_progress;
    LogTally& m_tally;
};
} // namespace

// Listed names are masked before the words, as the word pass cuts a name with a space in two:
// Loaded "My Mod.esp", 12 records gives Loaded "*", # records when the name is listed, and Loaded
// "My *", # records when it is not.
std::string LogKindText(std::string_view aText, const std::vector<std::string_view>& aNames)
{
    // The longest name first, so that "A.esm" does not cut into "AA.esm".
    std::vector<std::string_view> names;
    for (const std::string_view name : aNames)
    {
        if (!name.empty())
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(),
              [](std::string_view aLeft, std::string_view aRight) { return aLeft.size() > aRight.size(); });
    std::string text(aText);
    for (const std::string_view name : names)
    {
        for (size_t found = text.find(name); found != std::string::npos; found = text.find(name, found + 1))
            text.replace(found, name.size(), 1, kNameMark);
    }

    std::string kind;
    kind.reserve(text.size());
    size_t position = 0;
    while (position < text.size())
    {
        const size_t wordEnd = std::min(text.find_first_of(kWordBreaks, position), text.size());
        kind += MaskWord(std::string_view(text).substr(position, wordEnd - position));
        if (wordEnd < text.size())
            kind += text[wordEnd];
        position = wordEnd + 1;
    }
    return kind;
}

void LogTally::Add(spdlog::level::level_enum aLevel, std::string_view aText)
{
    ++m_lines;
    const auto [found, added] = m_index.try_emplace({aLevel, LogKindText(aText, {})}, m_kinds.size());
    if (!added)
    {
        ++m_kinds[found->second].m_lines;
        return;
    }
    if (m_kinds.size() < kMaxKinds)
    {
        m_kinds.push_back({aLevel, std::string(aText), 1});
        return;
    }
    // The key goes out again: its index is past the end of m_kinds, and m_index would otherwise
    // grow with every new kind.
    m_index.erase(found);
    if (m_others.m_lines++ == 0)
        m_others = {aLevel, std::string(aText), 1};
}

std::vector<LogKind> LogTally::Kinds(const std::vector<std::string_view>& aNames) const
{
    std::vector<LogKind> kinds;
    std::map<std::pair<spdlog::level::level_enum, std::string>, size_t> merged;
    const auto add = [&](const LogKind& aKind) {
        const auto [found, added] =
            merged.try_emplace({aKind.m_level, LogKindText(aKind.m_first, aNames)}, kinds.size());
        if (added)
            kinds.push_back(aKind);
        else
            kinds[found->second].m_lines += aKind.m_lines;
    };
    for (const LogKind& kind : m_kinds)
        add(kind);
    if (m_others.m_lines > 0)
        add(m_others);
    return kinds;
}

LoadLog::LoadLog(ProgressMeter* aProgress) : m_logger(spdlog::default_logger())
{
    // Without a default logger nothing is swapped or counted, and the destructor has nothing to
    // give back.
    if (!m_logger)
        return;
    m_ownSinks = m_logger->sinks();
    m_logger->sinks() = {std::make_shared<InterludeSink>(m_ownSinks, aProgress, m_tally)};
}

LoadLog::~LoadLog()
{
    // InterludeSink refers to m_tally, so it leaves the logger here, before the members are
    // destroyed.
    if (m_logger)
        m_logger->sinks() = m_ownSinks;
}
} // namespace PluginDump
