/*
 * Builds one session and hands it to Shell::Run. The loggers come first, then the registry, the
 * example items and the shell, and only then is the command line parsed. What remains is choosing
 * where lines come from: the plain stream or the terminal editor, either one wrapped as a
 * LineSource that Shell::Run calls on its input thread. The objects it refers to are locals here
 * and stay alive long enough, because Shell::Run joins that thread before it returns.
 */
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

// Command output stands alone on its line; anything above info starts with its level,
// "error: Unknown command. Type /help for help.", so scripts can tell the two apart.
class LevelPrefix final : public spdlog::custom_flag_formatter
{
public:
    void format(const spdlog::details::log_msg& aMessage, const std::tm&, spdlog::memory_buf_t& aDest) override
    {
        if (aMessage.level <= spdlog::level::info)
            return;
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
// registry's set-up steps are info lines; a session shows only what goes wrong.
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
    // Opening a directory for reading can succeed on POSIX systems and would then look like empty
    // input. For a missing path is_directory gives false without throwing, and the open fails
    // instead.
    if (!std::filesystem::is_directory(aPath, error))
        aFile.open(aPath, std::ios::binary);
    if (aFile.is_open())
        return true;
    spdlog::error("cannot read the input file {}", Kestrel::ToUtf8(aPath));
    return false;
}
} // namespace

int Run(int aArgc, const char* const* aArgv)
{
    SendDiagnosticsToStandardError();
    const std::shared_ptr<spdlog::logger> out = MakeOutputLogger();

    Console::ConsoleRegistry registry(kOutputLogger);
    RegisterExampleItems(registry, out);
    Shell shell(registry, out);

    int status = kExitSuccess;
    // The help lists what is registered by now, so the shell, which adds /save and /quit, is built
    // before this call.
    const std::optional<Options> options =
        ParseOptions(aArgc, aArgv, DescribeItems(registry), std::cout, std::cerr, status);
    if (!options)
        return status;

    std::ifstream file;
    if (options->m_inputFile && !OpenInputFile(*options->m_inputFile, file))
        return kExitFailure;

    if (options->m_inputFile || !IsInputTerminal())
    {
        std::istream& input = options->m_inputFile ? static_cast<std::istream&>(file) : std::cin;
        // One byte over the limit is kept so that Submit can see the excess: a 5000-byte line
        // arrives as 4097 bytes and is rejected, one of 4096 passes.
        const LineSource lines = [&input](std::string& aLine) { return ReadLine(input, aLine, kMaxLineLength + 1); };
        shell.Run(*options, lines, false);
        return kExitSuccess;
    }

    LineEditor editor(kProgramName, kPrompt, HistoryFile(*options, HomeDirectory()));
    out->info("{} {}: type /help for the commands, /quit or Ctrl-D to leave", kProgramName, kVersion);
    const LineSource lines = [&editor](std::string& aLine) { return editor.ReadLine(aLine); };
    shell.Run(*options, lines, true);
    return kExitSuccess;
}
} // namespace ConsoleShell
