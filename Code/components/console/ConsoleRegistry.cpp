/*
 * Turns a typed line into a queued handler call and keeps the lists that lookups run on.
 * TryExecuteCommand tokenizes the line, finds the command, checks the argument count, converts the
 * tokens and queues the result; ProcessQueuedCommand later takes one entry and calls its handler.
 * A line that fails a check is reported on the output logger and reaches neither queue nor
 * history. Lists and queue entries hold raw pointers, so a listed item must stay alive as long as
 * the registry may use it.
 */
#include <console/ConsoleRegistry.h>

#include <console/ConsoleUtils.h>
#include <console/QuotedTokens.h>
#include <console/StringTokenizer.h>

#include <Kestrel/Assert.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

namespace Console
{
namespace
{
// Accepted lines kept between calls; older ones are dropped.
constexpr size_t kHistoryLimit = 9;
// Shortest line that can name a command: '/' and at least two more characters.
constexpr size_t kMinimumLineLength = 3;
constexpr const char* kParseFailed = "Failed to parse line";

// Takes items from the head, so they arrive newest first: built as A, B, C, they are appended as
// C, B, A, and of two pending items with the same name the later built one wins lookups. The list
// ends up empty for the next registry.
template <class TItem> void BindPending(TItem*& aHead, Kestrel::Vector<TItem*>& aItems)
{
    while (TItem* item = aHead)
    {
        aHead = item->m_next;
        item->m_next = nullptr;
        aItems.push_back(item);
    }
}

// link points at the pointer that leads to the current item, either the head or a predecessor's
// m_next, so unlinking the first item needs no special case. An item that is not pending leaves
// the list as it was.
template <class TItem> void RemovePending(TItem*& aHead, TItem* aItem) noexcept
{
    for (TItem** link = &aHead; *link; link = &(*link)->m_next)
    {
        if (*link != aItem)
            continue;
        *link = aItem->m_next;
        aItem->m_next = nullptr;
        return;
    }
}

// Room for one more element, grown geometrically, so that the append after it cannot
// throw: an item is listed in both of its lists or in neither.
template <class TVector> void ReserveOneMore(TVector& aItems)
{
    if (aItems.size() < aItems.capacity())
        return;
    // Doubling alone would stay at 0 for a vector without capacity, hence the minimum of 1.
    aItems.reserve(std::max<size_t>(1, aItems.capacity() * 2));
}

template <class TItem> TItem* FindByName(const Kestrel::Vector<TItem*>& aItems, const char* aName) noexcept
{
    for (TItem* item : aItems)
    {
        if (std::strcmp(item->m_name, aName) == 0)
            return item;
    }
    return nullptr;
}

ConversionResult ConvertNumeric(const std::string& aToken, ArgStack& aArgs)
{
    // Turns away signs before from_chars, which would accept a '-', so negative arguments are
    // refused. "1.5" passes and gives 1; ".5" passes here but has no leading digit and fails below
    // as malformed, as does a number beyond int64_t.
    if (!IsNumber(aToken))
        return {"Expected argument of type numeric", false};

    // Reads the leading digits; a '.' and what follows are ignored.
    int64_t value = 0;
    const auto [end, error] = std::from_chars(aToken.data(), aToken.data() + aToken.size(), value);
    if (error != std::errc())
        return {"Malformed numeric argument", false};

    aArgs.Push(value);
    return {nullptr, true};
}
} // namespace

ConsoleRegistry::ConsoleRegistry(const char* aLoggerName) : m_out(spdlog::get(aLoggerName))
{
    Assert(m_out.get(), "Output logger not found");
    // Every user message needs a logger; the default one keeps them visible.
    if (!m_out)
        m_out = spdlog::default_logger();

    // Pending items are listed before the built-ins, so a pending command named "help" would be
    // the one that lookups find.
    BindStaticItems();
    RegisterNatives();
}

ConsoleRegistry::~ConsoleRegistry() = default;

void ConsoleRegistry::BindStaticItems()
{
    spdlog::info("ConsoleRegistry::BindStaticItems()");
    BindPending(CommandBase::s_pendingCommands, m_commands);
    BindPending(SettingBase::s_pendingSettings, m_settings);
}

void ConsoleRegistry::RegisterCommand(Kestrel::UniquePtr<CommandBase> aItem)
{
    if (!aItem)
        return;

    std::lock_guard lock(m_lock);
    // Off the pending list first: should the registration fail, the item is freed.
    RemovePending(CommandBase::s_pendingCommands, aItem.get());
    ReserveOneMore(m_commands);
    ReserveOneMore(m_ownedCommands);
    m_commands.push_back(aItem.get());
    m_ownedCommands.push_back(std::move(aItem));
}

void ConsoleRegistry::RegisterSetting(Kestrel::UniquePtr<SettingBase> aItem)
{
    if (!aItem)
        return;

    std::lock_guard lock(m_lock);
    // Off the pending list first: should the registration fail, the item is freed.
    RemovePending(SettingBase::s_pendingSettings, aItem.get());
    ReserveOneMore(m_settings);
    ReserveOneMore(m_ownedSettings);
    m_settings.push_back(aItem.get());
    m_ownedSettings.push_back(std::move(aItem));
}

CommandBase* ConsoleRegistry::FindCommand(const char* aName) const noexcept
{
    return FindByName(m_commands, aName);
}

SettingBase* ConsoleRegistry::FindSetting(const char* aName) const noexcept
{
    return FindByName(m_settings, aName);
}

ExecuteResult ConsoleRegistry::TryExecuteCommand(const std::string& aLine)
{
    if (aLine.size() < kMinimumLineLength || aLine[0] != '/')
    {
        m_out->error("Commands must begin with /");
        return ExecuteResult::kRejected;
    }

    size_t count = 0;
    const char* parseError = kParseFailed;
    const auto tokens = TokenizeLine(aLine, count, parseError);
    // A line with only delimiters after the '/' gives zero tokens, and tokens[0] below needs one.
    if (!tokens || count == 0)
    {
        m_out->error(parseError);
        return ExecuteResult::kRejected;
    }

    CommandBase* command = FindCommand(tokens[0].c_str());
    if (!command)
    {
        m_out->error("Unknown command. Type /help for help.");
        return ExecuteResult::kRejected;
    }

    const size_t given = count - 1;
    // The swap comes before the count check: "/set volume" has one argument, which would fail
    // against the two of "set" but fits "get".
    if (command == m_setCommand && given == 1)
        command = m_getCommand;
    if (given != command->m_argCount)
    {
        m_out->error("Expected {} arguments but got {}", command->m_argCount, given);
        return ExecuteResult::kRejected;
    }

    ArgStack args(command->m_argCount);
    const ConversionResult conversion = ConvertArguments(*command, tokens.get() + 1, args);
    if (!conversion.ok)
    {
        m_out->error(conversion.message);
        return ExecuteResult::kRejected;
    }

    // Converting left the position behind the last argument; without the rewind the handler's
    // first Pop would throw std::bad_any_cast.
    args.Rewind();
    m_queue.Push(QueuedCommand{command, std::move(args)});

    m_history.push_back(aLine);
    if (m_history.size() > kHistoryLimit)
        m_history.erase(m_history.begin());

    // Reads and clears the flag in one step, so a change is reported once. The flag is raised when
    // the "set" handler runs, not when its line is queued, so a later accepted line usually
    // reports it. It starts out true, so the first accepted line reports a change even if nothing
    // was set.
    return m_settingsChanged.exchange(false) ? ExecuteResult::kQueuedSettingsChanged : ExecuteResult::kQueued;
}

bool ConsoleRegistry::ProcessQueuedCommand()
{
    QueuedCommand entry;
    if (!m_queue.TryPop(entry))
        return false;

    // The entry has already left the ring, so a handler that throws does not keep its slot
    // occupied.
    entry.command->m_handler(entry.args);
    return true;
}

Kestrel::UniquePtr<std::string[]> ConsoleRegistry::TokenizeLine(const std::string& aLine, size_t& aCount,
                                                                const char*& aError)
{
    aError = kParseFailed;
    if (!CheckIsValidUTF8(aLine))
        return nullptr;

    std::string_view text(aLine);
    text.remove_prefix(text.empty() ? 0 : 1);
    text = text.substr(0, text.find('\0'));

    if (text.find('"') != std::string_view::npos)
    {
        QuotedTokens quoted = SplitQuotedTokens(text);
        if (quoted.error)
        {
            aError = quoted.error;
            return nullptr;
        }
        auto tokens = Kestrel::MakeUnique<std::string[]>(quoted.tokens.size());
        if (!tokens)
            return nullptr;
        std::move(quoted.tokens.begin(), quoted.tokens.end(), tokens.get());
        aCount = quoted.tokens.size();
        return tokens;
    }

    StringTokenizer tokenizer{std::string(text)};
    aCount = tokenizer.CountTokens();

    auto tokens = Kestrel::MakeUnique<std::string[]>(aCount);
    if (!tokens)
        return nullptr;

    size_t i = 0;
    while (tokenizer.HasMore())
    {
        // Keeps a tokenizer whose count and iteration disagree from writing past the array.
        if (i == aCount)
        {
            spdlog::error("Expected {} tokens, got more than {} tokens", aCount, i);
            return nullptr;
        }
        tokenizer.GetNext(tokens[i]);
        ++i;
    }
    return tokens;
}

ConversionResult ConsoleRegistry::ConvertArguments(const CommandBase& aCommand, const std::string* aTokens,
                                                   ArgStack& aArgs)
{
    // Stops at the first token that does not convert; the caller then discards aArgs. aTokens must
    // hold at least m_argCount strings, which TryExecuteCommand checks beforehand.
    for (size_t i = 0; i < aCommand.m_argCount; ++i)
    {
        const std::string& token = aTokens[i];
        switch (aCommand.m_argTypes[i])
        {
        case ArgType::kBoolean:
        {
            const std::optional<bool> value = ParseBool(token);
            if (!value)
                return {"Expected boolean argument", false};
            aArgs.Push(*value);
            break;
        }
        case ArgType::kNumeric:
        {
            const ConversionResult result = ConvertNumeric(token, aArgs);
            if (!result.ok)
                return result;
            break;
        }
        case ArgType::kString:
            aArgs.Push(token);
            break;
        default:
            return {"Couldn't handle value type", false};
        }
    }
    return {nullptr, true};
}
} // namespace Console
