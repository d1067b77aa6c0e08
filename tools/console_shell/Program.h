#pragma once

// The whole of console_shell behind main: sets up the loggers (the "console" output
// logger on standard output, diagnostics on standard error), parses the command line,
// registers the example items and runs one session on standard input or the input file.
// Returns the exit status (kExitSuccess, kExitFailure, kExitUsage), or ends the process
// by the signal that asked it to end, once the settings are saved. Call once.

namespace ConsoleShell
{
int Run(int aArgc, const char* const* aArgv);
} // namespace ConsoleShell
