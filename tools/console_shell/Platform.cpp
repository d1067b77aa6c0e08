// The platform-specific code of console_shell. CONSOLE_SHELL_LIBEDIT is defined by the
// build when libedit is there; without it the terminal gets a prompt and plain lines.
#include <console_shell/Platform.h>

#include <console_shell/LineReader.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <istream>
#include <streambuf>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <cwchar>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#endif

#ifdef CONSOLE_SHELL_LIBEDIT
#include <histedit.h>
#endif

namespace ConsoleShell
{
namespace
{
// Written by signal handlers (on Windows, by the console's handler thread), read anywhere.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
std::atomic<int> s_stopSignal{0};
std::atomic<bool> s_interrupted{false};
std::atomic<bool> s_interactive{false};

void RequestStop(int aSignal) noexcept
{
    int none = 0;
    s_stopSignal.compare_exchange_strong(none, aSignal);
}

// Ending the input leaves the cursor after the prompt; what follows starts a new line.
bool EndOfInput()
{
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return false;
}

#ifdef _WIN32
// Windows has no SIGHUP; closing the console window, logging off and shutting down play its part.
constexpr int kHangUp = 1;
// How long the console's handler thread keeps the process alive for the main thread to
// save and end it. The system ends a process whose console was closed after about five
// seconds whatever the handler does.
constexpr DWORD kStopWaitMs = 10000;
// How long a read that Ctrl-C ended waits for the handler thread to note it.
constexpr int kInterruptWaitMs = 200;
constexpr int kInterruptPollMs = 10;

// The thread that reads standard input, so that a request to end can cancel its read.
std::atomic<HANDLE> s_reader{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD aEvent)
{
    if (aEvent == CTRL_C_EVENT && s_interactive)
    {
        s_interrupted = true;
        return TRUE;
    }
    switch (aEvent)
    {
    case CTRL_C_EVENT:
        RequestStop(SIGINT);
        break;
    case CTRL_BREAK_EVENT:
        RequestStop(SIGBREAK);
        break;
    default:
        RequestStop(kHangUp);
        break;
    }
    if (const HANDLE reader = s_reader.load())
        CancelSynchronousIo(reader);
    Sleep(kStopWaitMs);
    return TRUE;
}

void NoteReaderThread()
{
    if (s_reader.load())
        return;
    HANDLE self = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS))
        s_reader = self;
}

// A Ctrl-C ends the console's read before the handler, on a thread of its own, notes it.
bool TakeInterrupt()
{
    for (int waited = 0; !s_interrupted && !s_stopSignal && waited < kInterruptWaitMs; waited += kInterruptPollMs)
        Sleep(kInterruptPollMs);
    if (!s_interrupted.exchange(false))
        return false;
    std::cin.clear();
    std::clearerr(stdin);
    return true;
}

bool ReadTypedLine(std::string& aLine)
{
    NoteReaderThread();
    return static_cast<bool>(std::getline(std::cin, aLine));
}
#else
// A signal handler writes a byte here, so that a wait for input sees it at once.
int s_wakeRead = -1;
int s_wakeWrite = -1;

void OnSignal(int aSignal)
{
    const int saved = errno;
    if (aSignal == SIGINT && s_interactive)
        s_interrupted = true;
    else
        RequestStop(aSignal);
    if (s_wakeWrite >= 0)
    {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = write(s_wakeWrite, &byte, 1);
    }
    errno = saved;
}

bool SignalPending(bool aInterrupts)
{
    return s_stopSignal != 0 || (aInterrupts && s_interrupted);
}

// Waits until standard input can be read; false, at once, when a signal asked the shell to
// end or, with aInterrupts, Ctrl-C was pressed.
bool WaitForInput(bool aInterrupts)
{
    for (;;)
    {
        if (SignalPending(aInterrupts))
            return false;
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {s_wakeRead, POLLIN, 0}};
        const int ready = poll(waits, s_wakeRead >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // Any other failure is the read's to report.
        if (ready < 0 || waits[0].revents != 0)
            return true;
        char bytes[64];
        while (read(s_wakeRead, bytes, sizeof(bytes)) > 0)
        {
        }
    }
}

// Standard input, read straight from the descriptor once WaitForInput allows: the end of
// the stream once a signal is pending.
class StandardInputBuffer final : public std::streambuf
{
protected:
    int_type underflow() override
    {
        for (;;)
        {
            if (!WaitForInput(s_interactive))
                return traits_type::eof();
            const ssize_t count = read(STDIN_FILENO, m_bytes, sizeof(m_bytes));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return traits_type::eof();
            setg(m_bytes, m_bytes, m_bytes + count);
            return traits_type::to_int_type(*gptr());
        }
    }

private:
    char m_bytes[4096];
};

std::istream& StandardInput()
{
    static StandardInputBuffer s_buffer;
    static std::istream s_stream(&s_buffer);
    return s_stream;
}

