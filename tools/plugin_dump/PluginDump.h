#pragma once

// The whole of plugin_dump behind main: parses the command line, builds the record
// collection with ESLoader and writes the report or JSON to aOut; its own messages
// go to aErr, the loader's to spdlog's default logger, and so does progress when
// aShowProgress is set (main sets it when standard error is a terminal). Returns
// the exit status (kExitSuccess, kExitFailure, kExitUsage). One thread.

#include <ostream>

namespace PluginDump
{
// The start of each of the program's own messages.
inline constexpr const char* kMessagePrefix = "plugin_dump: ";

int Run(int aArgc, const char* const* aArgv, std::ostream& aOut, std::ostream& aErr, bool aShowProgress);
} // namespace PluginDump
