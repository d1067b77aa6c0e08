/*
 * Limits repeated log lines through a thread-local pointer to the innermost scope: Admit counts
 * each line there, and the destructor reports what was held back.
 */
#include <es_loader/RepeatedLines.h>

namespace
{
thread_local RepeatedLines* t_current = nullptr;

struct Kind
{
    spdlog::level::level_enum m_level;
    // The start the kind's lines share.
    const char* m_name;
};

// In the order of RepeatedLine.
constexpr Kind kKinds[] = {
    {spdlog::level::warn, "Form id prefix not found"},
    {spdlog::level::err, "Compressed record declares more than the limit"},
    {spdlog::level::err, "Compressed record declares more than its compressed bytes can hold"},
    {spdlog::level::err, "No memory for a compressed record"},
    {spdlog::level::err, "Failed to decompress chunk of data (inflate)"},
    {spdlog::level::err, "Failed to decompress chunk of data"},
    {spdlog::level::err, "Record chunks read too often"},
    {spdlog::level::err, "Editor id was not parsed before trying to fetch typed value of game setting"},
    {spdlog::level::warn, "Masters not in the load order"},
};
// Catches a kind added without its entry, but not entries in the wrong order, which would give a
// kind another's level and name.
static_assert(std::size(kKinds) == size_t(RepeatedLine::kCount));
} // namespace

RepeatedLines::RepeatedLines(const Kestrel::String& aFileName) noexcept : m_fileName(aFileName), m_outer(t_current)
{
    t_current = this;
}

RepeatedLines::~RepeatedLines()
{
    // Restores the enclosing scope, so nested scopes must end in the reverse order of their
    // opening.
    t_current = m_outer;
    // Also while an exception unwinds the walk: a line that cannot be written is left out.
    try
    {
        for (size_t kind = 0; kind < m_counts.size(); ++kind)
        {
            // With 12 lines counted, 5 were written and this reports 7 more; with exactly 5 it
            // stays silent.
            if (m_counts[kind] > kShown)
                spdlog::log(kKinds[kind].m_level, "Plugin {}: and {} more \"{}\" lines.", m_fileName,
                            m_counts[kind] - kShown, kKinds[kind].m_name);
        }
    }
    catch (...)
    {
    }
}

bool RepeatedLines::Admit(RepeatedLine aKind) noexcept
{
    if (!t_current)
        return true;
    // Counts before comparing, so the fifth line passes and the sixth does not; refused lines
    // still count towards the total.
    return ++t_current->m_counts[size_t(aKind)] <= kShown;
}