bool TakeInterrupt()
{
    if (!s_interrupted.exchange(false))
        return false;
    StandardInput().clear();
    return true;
}

bool ReadTypedLine(std::string& aLine)
{
    return static_cast<bool>(std::getline(StandardInput(), aLine));
}
#endif

// Used where there is no line editor, or when it cannot take over the terminal. The
// terminal echoes the Ctrl-C and drops what was typed; the prompt comes again.
bool ReadPlainLine(const std::string& aPrompt, std::string& aLine)
{
    for (;;)
    {
        std::cout << aPrompt << std::flush;
        if (ReadTypedLine(aLine))
            return true;
        if (s_stopSignal != 0 || !TakeInterrupt())
            return EndOfInput();
        std::fputs("\n", stdout);
    }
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

void WatchSignals(bool aInteractive)
{
    s_interactive = aInteractive;
#ifdef _WIN32
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
#else
    int wake[2];
    if (pipe(wake) == 0)
    {
        for (const int end : wake)
        {
            fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
            fcntl(end, F_SETFD, FD_CLOEXEC);
        }
        s_wakeRead = wake[0];
        s_wakeWrite = wake[1];
    }

    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // Other calls go on after the handler; only the wait for input is cut short.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        struct sigaction previous = {};
        // A signal ignored from the start stays ignored, as nohup and background jobs expect.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
#endif
}

int StopSignal() noexcept
{
    return s_stopSignal;
}

void EndBySignal(int aSignal)
{
    std::fflush(nullptr);
#ifdef _WIN32
    ExitProcess(static_cast<UINT>(128 + aSignal));
#else
    std::signal(aSignal, SIG_DFL);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, aSignal);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    raise(aSignal);
    // Only a signal whose default is not to end the process comes back.
    std::_Exit(128 + aSignal);
#endif
}

bool ReadStandardInputLine(std::string& aLine, size_t aMaxKept)
{
#ifdef _WIN32
    NoteReaderThread();
    std::istream& input = std::cin;
#else
    std::istream& input = StandardInput();
#endif
    if (s_stopSignal != 0)
        return false;
    const bool read = ReadLine(input, aLine, aMaxKept);
    // A line that comes with the request to end is not run.
    return read && s_stopSignal == 0;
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

// libedit's own reader, but one that a signal cuts short: -1 with EINTR, after which
// el_gets gives the terminal back in its normal mode and returns no line. A character is
// decoded the way libedit decodes one: bytes that make no character are dropped.
int ReadCharacter(EditLine*, wchar_t* aCharacter)
{
    char bytes[MB_LEN_MAX];
    size_t count = 0;
    for (;;)
    {
        if (!WaitForInput(true))
        {
            errno = EINTR;
            *aCharacter = L'\0';
            return -1;
        }
        const ssize_t got = read(STDIN_FILENO, bytes + count, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            *aCharacter = L'\0';
            return got < 0 ? -1 : 0;
        }
        ++count;
        for (;;)
        {
            std::mbstate_t state = {};
            const size_t used = std::mbrtowc(aCharacter, bytes, count, &state);
            if (used == static_cast<size_t>(-2))
            {
                if (count < sizeof(bytes))
                    break;
                errno = EILSEQ;
                *aCharacter = L'\0';
                return -1;
            }
            if (used != static_cast<size_t>(-1))
                return 1;
            // An invalid sequence: its last byte may start the next character.
            if (count == 1)
            {
                count = 0;
                break;
            }
            bytes[0] = bytes[count - 1];
            count = 1;
        }
    }
}

// What was typed stays on the screen, marked as dropped, and the next prompt starts below it.
void ShowInterrupted(EditLine* aEditor)
{
    if (const LineInfo* line = el_line(aEditor); line && line->cursor && line->lastchar > line->cursor)
        std::fwrite(line->cursor, 1, static_cast<size_t>(line->lastchar - line->cursor), stdout);
    std::fputs("^C\n", stdout);
    std::fflush(stdout);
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

    // libedit decodes what is typed by the locale's character set: in the "C" locale a
    // program starts in, every byte past ASCII ("é" in UTF-8) would be dropped.
    std::setlocale(LC_CTYPE, "");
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
    // The shell's own handlers take the signals (WatchSignals): libedit's would pass them on
    // to the whole process group, ending the shell and whatever shares its group.
    el_set(m_state->m_editor, EL_SIGNAL, 0);
    el_set(m_state->m_editor, EL_GETCFN, &ReadCharacter);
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

    for (;;)
    {
        // A Ctrl-C pressed while no line was being typed has nothing to drop.
        s_interrupted = false;
        int length = 0;
        const char* text = el_gets(m_state->m_editor, &length);
        if (!text && s_stopSignal == 0 && s_interrupted.exchange(false))
        {
            ShowInterrupted(m_state->m_editor);
            continue;
        }
        if (!text || length <= 0)
            return EndOfInput();

        aLine.assign(text, static_cast<size_t>(length));
        break;
    }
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
