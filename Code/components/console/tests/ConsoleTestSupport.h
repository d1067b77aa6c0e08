#pragma once

// Helpers shared by the console's unit tests: a scope whose pending lists start and end
// empty, and a temporary file that is removed afterwards. Single-threaded.

#include <console/Command.h>
#include <console/Setting.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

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

class TempFile
{
public:
    TempFile()
        : m_path(std::filesystem::temp_directory_path() /
                 ("console-test-" + std::to_string(std::random_device{}()) + ".ini"))
    {
    }
    ~TempFile()
    {
        std::error_code error;
        std::filesystem::remove(m_path, error);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& Path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};
} // namespace Console::Testing
