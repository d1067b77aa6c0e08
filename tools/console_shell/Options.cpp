/*
 * Turns the command line into an Options value, or into an exit status when the program is to end
 * there, and picks the path of the history file. CLI11 parses into local variables bound to its
 * options, and these are carried over to Options only once the whole line has parsed, so a caller
 * never sees a half-filled result. The help footer hangs on a callback, which puts off describing
 * the registered items until the text is wanted.
 */
#include <console_shell/Options.h>

#include <console_shell/ExampleItems.h>
#include <console_shell/Shell.h>

#include <CLI/CLI.hpp>

#include <fmt/format.h>

namespace ConsoleShell
{
namespace
{
// Used both for the path HistoryFile builds and in the help text, so the two agree.
constexpr const char* kHistoryFileName = ".console_shell_history";
constexpr const char* kStandardInput = "-";

constexpr const char* kDescription =
    "console_shell: the console, hosted the way a game hosts it. Lines are read on one\n"
    "thread and queued; the main thread turns a frame loop (about 60 frames a second)\n"
    "that runs the queued commands in the order they were typed.\n";

// The five placeholders are filled by position: the standard input mark, the line limit, the
// history file name, the name of the --exec lines and the items. A new placeholder needs its
// argument at the same place in the list, and a literal brace in this text has to be doubled.
// Braces inside aItems need no such care, since it is an argument.
std::string Footer(const std::string& aItems)
{
    return fmt::format("Input:\n"
                       "  Lines given with --exec run first, then the lines of FILE, or of standard input\n"
                       "  when FILE is \"{}\" or not given. The shell ends after /quit (nothing after it is\n"
                       "  read) or at the end of input, once every accepted line has run. Blank lines are\n"
                       "  skipped; a line longer than {} bytes is rejected. An argument with blanks is\n"
                       "  written in double quotes: /set shell:name \"Ada Lovelace\".\n"
                       "  On a terminal: a prompt, line editing and history; the history is kept in\n"
                       "  {} beside the ini file (in the home directory without --ini).\n"
                       "  Ctrl-C drops the line being typed; Ctrl-D on an empty line ends the input.\n"
                       "  Piped or from a file: plain lines, no prompt.\n"
                       "\n"
                       "Settings file:\n"
                       "  With --ini FILE the settings are read from FILE at start when it exists and\n"
                       "  written back at once (a file that cannot be written ends the shell there, before\n"
                       "  any line runs), then by /save and at exit (so a /set is kept without /save),\n"
                       "  also when SIGTERM or SIGHUP ends the shell, or Ctrl-C when the input is not a\n"
                       "  terminal. Without --ini nothing is written.\n"
                       "\n"
                       "Output:\n"
                       "  Command output and messages on standard output, in the order of the lines, errors\n"
                       "  starting with \"error: \". An error about a line of --exec, FILE or piped input\n"
                       "  names the line first: \"script.txt:3: error: ...\", \"<stdin>:3: ...\" for standard\n"
                       "  input, \"{}:2: ...\" for the second --exec line. Diagnostics of the libraries on\n"
                       "  standard error: their warnings and errors, and with --verbose their info lines.\n"
                       "\n"
                       "{}"
                       "\n"
                       "Examples:\n"
                       "  console_shell --ini shell.ini\n"
                       "  printf '/set shell:volume 80\\n/help\\n' | console_shell --ini shell.ini\n"
                       "  console_shell --exec '/add 2 3' --exec /quit\n"
                       "Exit status: 0 after a session; 1 when FILE cannot be read, the ini file cannot be\n"
                       "written, or a line of --exec, FILE or piped input was refused; 2 for a wrong command\n"
                       "line. Ended by a signal, the shell saves the settings and ends by that signal.",
                       kStandardInput, kMaxLineLength, kHistoryFileName, kExecLinesName, aItems);
}
} // namespace

std::optional<Options> ParseOptions(int aArgc, const char* const* aArgv,
                                    const std::function<std::string()>& aDescribeItems, std::ostream& aOut,
                                    std::ostream& aErr, int& aExitStatus)
{
    CLI::App app{kDescription, "console_shell"};
    // The callback holds a reference to the parameter, which is valid because app does not outlive
    // this call.
    app.footer([&aDescribeItems] { return Footer(aDescribeItems()); });
    app.set_version_flag("--version", kVersion);

    // CLI11 keeps references to these variables and writes to them during parse, so they have to
    // live at least that long.
    std::string iniFile;
    std::vector<std::string> execLines;
    std::string inputFile;
    bool verbose = false;

    CLI::Option* iniOption =
        app.add_option("--ini", iniFile, "Keep the settings in this ini file (read at start, written at exit)")
            ->type_name("FILE");
    // An option bound to a vector would by default go on taking the words after its first value.
    // With extra arguments off, "--exec /quit script.txt" gives one line, /quit, and leaves
    // script.txt for FILE; a second line needs a second --exec.
    app.add_option("--exec", execLines, "Run this line before reading input (repeatable, in order)")
        ->type_name("LINE")
        ->allow_extra_args(false);
    app.add_flag("--verbose", verbose, "Show the libraries' info lines on standard error too");
    CLI::Option* inputOption =
        app.add_option("FILE", inputFile, "Read the lines from this file (\"-\" or none: standard input)")
            ->type_name("");

    try
    {
        app.parse(aArgc, aArgv);
    }
    catch (const CLI::ParseError& error)
    {
        // CLI11 reports --help and --version as exceptions too, with the code for success. Its
        // exit function prints the fitting text and returns the code; the various nonzero codes
        // are folded into kExitUsage, so that callers see only the statuses the help lists.
        const int status = app.exit(error, aOut, aErr);
        aExitStatus = status == static_cast<int>(CLI::ExitCodes::Success) ? kExitSuccess : kExitUsage;
        return std::nullopt;
    }

    Options options;
    // The count, not the text, tells whether the option was given.
    if (iniOption->count() > 0)
        options.m_iniFile = std::filesystem::path(iniFile);
    options.m_execLines = std::move(execLines);
    options.m_verbose = verbose;
    // "script.txt" sets the path, while "-" or no argument leaves it absent. A file that is really
    // called "-" can be named as "./-".
    if (inputOption->count() > 0 && inputFile != kStandardInput)
        options.m_inputFile = std::filesystem::path(inputFile);

    aExitStatus = kExitSuccess;
    return options;
}

// The ini file takes precedence over the home directory: "conf/shell.ini" gives
// "conf/.console_shell_history" whatever aHome is. A bare "shell.ini" has an empty parent path, so
// the result is a relative name in the working directory, again beside the ini file.
std::filesystem::path HistoryFile(const Options& aOptions, const std::filesystem::path& aHome)
{
    if (aOptions.m_iniFile)
        return aOptions.m_iniFile->parent_path() / kHistoryFileName;
    // Without this check, joining an empty path with the name would give a relative path and leave
    // a history file in whatever directory the shell was started from.
    if (aHome.empty())
        return {};
    return aHome / kHistoryFileName;
}
} // namespace ConsoleShell
