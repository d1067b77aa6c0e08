// The platform-specific piece of the loader: where the game keeps its plugins file. On
// Windows that is the user's local application data; elsewhere the game runs under
// Proton, which gives it a Windows user folder of its own inside the Steam library.
#include <es_loader/GameOrder.h>

#include <es_loader/FileNames.h>

#include <Kestrel/Files.h>

#include <fmt/format.h>

#if defined(_WIN32)
#include <windows.h>

#include <vector>
#endif

namespace
{
namespace fs = std::filesystem;

// The game's folder of its own under the user's local application data.
constexpr std::string_view kGameAppDataFolder = "Skyrim Special Edition";
} // namespace

#if defined(_WIN32)
bool FindDefaultPluginsFile(const fs::path&, fs::path& aPath, std::string& aWhyNot)
{
    constexpr const wchar_t* kVariable = L"LOCALAPPDATA";
    std::vector<wchar_t> value(MAX_PATH);
    for (;;)
    {
        const DWORD length = GetEnvironmentVariableW(kVariable, value.data(), DWORD(value.size()));
        if (length == 0)
        {
            aWhyNot = "the environment variable LOCALAPPDATA is not set";
            return false;
        }
        if (length < value.size())
        {
            aPath = fs::path(std::wstring(value.data(), length)) / kGameAppDataFolder / kPluginsFileName;
            return true;
        }
        // Too small: length is the size it needs, with the terminating null.
        value.resize(length);
    }
}
#else
namespace
{
// Steam's application id of the game, which names its Proton prefix.
constexpr std::string_view kSteamAppId = "489830";

// Whether aGame is <library>/steamapps/common/<game>; the library's steamapps folder,
// spelled as in aGame, in aSteamApps.
bool IsInSteamLibrary(const fs::path& aGame, fs::path& aSteamApps)
{
    const fs::path common = aGame.parent_path();
    aSteamApps = common.parent_path();
    return !aGame.filename().empty() && FoldAsciiCase(common.filename().string()) == "common" &&
           FoldAsciiCase(aSteamApps.filename().string()) == "steamapps";
}
} // namespace

bool FindDefaultPluginsFile(const fs::path& aGame, fs::path& aPath, std::string& aWhyNot)
{
    // As given (a link to the library keeps its own name), else where it really lies.
    std::error_code error;
    fs::path game = fs::absolute(aGame, error).lexically_normal();
    if (game.filename().empty())
        game = game.parent_path();
    fs::path steamApps;
    bool found = IsInSteamLibrary(game, steamApps);
    if (!found)
    {
        const fs::path real = fs::canonical(aGame, error);
        found = !error && IsInSteamLibrary(real, steamApps);
    }
    if (!found)
    {
        aWhyNot = fmt::format("the game folder {} is not in a Steam library's steamapps/common, so the game's Proton "
                              "prefix is not known",
                              Kestrel::ToUtf8(game));
        return false;
    }
    aPath = steamApps / "compatdata" / kSteamAppId / "pfx" / "drive_c" / "users" / "steamuser" / "AppData" / "Local" /
            kGameAppDataFolder / kPluginsFileName;
    return true;
}
#endif
