#pragma once

// The example settings and commands console_shell shows the console with: one setting
// of each value type (shell:verbose, shell:volume, shell:seed, shell:port, shell:budget,
// shell:scale, shell:name), the hidden shell:secret, the locked shell:build, and the
// commands /echo and /add. Register them before any command runs.

#include <memory>
#include <string>

namespace spdlog
{
class logger;
}

namespace Console
{
class ConsoleRegistry;
}

namespace ConsoleShell
{
// The program's version, also the value of shell:build.
inline constexpr const char* kVersion = CONSOLE_SHELL_VERSION;

// The handlers write to aOut.
void RegisterExampleItems(Console::ConsoleRegistry& aRegistry, std::shared_ptr<spdlog::logger> aOut);

// Every command with its arguments and every setting with its type, current value and
// flags, hidden ones included, as lines for the command-line help.
std::string DescribeItems(const Console::ConsoleRegistry& aRegistry);
} // namespace ConsoleShell
