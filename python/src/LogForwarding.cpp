/*
 * Passes spdlog lines on to Python's logging through one shared logger, whose sink picks between
 * two paths. On a thread with a ForwardedLog alive, t_current points to it and the line goes to
 * Keep, to be handed over in batches by Emit; on other threads the sink takes the interpreter lock
 * and emits the line itself. Constructor and destructor count the running loads under s_mutex, so
 * the first one swaps the default logger in and the last one puts the earlier one back.
 * ForwardedLogs on one thread nest through m_outer and must end in reverse order.
 */
#include "LogForwarding.h"

#include "NewReference.h"

#include <pybind11/pybind11.h>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace py = pybind11;

namespace KestrelPython
{
namespace
{
constexpr const char* kLoggerName = "kestrel";
// Python's logging has no level below DEBUG (10); spdlog's trace goes there.
constexpr int kPythonTrace = 5;
constexpr int kPythonDebug = 10;
constexpr int kPythonInfo = 20;
constexpr int kPythonWarning = 30;
constexpr int kPythonError = 40;
constexpr int kPythonCritical = 50;

// The load running on this thread with the lock released, which keeps its lines.
thread_local ForwardedLog* t_current = nullptr;

// Guards s_loads, s_previous and the swapping of the default logger. No Python code runs while it
// is held, so a holder never waits for the interpreter lock.
std::mutex s_mutex;
// Loads running, on any thread, and the default logger from before the first.
size_t s_loads = 0;
std::shared_ptr<spdlog::logger> s_previous;

int PythonLevel(spdlog::level::level_enum aLevel) noexcept
{
    switch (aLevel)
    {
    case spdlog::level::trace:
        return kPythonTrace;
    case spdlog::level::debug:
        return kPythonDebug;
    case spdlog::level::info:
        return kPythonInfo;
    case spdlog::level::warn:
        return kPythonWarning;
    case spdlog::level::err:
        return kPythonError;
    default:
        return kPythonCritical;
    }
}

// The most detailed spdlog level a Python logger of level aLevel lets through; errors
// at least, which a failed load's message needs.
spdlog::level::level_enum KeptLevel(int aLevel) noexcept
{
    // The bounds are inclusive and a level in between rounds to the less detailed side: 20 gives
    // info, while 25 fails the test against 20, passes the one against 30 and gives warn. A logger
    // at 50 still gives err.
    if (aLevel <= kPythonTrace)
        return spdlog::level::trace;
    if (aLevel <= kPythonDebug)
        return spdlog::level::debug;
    if (aLevel <= kPythonInfo)
        return spdlog::level::info;
    if (aLevel <= kPythonWarning)
        return spdlog::level::warn;
    return spdlog::level::err;
}

py::object PythonLogger()
{
    return py::module_::import("logging").attr("getLogger")(kLoggerName);
}

// Lines are the loader's bytes: file names that are not UTF-8 show as \x escapes.
void EmitLines(const std::vector<ForwardedLog::Line>& aLines)
{
    const py::object logger = PythonLogger();
    const py::object log = logger.attr("log");
    for (const ForwardedLog::Line& line : aLines)
    {
        // The text is passed without further arguments, so logging does no % formatting and a
        // percent sign in a line is harmless.
        const py::object text =
            Steal(PyUnicode_DecodeUTF8(line.m_text.data(), Py_ssize_t(line.m_text.size()), "backslashreplace"));
        log(PythonLevel(line.m_level), text);
    }
}

class ForwardingSink final : public spdlog::sinks::sink
{
public:
    void log(const spdlog::details::log_msg& aMessage) override
    {
        // The payload is only a view into spdlog's buffer, so the text is copied before it can
        // outlive this call.
        ForwardedLog::Line line{aMessage.level, std::string(aMessage.payload.data(), aMessage.payload.size())};
        if (t_current)
        {
            t_current->Keep(std::move(line));
            return;
        }
        if (!Py_IsInitialized())
            return;
        // Declared outside the try so that the lock is still held when the handler below reports
        // and destroys the Python error.
        py::gil_scoped_acquire lock;
        try
        {
            EmitLines({line});
        }
        catch (py::error_already_set& error)
        {
            error.discard_as_unraisable("kestrel: forwarding a log line");
        }
    }
    void flush() override {}
    // Python's logging formats the lines.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

} // namespace

const std::shared_ptr<spdlog::logger>& ForwardingLogger()
{
    static const auto s_logger = std::make_shared<spdlog::logger>(kLoggerName, std::make_shared<ForwardingSink>());
    return s_logger;
}

ForwardedLog::ForwardedLog() : m_outer(t_current)
{
    // Asked before s_mutex is taken: this runs Python code, which may let another thread have the
    // interpreter lock, and that thread could then block on the mutex while holding it.
    const auto level = KeptLevel(PythonLogger().attr("getEffectiveLevel")().cast<int>());
    {
        const std::lock_guard lock(s_mutex);
        const std::shared_ptr<spdlog::logger>& logger = ForwardingLogger();
        if (s_loads++ == 0)
        {
            s_previous = spdlog::default_logger();
            spdlog::set_default_logger(logger);
            logger->set_level(level);
        }
        else
        {
            // Loads share one logger, so the more detailed level wins: a load wanting info that
            // joins one at warn lowers it to info for both.
            logger->set_level(std::min(logger->level(), level));
        }
    }
    t_current = this;
}

ForwardedLog::~ForwardedLog()
{
    // Restored before the last Emit, so a line logged on this thread by a Python handler goes to
    // the outer load or straight out, not into the object being destroyed.
    t_current = m_outer;
    try
    {
        Emit();
    }
    catch (py::error_already_set& error)
    {
        error.discard_as_unraisable("kestrel: forwarding a log line");
    }
    const std::lock_guard lock(s_mutex);
    if (--s_loads == 0)
    {
        spdlog::set_default_logger(s_previous);
        s_previous.reset();
    }
}

void ForwardedLog::Keep(Line aLine)
{
    // Errors are copied here before the line is moved into m_kept, so Errors still has them after
    // Emit has emptied that. With 12 errors, 10 are stored and m_moreErrors is 2, which Errors
    // ends with "; and 2 more".
    if (aLine.m_level >= spdlog::level::err)
    {
        if (m_errors.size() < kMaxErrorLines)
            m_errors.push_back(aLine.m_text);
        else
            ++m_moreErrors;
    }
    m_kept.push_back(std::move(aLine));
    if (m_kept.size() < kMaxKeptLines)
        return;
    py::gil_scoped_acquire lock;
    try
    {
        Emit();
    }
    catch (py::error_already_set& error)
    {
        error.discard_as_unraisable("kestrel: forwarding a log line");
    }
}

void ForwardedLog::Emit()
{
    std::vector<Line> lines;
    // Emptied before any Python runs: a handler that logs through the loader on this thread
    // appends to a fresh vector, not to the one being walked. If a handler raises, the rest of the
    // batch is dropped and not emitted again.
    lines.swap(m_kept);
    if (!lines.empty())
        EmitLines(lines);
}

std::string ForwardedLog::Errors() const
{
    std::string text;
    for (const std::string& line : m_errors)
        text += (text.empty() ? "" : "; ") + line;
    if (m_moreErrors > 0)
        text += "; and " + std::to_string(m_moreErrors) + " more";
    return text;
}
} // namespace KestrelPython
