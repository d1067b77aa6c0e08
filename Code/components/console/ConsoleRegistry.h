#pragma once

// The console's registry of commands and settings. A line such as "/name true false" is
// checked, tokenized and converted on the caller's thread, then queued; ProcessQueuedCommand
// runs one queued handler, possibly on another thread. User messages go to the named output
// logger. Only registration locks, so finish it before commands run; one thread at a time
// calls TryExecuteCommand, and a fifth line waits while four are queued.

#include <console/ArgStack.h>
#include <console/Command.h>
#include <console/CommandQueue.h>
#include <console/Setting.h>

#include <Kestrel/Containers.h>
#include <Kestrel/UniquePtr.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace spdlog
{
class logger;
}

namespace Console
{
enum class ExecuteResult
{
    kRejected = 0,
    kQueued = 1,
    kQueuedSettingsChanged = 2,
};

struct ConversionResult
{
    // A static text; null on success.
    const char* message;
    bool ok;
};

struct QueuedCommand
{
    CommandBase* command = nullptr;
    ArgStack args;
};

class ConsoleRegistry
{
public:
    // Binds the pending items and registers "help", "set" and "get". Without a logger of that
    // name, user messages go to the default logger (after an assertion report).
    explicit ConsoleRegistry(const char* aLoggerName);
    // Queued commands are dropped unrun; items not owned are left alone.
    ~ConsoleRegistry();
    ConsoleRegistry(const ConsoleRegistry&) = delete;
    ConsoleRegistry& operator=(const ConsoleRegistry&) = delete;

    template <class... Ts>
    void RegisterCommand(const char* aName, const char* aDescription, CommandBase::Handler aHandler)
    {
        RegisterCommand(Kestrel::UniquePtr<CommandBase>(
            Kestrel::MakeUnique<Command<Ts...>>(aName, aDescription, std::move(aHandler))));
    }

    template <class T>
    void RegisterSetting(const char* aName, const char* aDescription, T aInitialValue, uint8_t aFlags = 0)
    {
        RegisterSetting(Kestrel::UniquePtr<SettingBase>(
            Kestrel::MakeUnique<Setting<T>>(aName, aDescription, aInitialValue, aFlags)));
    }

    // Takes ownership, and takes the item off its pending list so that no later registry
    // binds it; a null item is ignored. When the lists cannot grow, std::bad_alloc passes
    // through and the item is freed, listed nowhere. Names are not checked for duplicates:
    // the first registered wins every lookup.
    void RegisterCommand(Kestrel::UniquePtr<CommandBase> aItem);
    void RegisterSetting(Kestrel::UniquePtr<SettingBase> aItem);

    // First item of that exact (case-sensitive) name, or null.
    CommandBase* FindCommand(const char* aName) const noexcept;
    SettingBase* FindSetting(const char* aName) const noexcept;

    // Queues the line's command, or rejects the line with a message on the output logger.
    // An argument written in double quotes may hold blanks ("/set name \"Ada Lovelace\"").
    // "/set NAME" without a value queues "get". kQueuedSettingsChanged tells the caller that
    // a setting was set since the last report.
    ExecuteResult TryExecuteCommand(const std::string& aLine);
    // Runs the oldest queued command; false when none is queued. Exceptions of the handler
    // pass through.
    bool ProcessQueuedCommand();

    const Kestrel::Vector<CommandBase*>& GetCommands() const noexcept { return m_commands; }
    const Kestrel::Vector<SettingBase*>& GetSettings() const noexcept { return m_settings; }

private:
    void BindStaticItems();
    void RegisterNatives();
    void Help(ArgStack& aStack);
    void Set(ArgStack& aStack);
    void Get(ArgStack& aStack);

    // The tokens after the leading '/', or null (count unchanged, aError set) for a line that
    // is not valid UTF-8, whose quotes do not pair up, or that the tokenizer cannot split
    // consistently.
    static Kestrel::UniquePtr<std::string[]> TokenizeLine(const std::string& aLine, size_t& aCount,
                                                          const char*& aError);
    // aTokens are the argument tokens, the command name excluded.
    static ConversionResult ConvertArguments(const CommandBase& aCommand, const std::string* aTokens, ArgStack& aArgs);

    // Members are destroyed bottom-up: the logger, queued commands, history, owned items.
    std::mutex m_lock;
    Kestrel::Vector<CommandBase*> m_commands;
    Kestrel::Vector<SettingBase*> m_settings;
    Kestrel::Vector<Kestrel::UniquePtr<CommandBase>> m_ownedCommands;
    Kestrel::Vector<Kestrel::UniquePtr<SettingBase>> m_ownedSettings;
    Kestrel::Vector<std::string> m_history;
    CommandQueue<QueuedCommand> m_queue;
    std::atomic<bool> m_settingsChanged{true};
    // The built-in "set" and "get", owned like the other commands.
    const CommandBase* m_setCommand = nullptr;
    CommandBase* m_getCommand = nullptr;
    std::shared_ptr<spdlog::logger> m_out;
};
} // namespace Console
