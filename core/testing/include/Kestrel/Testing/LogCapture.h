#pragma once

// Test support: captures log lines for the lifetime of a LogCapture. By default it
// adds a sink to spdlog's default logger (restoring its sinks and level afterwards);
// given a name it registers a logger of that name whose only sink is the capture.
// Lines keep their level and their formatted text (no pattern).

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kestrel::Testing
{
struct LogLine
{
    spdlog::level::level_enum level;
    std::string text;

    bool operator==(const LogLine&) const = default;
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    std::vector<LogLine> Lines()
    {
        std::lock_guard lock(mutex_);
        return m_lines;
    }

    void Clear()
    {
        std::lock_guard lock(mutex_);
        m_lines.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& aMessage) override
    {
        m_lines.push_back({aMessage.level, std::string(aMessage.payload.data(), aMessage.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogLine> m_lines;
};

class LogCapture
{
public:
    // Captures the default logger.
    LogCapture();
    // Registers a logger named aLoggerName that writes only to the capture.
    explicit LogCapture(const std::string& aLoggerName);
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const { return m_sink->Lines(); }
    // Only the texts, in order.
    std::vector<std::string> Texts() const;
    // Texts of the lines at aLevel.
    std::vector<std::string> Texts(spdlog::level::level_enum aLevel) const;
    void Clear() { m_sink->Clear(); }

private:
    std::shared_ptr<CaptureSink> m_sink;
    std::shared_ptr<spdlog::logger> m_logger;
    std::string m_loggerName;
    spdlog::level::level_enum m_previousLevel = spdlog::level::info;
};
} // namespace Kestrel::Testing
