#pragma once

// The loader's log lines in Python's logging, under the logger "kestrel", at the
// matching levels (spdlog's trace as 5, below DEBUG). A load runs with the interpreter
// lock released, and takes it again only to call its progress callback; the lines its
// thread logs meanwhile are kept, and emitted when it holds the lock (before each
// progress call and when the load returns), so that logging seldom waits for the lock
// inside the loader. No more than kMaxKeptLines are kept: when that many wait, the load
// takes the lock and emits them (an exception a logging handler raises there is reported
// as unraisable, as the loader cannot stop for it). A line another thread logs while a
// load runs is emitted at once, taking the lock. The error lines kept for a failed load's
// message are the first kMaxErrorLines, and how many more there were. While any load runs, spdlog's default logger is
// the one that forwards; the one before is put back when the last load ends. Lines below the level the Python logger
// lets through are not even formatted, except errors, which a failed load's exception message is made of.

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace KestrelPython
{
// The logger that forwards: what it is given on a thread with no load keeping lines goes
// straight to Python's logging, taking the interpreter lock (the records read after a
// load log through it). Errors always pass its level.
const std::shared_ptr<spdlog::logger>& ForwardingLogger();

class ForwardedLog
{
public:
    static constexpr size_t kMaxKeptLines = 1000;
    static constexpr size_t kMaxErrorLines = 10;

    struct Line
    {
        spdlog::level::level_enum m_level;
        std::string m_text;
    };

    // With the interpreter lock held: installs the forwarding logger and starts keeping
    // the lines the calling thread logs.
    ForwardedLog();
    // With the interpreter lock held: emits what is kept and uninstalls.
    ~ForwardedLog();
    ForwardedLog(const ForwardedLog&) = delete;
    ForwardedLog& operator=(const ForwardedLog&) = delete;

    // With the interpreter lock held: emits the lines kept so far. Throws
    // pybind11::error_already_set when a logging handler raises.
    void Emit();
    // The error lines of the load so far, emitted or not, joined with "; " (the first
    // kMaxErrorLines, then how many more).
    std::string Errors() const;

    // The forwarding sink's, on the load's own thread: keeps aLine until Emit.
    void Keep(Line aLine);

private:
    std::vector<Line> m_kept;
    std::vector<std::string> m_errors;
    size_t m_moreErrors = 0;
    ForwardedLog* m_outer;
};
} // namespace KestrelPython
