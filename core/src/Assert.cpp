/*
 * Logs a failed check before any breakpoint, so the message precedes the stop.
 */
#include <Kestrel/Assert.h>

namespace Kestrel
{
void ReportAssertion(std::string_view aCondition, const std::string& aMessage)
{
    spdlog::critical("Assertion failed ({}): {}", aCondition, aMessage);
    if (IsDebuggerAttached())
        TriggerBreakpoint();
}
} // namespace Kestrel
