#pragma once

// What plugin_dump asks of the system about its standard streams: the one
// platform-specific code of the tool. Any thread.

#include <cstdio>

namespace PluginDump
{
// Whether the stream is a terminal (a console on Windows, where the null device also
// passes for a character device).
bool IsTerminal(std::FILE* aStream) noexcept;
// Writes "\n" as it is, as on POSIX systems, rather than as "\r\n" on Windows: the
// output is the same bytes everywhere. Call before anything is written to the stream.
void UseBinaryMode(std::FILE* aStream) noexcept;
} // namespace PluginDump
