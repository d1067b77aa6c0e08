#pragma once

// Helpers shared by the console's unit tests: the name of their output logger, and a
// scope whose pending lists start and end empty. Single-threaded.

#include <console/Command.h>
#include <console/Setting.h>

namespace Console::Testing
{
inline constexpr const char* kOutputLogger = "ConsoleOut";

// Items a test builds die with it; the pending lists must not hand them to a later registry.
class PendingItemsScope
{
public:
    PendingItemsScope() noexcept { Clear(); }
    ~PendingItemsScope() { Clear(); }
    PendingItemsScope(const PendingItemsScope&) = delete;
    PendingItemsScope& operator=(const PendingItemsScope&) = delete;

private:
    static void Clear() noexcept
    {
        CommandBase::s_pendingCommands = nullptr;
        SettingBase::s_pendingSettings = nullptr;
    }
};
} // namespace Console::Testing
