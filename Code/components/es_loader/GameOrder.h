#pragma once

// The load order of a game installation, built as the game builds it from the files it
// finds (the rules as the widely used load-order tools describe the game's behaviour;
// docs/load-order.md gives them with their sources):
//  1. the official masters Skyrim.esm, Update.esm, Dawnguard.esm, HearthFires.esm and
//     Dragonborn.esm, in that order, each when it is in the data directory;
//  2. the names of the game folder's "Skyrim.ccc" (the Creation Club files), in its
//     order, each when it is there;
//  3. the active names of the plugins file, in its order (PluginLists.h), each when it is
//     there; one that is not is named in a warning and takes no index.
// A name placed already (ignoring ASCII case) is not placed again: an official master or
// a Creation Club file listed in the plugins file keeps its place, and a name the plugins
// file lists twice loads where its first active line puts it, the later line named in a
// warning. Then masters load before plugins: every file whose name ends in ".esm" or
// ".esl", or whose header carries the master flag, comes before every other one, each
// group keeping its order; and a file that a master names as one of its masters, if it
// would come after that master, is moved up to load just before it (whether it is a
// master or not), as the game does. Names are looked up in the data directory as
// DirectoryIndex finds them; light files take light indices as in any load order
// (LoadOrder.h). One thread.

#include <es_loader/LoadFailure.h>
#include <es_loader/LoadInput.h>

#include <Kestrel/Containers.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

inline constexpr std::array<std::string_view, 5> kOfficialMasters = {
    "Skyrim.esm", "Update.esm", "Dawnguard.esm", "HearthFires.esm", "Dragonborn.esm",
};
inline constexpr std::string_view kGameDataDirectoryName = "Data";
inline constexpr std::string_view kCreationClubFileName = "Skyrim.ccc";
inline constexpr std::string_view kPluginsFileName = "Plugins.txt";

// The data directory of the game folder aGame: its entry "Data", else the first, in
// sorted order, of its directories whose names equal that ignoring ASCII case; aGame
// joined with "Data" when it has none or cannot be read.
std::filesystem::path FindDataDirectory(const std::filesystem::path& aGame);

// Where the game keeps its plugins file for the game folder aGame (GamePlatform.cpp):
// on Windows in "%LOCALAPPDATA%\Skyrim Special Edition", elsewhere in the same folder of
// the game's Proton prefix. False, with the reason in aWhyNot, when that cannot be told.
bool FindDefaultPluginsFile(const std::filesystem::path& aGame, std::filesystem::path& aPath, std::string& aWhyNot);

// The names of the load order of aGame, whose data directory is aData, in order, as
// UTF-8. False, with an error line and aFailure filled in, when the plugins file is not
// found or a list file cannot be read. The data directory's errors propagate as
// DirectoryIndex throws them.
bool BuildGameOrder(const GameInstallation& aGame, const std::filesystem::path& aData,
                    Kestrel::Vector<Kestrel::String>& aNames, LoadFailure& aFailure);
