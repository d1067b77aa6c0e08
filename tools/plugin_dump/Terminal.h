#pragma once

// Whether a standard stream is a terminal: the one platform-specific query of
// plugin_dump (isatty on POSIX systems, _isatty on Windows). Any thread.

#include <cstdio>

namespace PluginDump
{
bool IsTerminal(std::FILE* aStream) noexcept;
} // namespace PluginDump
