#pragma once

// The whole of console_shell behind main: sets up the loggers (the "console" output
// logger on standard output, diagnostics on standard error), registers the example
// items, parses the command line and runs one session on standard input or the input
// file. Returns the exit status (kExitSuccess, kExitFailure, kExitUsage). Call once.

namespace ConsoleShell
{
int Run(int aArgc, const char* const* aArgv);
} // namespace ConsoleShell
