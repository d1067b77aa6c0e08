#pragma once

// File names compared as the game compares them on its own, case-insensitive file
// system: the ASCII letters A to Z match their lower case; every other byte, UTF-8
// included, matches only itself.

#include <Kestrel/Containers.h>

#include <string_view>

// aName with A to Z lowered, written into aFolded (whose storage is used again).
inline void FoldAsciiCase(std::string_view aName, Kestrel::String& aFolded)
{
    aFolded.assign(aName.data(), aName.size());
    for (char& letter : aFolded)
    {
        if (letter >= 'A' && letter <= 'Z')
            letter = char(letter - 'A' + 'a');
    }
}

inline Kestrel::String FoldAsciiCase(std::string_view aName)
{
    Kestrel::String folded;
    FoldAsciiCase(aName, folded);
    return folded;
}
