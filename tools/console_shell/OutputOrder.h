#pragma once

// The sink the shell puts in front of its output logger's own sinks, so that a script's
// output reads in the order of its lines. A rejection is logged on the input thread as soon
// as its line is read, while the commands of the lines before it have yet to run in the
// frame loop; the rejection is held back until they have. Each message also learns which
// line it belongs to, as spdlog's source location (the input's name and the line number),
// for the formatter to write "script.txt:3: error: ...", and the errors of named lines are
// counted. The input thread and the frame loop both log through it; it locks.

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ConsoleShell
{
class OutputOrder final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // Writes to aSinks, as the logger did.
    explicit OutputOrder(std::vector<spdlog::sink_ptr> aSinks);

    const std::vector<spdlog::sink_ptr>& Sinks() const noexcept { return m_sinks; }

    // On the input thread, before its line goes to the registry: what this thread logs now
    // belongs to aWhere, and so does what the command of the line logs, should it be queued.
    // An empty aWhere (line 0) names no line: a person typed it.
    void Reading(const spdlog::source_loc& aWhere);
    // On the input thread, once the registry has queued the line's command or rejected it.
    void Read(bool aAccepted);
    // On the frame loop, after each command taken off the queue, run or failed: what was held
    // for it is written.
    void Ran();

    // Error lines that named a line of the input.
    uint64_t Errors();

protected:
    void sink_it_(const spdlog::details::log_msg& aMessage) override;
    void flush_() override;
    void set_pattern_(const std::string& aPattern) override;
    void set_formatter_(std::unique_ptr<spdlog::formatter> aFormatter) override;

private:
    struct Line
    {
        // The count of accepted lines, this one included, should it be accepted.
        uint64_t ticket;
        spdlog::source_loc where;
    };
    struct Held
    {
        // Written once this many commands have run.
        uint64_t after;
        spdlog::details::log_msg_buffer message;
    };

    void Write(const spdlog::details::log_msg& aMessage);
    void WriteHeld(uint64_t aRun);

    std::vector<spdlog::sink_ptr> m_sinks;
    std::thread::id m_inputThread;
    // Between Reading and Read.
    bool m_reading = false;
    uint64_t m_accepted = 0;
    uint64_t m_run = 0;
    // Lines not yet run whose commands are queued, or about to be: oldest first.
    std::deque<Line> m_lines;
    std::deque<Held> m_held;
    uint64_t m_errors = 0;
};
} // namespace ConsoleShell
