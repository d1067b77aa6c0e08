#pragma once

// What a load reads its order from: a data directory's "loadorder.txt", or a game
// installation, read as the game reads it (GameOrder.h, docs/load-order.md).

#include <filesystem>

// The load order's file in the data directory.
inline constexpr const char* kLoadOrderFileName = "loadorder.txt";

// A game installation, to be read as the game reads it (see the ESLoader constructor).
struct GameInstallation
{
    // The game folder, which holds the data directory "Data" and "Skyrim.ccc".
    std::filesystem::path m_directory;
    // The game's list of plugins ("Plugins.txt"); empty: where the game keeps it.
    std::filesystem::path m_pluginsFile;
};
