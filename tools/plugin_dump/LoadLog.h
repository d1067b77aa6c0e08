#pragma once

// The loader's log lines during a load, as plugin_dump takes them. While a LoadLog
// lives, each line of spdlog's default logger still goes to that logger's own sinks,
// the progress line (if one is drawn) blanked before it and drawn again after, and is
// counted by its kind for the summary. Two lines are of one kind when they have the
// same level and the same text but for their numbers and the names of files: a word
// holding a digit or made of upper-case hexadecimal digits, a name the load order
// lists, a word ending in .esm, .esp or .esl. One thread: the loader logs on the
// loading thread alone.

#include <spdlog/logger.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PluginDump
{
class ProgressMeter;

struct LogKind
{
    spdlog::level::level_enum m_level = spdlog::level::info;
    // The first line of the kind, as logged.
    std::string m_first;
    uint64_t m_lines = 0;
};

class LogTally
{
public:
    // Kinds told apart as the lines come; the lines past them are counted as one more.
    static constexpr size_t kMaxKinds = 1024;

    void Add(spdlog::level::level_enum aLevel, std::string_view aText);
    // The kinds, in the order of their first lines, the names of aNames left out of the
    // texts that tell them apart as well.
    std::vector<LogKind> Kinds(const std::vector<std::string_view>& aNames) const;
    uint64_t GetLines() const noexcept { return m_lines; }

private:
    std::map<std::pair<spdlog::level::level_enum, std::string>, size_t> m_index;
    std::vector<LogKind> m_kinds;
    // Lines of the kinds past kMaxKinds; their first line stands for them.
    LogKind m_others;
    uint64_t m_lines = 0;
};

class LoadLog
{
public:
    // aProgress, when not null, outlives the LoadLog.
    explicit LoadLog(ProgressMeter* aProgress);
    // Gives the default logger its own sinks back.
    ~LoadLog();
    LoadLog(const LoadLog&) = delete;
    LoadLog& operator=(const LoadLog&) = delete;

    const LogTally& GetTally() const noexcept { return m_tally; }

private:
    LogTally m_tally;
    std::shared_ptr<spdlog::logger> m_logger;
    std::vector<spdlog::sink_ptr> m_ownSinks;
};

// aText with each of its words that is a number (see above) as "#", and each of aNames
// and each word that ends as a plugin's name as "*": the text that tells kinds apart.
std::string LogKindText(std::string_view aText, const std::vector<std::string_view>& aNames);
} // namespace PluginDump
