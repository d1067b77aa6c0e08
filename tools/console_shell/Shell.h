#pragma once

// The host of a console, run the way a game runs one: an input thread reads lines and
// queues them with TryExecuteCommand, while the thread that calls Run turns a frame loop
// of about 60 frames a second, running every queued command in each frame. A handler that
// throws is reported on the output logger and the shell goes on. The host adds the
// commands /save and /quit, and keeps the settings in an ini file when it has one. Its
// output keeps the order of the lines, and an error names the line it is about
// ("script.txt:3: ..."), through an OutputOrder in front of the output logger's sinks.

#include <console_shell/Options.h>
#include <console_shell/OutputOrder.h>

#include <console/ConsoleRegistry.h>

#include <spdlog/common.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace spdlog
{
class logger;
}

namespace ConsoleShell
{
// The logger the registry, its commands and the shell write the user's messages to.
inline constexpr const char* kOutputLogger = "console";
// A longer line is rejected without being kept, so no input can make the shell hold more.
inline constexpr size_t kMaxLineLength = 4096;
// What errors call the --exec lines: "--exec:2: error: ..." for the second.
inline constexpr const char* kExecLinesName = "--exec";

// The next line of input without its end; false at the end of input. Called on the
// input thread.
using LineSource = std::function<bool(std::string& aLine)>;

struct Input
{
    LineSource m_lines;
    // What errors call these lines ("script.txt", "<stdin>"); empty for lines a person
    // types, whose errors need no name.
    std::string m_name;
    // A person types: the next line is read only once the last accepted one has run, so
    // that its output comes before the next prompt.
    bool m_interactive = false;
    // Asked before each line; true ends the input there, as its end would.
    std::function<bool()> m_stopRequested;
};

struct SessionEnd
{
    // False when the ini file could not be written, at the start (nothing was run then) or
    // at the end.
    bool m_settingsKept = true;
    // Error lines about the lines of the exec list or a named input: refused lines, refused
    // values, failed commands.
    uint64_t m_lineErrors = 0;
};

class Shell
{
public:
    // Registers /save and /quit on aRegistry and puts the ordering in front of aOut's sinks.
    Shell(Console::ConsoleRegistry& aRegistry, std::shared_ptr<spdlog::logger> aOut);
    // Gives aOut its own sinks back.
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Loads the options' ini file if it exists and writes it back at once, so that a file
    // that cannot be written is found before any line runs. Then runs the exec lines and
    // the lines of aInput until /quit, the end of input or a stop; returns once every
    // accepted line has run, after saving the settings again (without an ini file, nothing
    // is written).
    SessionEnd Run(const Options& aOptions, const Input& aInput);

private:
    void ReadInput(const std::vector<std::string>& aExecLines, const Input& aInput);
    // False once the line was a queued /quit: nothing after it is read.
    bool Submit(const std::string& aLine, const spdlog::source_loc& aWhere, bool aInteractive);
    bool IsQuit(const std::string& aLine) const;
    void WaitUntilRun(uint64_t aCount);

    void RunFrames();
    void RunQueuedCommands();
    void NoteCommandRun();

    void LoadSettings();
    // False, with a message, when the ini file cannot be written.
    bool SaveSettings();

    Console::ConsoleRegistry& m_registry;
    std::shared_ptr<spdlog::logger> m_out;
    std::shared_ptr<OutputOrder> m_order;
    // Set by Run before the input thread starts.
    std::optional<std::filesystem::path> m_iniFile;
    const Console::CommandBase* m_quitCommand = nullptr;

    // Written by the input thread only.
    uint64_t m_accepted = 0;
    // Set by the input thread after its last line; every accepted line is queued by then.
    std::atomic<bool> m_inputEnded{false};

    // Commands taken off the queue (run or failed), for the input thread to wait on.
    std::mutex m_runLock;
    std::condition_variable m_runSignal;
    uint64_t m_run = 0;
};
} // namespace ConsoleShell
