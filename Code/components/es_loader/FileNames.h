#pragma once

// File names compared as the game compares them on its own, case-insensitive file
// system: the ASCII letters A to Z match their lower case; every other byte, UTF-8
// included, matches only itself.

#include <Kestrel/Containers.h>

#include <string_view>

// A to Z lowered, every other byte as it is. Editor ids compare the same way.
constexpr char FoldAsciiLetter(char aLetter) noexcept
{
    return aLetter >= 'A' && aLetter <= 'Z' ? char(aLetter - 'A' + 'a') : aLetter;
}

// aName with A to Z lowered, written into aFolded (whose storage is used again).
inline void FoldAsciiCase(std::string_view aName, Kestrel::String& aFolded)
{
    aFolded.assign(aName.data(), aName.size());
    for (char& letter : aFolded)
        letter = FoldAsciiLetter(letter);
}

inline Kestrel::String FoldAsciiCase(std::string_view aName)
{
    Kestrel::String folded;
    FoldAsciiCase(aName, folded);
    return folded;
}
