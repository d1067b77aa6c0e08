#include <plugin_dump/Terminal.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace PluginDump
{
bool IsTerminal(std::FILE* aStream) noexcept
{
#ifdef _WIN32
    // _isatty is also true for the null device; only a console has a console mode.
    DWORD mode = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(aStream)));
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
    return isatty(fileno(aStream)) != 0;
#endif
}

void UseBinaryMode([[maybe_unused]] std::FILE* aStream) noexcept
{
#ifdef _WIN32
    _setmode(_fileno(aStream), _O_BINARY);
#endif
}
} // namespace PluginDump
