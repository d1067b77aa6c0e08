#include <console_shell/Shell.h>

#include <console/SettingsPersistence.h>
#include <console/StringTokenizer.h>

#include <Kestrel/UniquePtr.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <fstream>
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
} // namespace

Shell::Shell(Console::ConsoleRegistry& aRegistry, std::shared_ptr<spdlog::logger> aOut)
    : m_registry(aRegistry)
    , m_out(std::move(aOut))
{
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

void Shell::Run(const Options& aOptions, const LineSource& aInput, bool aInteractive)
{
    m_iniFile = aOptions.m_iniFile;
    LoadSettings();

    std::thread input([&] { ReadInput(aOptions.m_execLines, aInput, aInteractive); });
    RunFrames();
    input.join();

    if (m_iniFile)
        SaveSettings();
}

void Shell::ReadInput(const std::vector<std::string>& aExecLines, const LineSource& aInput, bool aInteractive)
{
    bool quit = false;
    for (const std::string& line : aExecLines)
    {
        quit = !Submit(line, aInteractive);
        if (quit)
            break;
    }

    std::string line;
    while (!quit && aInput(line))
        quit = !Submit(line, aInteractive);

    m_inputEnded.store(true, std::memory_order_release);
}

bool Shell::Submit(const std::string& aLine, bool aInteractive)
{
    if (aLine.find_first_not_of(kBlanks) == std::string::npos)
        return true;
    if (aLine.size() > kMaxLineLength)
    {
        m_out->error("Line too long: more than {} bytes", kMaxLineLength);
        return true;
    }
    if (m_registry.TryExecuteCommand(aLine) == Console::ExecuteResult::kRejected)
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
    // SaveSettingsToIni does not tell whether the file was written, so it is opened for
    // writing first: a file that cannot be written is reported rather than taken as saved.
    if (!std::ofstream(*m_iniFile, std::ios::app))
    {
        m_out->error("Cannot write the settings file {}", m_iniFile->string());
        return false;
    }
    Console::SaveSettingsToIni(m_registry, *m_iniFile);
    return true;
}
} // namespace ConsoleShell
