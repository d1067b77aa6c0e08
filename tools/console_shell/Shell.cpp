#include <console_shell/Shell.h>

#include <console/SettingsPersistence.h>
#include <console/StringTokenizer.h>

#include <Kestrel/UniquePtr.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace ConsoleShell
{
namespace
{
constexpr const char* kSaveCommand = "save";
constexpr const char* kQuitCommand = "quit";
// About 60 frames a second, as a game's main loop turns.
constexpr std::chrono::microseconds kFramePeriod{16667};
// Blanks a person types; a line of nothing else is skipped, as shells do.
constexpr const char* kBlanks = " \t";

// aName must outlive the session: messages held for later keep the pointer.
spdlog::source_loc LineOf(const char* aName, uint64_t aNumber)
{
    return {aName, static_cast<int>(std::min<uint64_t>(aNumber, INT_MAX)), ""};
}
} // namespace

Shell::Shell(Console::ConsoleRegistry& aRegistry, std::shared_ptr<spdlog::logger> aOut)
    : m_registry(aRegistry)
    , m_out(std::move(aOut))
    , m_order(std::make_shared<OutputOrder>(m_out->sinks()))
{
    // No other thread logs yet.
    m_out->sinks() = {m_order};

    m_registry.RegisterCommand<>(kSaveCommand, "Write the settings to the ini file now", [this](Console::ArgStack&) {
        if (!m_iniFile)
        {
            m_out->error("No settings file to save to: start the shell with --ini FILE");
            return;
        }
        if (SaveSettings())
            m_out->info("Settings saved to {}", m_iniFile->string());
    });

    // The input thread stops reading once it has queued this command, so its handler has
    // nothing left to do: the frame loop ends when the commands before it have run.
    auto quit = Kestrel::MakeUnique<Console::Command<>>(kQuitCommand, "Leave the shell", [](Console::ArgStack&) {});
    m_quitCommand = quit.get();
    m_registry.RegisterCommand(Kestrel::UniquePtr<Console::CommandBase>(std::move(quit)));
}

Shell::~Shell()
{
    m_out->sinks() = m_order->Sinks();
}

SessionEnd Shell::Run(const Options& aOptions, const Input& aInput)
{
    m_iniFile = aOptions.m_iniFile;
    LoadSettings();
    SessionEnd end;
    if (m_iniFile && !SaveSettings())
    {
        end.m_settingsKept = false;
        return end;
    }

    const uint64_t errorsBefore = m_order->Errors();
    m_inputEnded = false;
    std::thread input([&] { ReadInput(aOptions.m_execLines, aInput); });
    RunFrames();
    input.join();

    if (m_iniFile)
        end.m_settingsKept = SaveSettings();
    m_out->flush();
    end.m_lineErrors = m_order->Errors() - errorsBefore;
    return end;
}

void Shell::ReadInput(const std::vector<std::string>& aExecLines, const Input& aInput)
{
    const auto stopped = [&] { return aInput.m_stopRequested && aInput.m_stopRequested(); };
    bool quit = false;
    for (size_t i = 0; !quit && i < aExecLines.size() && !stopped(); ++i)
        quit = !Submit(aExecLines[i], LineOf(kExecLinesName, i + 1), aInput.m_interactive);

    std::string line;
    uint64_t number = 0;
    // A line read as the stop came is not run either.
    while (!quit && !stopped() && aInput.m_lines(line) && !stopped())
    {
        ++number;
        // Lines a person types are not numbered: the error follows the line on the screen.
        const spdlog::source_loc where =
            aInput.m_name.empty() ? spdlog::source_loc() : LineOf(aInput.m_name.c_str(), number);
        quit = !Submit(line, where, aInput.m_interactive);
    }

    m_inputEnded.store(true, std::memory_order_release);
}

bool Shell::Submit(const std::string& aLine, const spdlog::source_loc& aWhere, bool aInteractive)
{
    if (aLine.find_first_not_of(kBlanks) == std::string::npos)
        return true;

    m_order->Reading(aWhere);
    if (aLine.size() > kMaxLineLength)
    {
        m_out->error("Line too long: more than {} bytes", kMaxLineLength);
        m_order->Read(false);
        return true;
    }
    const bool accepted = m_registry.TryExecuteCommand(aLine) != Console::ExecuteResult::kRejected;
    m_order->Read(accepted);
    if (!accepted)
        return true;

    ++m_accepted;
    if (aInteractive)
        WaitUntilRun(m_accepted);
    return !IsQuit(aLine);
}

bool Shell::IsQuit(const std::string& aLine) const
{
    // The registry accepted the line, so its first token names the command it queued.
    Console::StringTokenizer tokenizer(aLine.substr(1));
    std::string name;
    tokenizer.GetNext(name);
    return m_registry.FindCommand(name.c_str()) == m_quitCommand;
}

void Shell::WaitUntilRun(uint64_t aCount)
{
    std::unique_lock lock(m_runLock);
    m_runSignal.wait(lock, [&] { return m_run >= aCount; });
}

void Shell::RunFrames()
{
    for (;;)
    {
        const auto frameEnd = std::chrono::steady_clock::now() + kFramePeriod;
        // Read before the queue is drained: every line accepted before the input ended is
        // queued by the time the flag is seen, so this frame runs the last of them.
        const bool inputEnded = m_inputEnded.load(std::memory_order_acquire);
        RunQueuedCommands();
        if (inputEnded)
            return;
        std::this_thread::sleep_until(frameEnd);
    }
}

void Shell::RunQueuedCommands()
{
    for (;;)
    {
        try
        {
            if (!m_registry.ProcessQueuedCommand())
                return;
        }
        catch (const std::exception& aError)
        {
            m_out->error("Command failed: {}", aError.what());
        }
        catch (...)
        {
            m_out->error("Command failed");
        }
        NoteCommandRun();
    }
}

void Shell::NoteCommandRun()
{
    m_order->Ran();
    {
        std::lock_guard lock(m_runLock);
        ++m_run;
    }
    m_runSignal.notify_all();
}

void Shell::LoadSettings()
{
    std::error_code error;
    if (m_iniFile && std::filesystem::exists(*m_iniFile, error))
        Console::LoadSettingsFromIni(m_registry, *m_iniFile);
}

bool Shell::SaveSettings()
{
    if (Console::SaveSettingsToIni(m_registry, *m_iniFile))
        return true;
    m_out->error("Cannot write the settings file {}", m_iniFile->string());
    return false;
}
} // namespace ConsoleShell
