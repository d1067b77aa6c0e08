#include <console_shell/OutputOrder.h>

#include <spdlog/formatter.h>

#include <utility>

namespace ConsoleShell
{
OutputOrder::OutputOrder(std::vector<spdlog::sink_ptr> aSinks) : m_sinks(std::move(aSinks))
{
}

void OutputOrder::Reading(const spdlog::source_loc& aWhere)
{
    std::lock_guard lock(mutex_);
    m_inputThread = std::this_thread::get_id();
    m_reading = true;
    m_lines.push_back({m_accepted + 1, aWhere});
}

void OutputOrder::Read(bool aAccepted)
{
    std::lock_guard lock(mutex_);
    m_reading = false;
    if (aAccepted)
    {
        ++m_accepted;
        return;
    }
    // A rejected line's ticket was never run, so it is still the last.
    if (!m_lines.empty() && m_lines.back().ticket == m_accepted + 1)
        m_lines.pop_back();
}

void OutputOrder::Ran()
{
    std::lock_guard lock(mutex_);
    ++m_run;
    while (!m_lines.empty() && m_lines.front().ticket <= m_run)
        m_lines.pop_front();
    WriteHeld(m_run);
}

uint64_t OutputOrder::Errors()
{
    std::lock_guard lock(mutex_);
    return m_errors;
}

void OutputOrder::sink_it_(const spdlog::details::log_msg& aMessage)
{
    spdlog::details::log_msg message = aMessage;
    if (m_reading && std::this_thread::get_id() == m_inputThread)
    {
        // The line being read is the last one; the commands before it may not have run.
        message.source = m_lines.back().where;
        if (m_run < m_accepted)
        {
            m_held.push_back({m_accepted, spdlog::details::log_msg_buffer(message)});
            return;
        }
    }
    else if (!m_lines.empty() && m_lines.front().ticket == m_run + 1)
    {
        // Any other thread logs for the command that runs, which is the oldest line's.
        message.source = m_lines.front().where;
    }
    Write(message);
}

void OutputOrder::flush_()
{
    // Nothing may stay held once the shell is done with its input.
    WriteHeld(UINT64_MAX);
    for (const spdlog::sink_ptr& sink : m_sinks)
        sink->flush();
}

void OutputOrder::set_pattern_(const std::string& aPattern)
{
    for (const spdlog::sink_ptr& sink : m_sinks)
        sink->set_pattern(aPattern);
}

void OutputOrder::set_formatter_(std::unique_ptr<spdlog::formatter> aFormatter)
{
    for (const spdlog::sink_ptr& sink : m_sinks)
        sink->set_formatter(aFormatter->clone());
}

void OutputOrder::Write(const spdlog::details::log_msg& aMessage)
{
    if (aMessage.level >= spdlog::level::err && !aMessage.source.empty())
        ++m_errors;
    for (const spdlog::sink_ptr& sink : m_sinks)
    {
        if (sink->should_log(aMessage.level))
            sink->log(aMessage);
    }
}

void OutputOrder::WriteHeld(uint64_t aRun)
{
    while (!m_held.empty() && m_held.front().after <= aRun)
    {
        Write(m_held.front().message);
        m_held.pop_front();
    }
}
} // namespace ConsoleShell
