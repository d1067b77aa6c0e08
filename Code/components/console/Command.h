#pragma once

// A console command: a name, a description, a typed argument list closed by kEnd, and a
// handler that receives the converted arguments. Every command links itself at the front
// of s_pendingCommands when built, for the next registry to bind; the list is not locked,
// so build commands during static initialisation or on the thread that feeds the registry.
// Lists keep items by address: items are neither copied nor moved.

#include <console/ArgStack.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

namespace Console
{
enum class ArgType : int32_t
{
    kBoolean = 0,
    kNumeric = 1,
    kString = 2,
    kEnd = 3,
};

template <class T> constexpr ArgType ArgTypeOf()
{
    if constexpr (std::is_same_v<T, bool>)
        return ArgType::kBoolean;
    else if constexpr (std::is_integral_v<T>)
        return ArgType::kNumeric;
    else
    {
        static_assert(std::is_same_v<T, std::string>, "command arguments are bool, an integer or std::string");
        return ArgType::kString;
    }
}

struct CommandBase
{
    using Handler = std::function<void(ArgStack& stack)>;

    CommandBase(const char* aName, const char* aDescription, size_t aArgCount, const ArgType* aArgTypes,
                Handler aHandler);
    CommandBase(const CommandBase&) = delete;
    CommandBase& operator=(const CommandBase&) = delete;

    // Not owned; compared byte for byte.
    const char* m_name;
    const char* m_description;
    size_t m_argCount;
    const ArgType* m_argTypes;
    Handler m_handler;
    // Next older pending command; null once bound.
    CommandBase* m_next;

    static inline CommandBase* s_pendingCommands = nullptr;
};

// A command declared with its argument types, e.g. Command<bool, bool>; numeric
// arguments arrive as int64_t whatever integer type is declared.
template <class... Ts> struct Command : CommandBase
{
    Command(const char* aName, const char* aDescription, Handler aHandler)
        : CommandBase(aName, aDescription, sizeof...(Ts), nullptr, std::move(aHandler))
    {
        // Pointed at only once the list exists.
        m_argTypes = m_types;
    }

    const ArgType m_types[sizeof...(Ts) + 1] = {ArgTypeOf<Ts>()..., ArgType::kEnd};
};
} // namespace Console
