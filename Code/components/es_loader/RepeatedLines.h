#pragma once

// The log lines a file's walk can write once per record, or once per chunk: each kind is
// written for the first kShown of a file, then only counted, and when the walk of the file
// ends one line per kind says how many more there were ("Plugin X: and 12345 more "Form
// id prefix not found" lines."). A damaged or hostile file costs a few lines, not millions.
// The lines come from deep in the decoders, which see only their bytes, so the walk opens
// a scope on its thread and every repeated line passes through LogRepeated, which finds
// that scope; outside one (a record decoded after the load) lines are written as they
// come. Scopes nest; each belongs to the thread that opened it.

#include <Kestrel/Containers.h>

#include <spdlog/spdlog.h>

#include <array>
#include <cstdint>
#include <utility>

enum class RepeatedLine : uint8_t
{
    kFormIdPrefixNotFound,
    kDeclaredOverLimit,
    kDeclaredOverRatio,
    kNoMemoryToInflate,
    kInflateFailed,
    kInflateEndFailed,
    kChunksReadTooOften,
    kSettingWithoutEditorId,
    kMastersNotListed,
    kCount,
};

class RepeatedLines
{
public:
    // Lines of one kind written for a file before they are only counted.
    static constexpr uint64_t kShown = 5;

    // Counts the repeated lines of the walk of aFileName on this thread until destroyed.
    explicit RepeatedLines(const Kestrel::String& aFileName) noexcept;
    // Writes the line of each kind counted past kShown.
    ~RepeatedLines();
    RepeatedLines(const RepeatedLines&) = delete;
    RepeatedLines& operator=(const RepeatedLines&) = delete;

    // Counts a line of aKind in this thread's scope; whether it is to be written.
    static bool Admit(RepeatedLine aKind) noexcept;

private:
    const Kestrel::String& m_fileName;
    std::array<uint64_t, size_t(RepeatedLine::kCount)> m_counts{};
    RepeatedLines* m_outer;
};

// Writes the line at aLevel unless the walk's scope has written kShown of aKind already.
template <class... Arguments> void LogRepeated(RepeatedLine aKind, spdlog::level::level_enum aLevel,
                                               spdlog::format_string_t<Arguments...> aFormat, Arguments&&... aArguments)
{
    if (RepeatedLines::Admit(aKind))
        spdlog::log(aLevel, aFormat, std::forward<Arguments>(aArguments)...);
}
