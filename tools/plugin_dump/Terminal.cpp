#include <plugin_dump/Terminal.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace PluginDump
{
bool IsTerminal(std::FILE* aStream) noexcept
{
#ifdef _WIN32
    return _isatty(_fileno(aStream)) != 0;
#else
    return isatty(fileno(aStream)) != 0;
#endif
}
} // namespace PluginDump
