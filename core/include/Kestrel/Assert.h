#pragma once

// Assert reports a broken expectation and carries on: one critical line
// "Assertion failed (<condition>): <message>" on spdlog's default logger, and a
// breakpoint when a debugger is attached. It never throws or ends the program;
// the code after it must cope. The message is only formatted when the check fails.

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>
#include <utility>

namespace Kestrel
{
void ReportAssertion(std::string_view aCondition, const std::string& aMessage);
bool IsDebuggerAttached() noexcept;
void TriggerBreakpoint() noexcept;
} // namespace Kestrel

#define Assert(aCondition, ...)                                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(aCondition))                                                                                             \
            ::Kestrel::ReportAssertion(#aCondition, fmt::format(__VA_ARGS__));                                         \
    } while (false)
