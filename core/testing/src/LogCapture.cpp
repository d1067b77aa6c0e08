/*
 * Collects log lines either through a sink added to spdlog's default logger or through a newly
 * registered logger that writes to that sink alone, with the level lowered to trace in both cases.
 * An empty m_loggerName tells the destructor which of the two to undo.
 */
#include <Kestrel/Testing/LogCapture.h>

#include <algorithm>

namespace Kestrel::Testing
{
LogCapture::LogCapture() : m_sink(std::make_shared<CaptureSink>()), m_logger(spdlog::default_logger())
{
    m_previousLevel = m_logger->level();
    m_logger->set_level(spdlog::level::trace);
    m_logger->sinks().push_back(m_sink);
}

LogCapture::LogCapture(const std::string& aLoggerName)
    : m_sink(std::make_shared<CaptureSink>())
    , m_logger(std::make_shared<spdlog::logger>(aLoggerName, m_sink))
    , m_loggerName(aLoggerName)
{
    m_logger->set_level(spdlog::level::trace);
    // Throws when the name is already registered, so two captures of one name cannot overlap.
    spdlog::register_logger(m_logger);
}

LogCapture::~LogCapture()
{
    if (!m_loggerName.empty())
    {
        spdlog::drop(m_loggerName);
        return;
    }
    auto& sinks = m_logger->sinks();
    // The sinks compare by pointer, so only this capture's own is taken out.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    m_logger->set_level(m_previousLevel);
}

std::vector<std::string> LogCapture::Texts() const
{
    std::vector<std::string> texts;
    for (auto& line : m_sink->Lines())
        texts.push_back(line.text);
    return texts;
}

std::vector<std::string> LogCapture::Texts(spdlog::level::level_enum aLevel) const
{
    std::vector<std::string> texts;
    for (auto& line : m_sink->Lines())
    {
        if (line.level == aLevel)
            texts.push_back(line.text);
    }
    return texts;
}
} // namespace Kestrel::Testing
