#include <console_shell/Program.h>

#include <Kestrel/Files.h>

#include <console_shell/ExampleItems.h>
#include <console_shell/LineReader.h>
#include <console_shell/Options.h>
#include <console_shell/Platform.h>
#include <console_shell/Shell.h>

#include <console/ConsoleRegistry.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace ConsoleShell
{
namespace
{
constexpr const char* kProgramName = "console_shell";
constexpr const char* kPrompt = "> ";

constexpr const char* kStandardInputName = "<stdin>";

// Command output stands alone on its line; anything above info starts with its level,
// "error: Unknown command. Type /help for help.", so scripts can tell the two apart, and
// before it with the line it is about, when it names one: "script.txt:3: error: ...".
class LevelPrefix final : public spdlog::custom_flag_formatter
{
public:
    void format(const spdlog::details::log_msg& aMessage, const std::tm&, spdlog::memory_buf_t& aDest) override
    {
        if (aMessage.level <= spdlog::level::info)
            return;
        if (!aMessage.source.empty())
            fmt::format_to(std::back_inserter(aDest), "{}:{}: ", aMessage.source.filename, aMessage.source.line);
        const spdlog::string_view_t level = spdlog::level::to_string_view(aMessage.level);
        aDest.append(level.data(), level.data() + level.size());
        aDest.push_back(':');
        aDest.push_back(' ');
    }

    // spdlog clones a pattern formatter together with its custom flags, so each flag must be able
    // to copy itself.
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override { return std::make_unique<LevelPrefix>(); }
};

std::shared_ptr<spdlog::logger> MakeOutputLogger()
{
    auto logger = spdlog::stdout_color_mt(kOutputLogger);
    // Lines end in "\n" on every system, as the rest of the output does.
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    // The flag is added before set_pattern, which compiles the pattern and has to know '*' by
    // then. %^ and %$ enclose the prefix alone, so the message text is not coloured.
    formatter->add_flag<LevelPrefix>('*').set_pattern("%^%*%$%v");
    logger->set_formatter(std::move(formatter));
    return logger;
}

// "console_shell: error: ...", away from the conversation on standard output. The
// registry's set-up steps are info lines; a session shows only what goes wrong, unless
// --verbose asks for them.
void SendDiagnosticsToStandardError()
{
    auto logger = spdlog::stderr_color_mt(kProgramName);
    logger->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%n: %^%l%$: %v", spdlog::pattern_time_type::local, "\n"));
    logger->set_level(spdlog::level::warn);
    spdlog::set_default_logger(std::move(logger));
}

bool OpenInputFile(const std::filesystem::path& aPath, std::ifstream& aFile)
{
    std::error_code error;
    if (!std::filesystem::is_directory(aPath, error))
        aFile.open(aPath, std::ios::binary);
    if (aFile.is_open())
        return true;
    spdlog::error("cannot read the input file {}", Kestrel::ToUtf8(aPath));
    return false;
}

Console::ConsoleRegistry& WithExampleItems(Console::ConsoleRegistry& aRegistry,
                                           const std::shared_ptr<spdlog::logger>& aOut)
{
    RegisterExampleItems(aRegistry, aOut);
    return aRegistry;
}

// The console as a session uses it: the registry with the example items, then the host.
struct Session
{
    explicit Session(const std::shared_ptr<spdlog::logger>& aOut)
        : m_registry(kOutputLogger)
        , m_shell(WithExampleItems(m_registry, aOut), aOut)
    {
    }

    Console::ConsoleRegistry m_registry;
    Shell m_shell;
};
} // namespace

int Run(int aArgc, const char* const* aArgv)
{
    SendDiagnosticsToStandardError();
    const std::shared_ptr<spdlog::logger> out = MakeOutputLogger();

    // Built once the command line is known, so that --verbose shows what the registry logs
    // while it is built; --help builds it sooner, to describe it.
    std::optional<Session> session;
    const auto build = [&]() -> Session& {
        if (!session)
            session.emplace(out);
        return *session;
    };

    int status = kExitSuccess;
    const std::optional<Options> options = ParseOptions(
        aArgc, aArgv, [&] { return DescribeItems(build().m_registry); }, std::cout, std::cerr, status);
    if (!options)
        return status;
    if (options->m_verbose)
        spdlog::default_logger()->set_level(spdlog::level::info);
    Shell& shell = build().m_shell;

    std::ifstream file;
    if (options->m_inputFile && !OpenInputFile(*options->m_inputFile, file))
        return kExitFailure;

    const bool interactive = !options->m_inputFile && IsInputTerminal();
    WatchSignals(interactive);
    Input input;
    input.m_stopRequested = [] { return StopSignal() != 0; };
    std::optional<LineEditor> editor;
    if (options->m_inputFile)
    {
        input.m_name = Kestrel::ToUtf8(*options->m_inputFile);
        input.m_lines = [&file](std::string& aLine) { return ReadLine(file, aLine, kMaxLineLength + 1); };
    }
    else if (!interactive)
    {
        input.m_name = kStandardInputName;
        input.m_lines = [](std::string& aLine) { return ReadStandardInputLine(aLine, kMaxLineLength + 1); };
    }
    else
    {
        editor.emplace(kProgramName, kPrompt, HistoryFile(*options, HomeDirectory()));
        out->info("{} {}: type /help for the commands, /quit or Ctrl-D to leave", kProgramName, kVersion);
        input.m_lines = [&editor](std::string& aLine) { return editor->ReadLine(aLine); };
        input.m_interactive = true;
    }

    const SessionEnd end = shell.Run(*options, input);
    if (const int signal = StopSignal())
        EndBySignal(signal);
    return end.m_settingsKept && end.m_lineErrors == 0 ? kExitSuccess : kExitFailure;
}
} // namespace ConsoleShell
