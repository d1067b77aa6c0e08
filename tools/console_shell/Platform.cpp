// The platform-specific code of console_shell. CONSOLE_SHELL_LIBEDIT is defined by the
// build when libedit is there; without it the terminal gets a prompt and plain lines.
#include <console_shell/Platform.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifdef CONSOLE_SHELL_LIBEDIT
#include <histedit.h>
#endif

namespace ConsoleShell
{
namespace
{
// Ending the input leaves the cursor after the prompt; what follows starts a new line.
bool EndOfInput()
{
    std::fputs("\n", stdout);
    return false;
}

// Used where there is no line editor, or when it cannot take over the terminal.
bool ReadPlainLine(const std::string& aPrompt, std::string& aLine)
{
    std::cout << aPrompt << std::flush;
    if (!std::getline(std::cin, aLine))
        return EndOfInput();
    return true;
}
} // namespace

bool IsInputTerminal() noexcept
{
#ifdef _WIN32
    // _isatty is also true for the null device; only a console has a console mode.
    DWORD mode = 0;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

void UseBinaryOutput() noexcept
{
#ifdef _WIN32
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

std::filesystem::path HomeDirectory()
{
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    return home ? std::filesystem::path(home) : std::filesystem::path();
}

#ifdef CONSOLE_SHELL_LIBEDIT
namespace
{
// Lines kept in the history file; older ones fall off.
constexpr int kHistorySize = 1000;

char* ShowPrompt(EditLine* aEditor)
{
    void* prompt = nullptr;
    el_get(aEditor, EL_CLIENTDATA, &prompt);
    return static_cast<char*>(prompt);
}
} // namespace

struct LineEditor::State
{
    std::string m_prompt;
    std::string m_historyFile;
    EditLine* m_editor = nullptr;
    History* m_history = nullptr;
    HistEvent m_event{};
};

LineEditor::LineEditor(const char* aProgramName, std::string aPrompt, std::filesystem::path aHistoryFile)
    : m_state(std::make_unique<State>())
{
    m_state->m_prompt = std::move(aPrompt);
    m_state->m_historyFile = aHistoryFile.string();

    m_state->m_history = history_init();
    m_state->m_editor = el_init(aProgramName, stdin, stdout, stderr);
    if (!m_state->m_history || !m_state->m_editor)
        return;

    history(m_state->m_history, &m_state->m_event, H_SETSIZE, kHistorySize);
    history(m_state->m_history, &m_state->m_event, H_SETUNIQUE, 1);
    if (!m_state->m_historyFile.empty())
        history(m_state->m_history, &m_state->m_event, H_LOAD, m_state->m_historyFile.c_str());

    el_set(m_state->m_editor, EL_CLIENTDATA, m_state->m_prompt.data());
    el_set(m_state->m_editor, EL_PROMPT, &ShowPrompt);
    el_set(m_state->m_editor, EL_EDITOR, "emacs");
    el_set(m_state->m_editor, EL_HIST, history, m_state->m_history);
    // Ctrl-C and friends give the terminal back in its normal mode before they act.
    el_set(m_state->m_editor, EL_SIGNAL, 1);
    // The user's ~/.editrc, as other libedit programs read it.
    el_source(m_state->m_editor, nullptr);
}

LineEditor::~LineEditor()
{
    if (m_state->m_editor)
        el_end(m_state->m_editor);
    if (m_state->m_history)
        history_end(m_state->m_history);
}

bool LineEditor::ReadLine(std::string& aLine)
{
    if (!m_state->m_editor || !m_state->m_history)
        return ReadPlainLine(m_state->m_prompt, aLine);

    int length = 0;
    const char* text = el_gets(m_state->m_editor, &length);
    if (!text || length <= 0)
        return EndOfInput();

    aLine.assign(text, static_cast<size_t>(length));
    while (!aLine.empty() && (aLine.back() == '\n' || aLine.back() == '\r'))
        aLine.pop_back();
    if (aLine.find_first_not_of(" \t") == std::string::npos)
        return true;

    history(m_state->m_history, &m_state->m_event, H_ENTER, aLine.c_str());
    // Saved line by line, so that a session ended by a signal keeps what was typed.
    if (!m_state->m_historyFile.empty())
        history(m_state->m_history, &m_state->m_event, H_SAVE, m_state->m_historyFile.c_str());
    return true;
}
#else
struct LineEditor::State
{
    std::string m_prompt;
};

LineEditor::LineEditor(const char*, std::string aPrompt, std::filesystem::path) : m_state(std::make_unique<State>())
{
    m_state->m_prompt = std::move(aPrompt);
}

LineEditor::~LineEditor() = default;

bool LineEditor::ReadLine(std::string& aLine)
{
    return ReadPlainLine(m_state->m_prompt, aLine);
}
#endif
} // namespace ConsoleShell
