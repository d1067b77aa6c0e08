#pragma once

// File names compared as the game compares them on its own, case-insensitive file
// system: the ASCII letters A to Z match their lower case; every other byte, UTF-8
// included, matches only itself. Names are UTF-8 in the loader, as the data directory
// gives them; the game's own lists and the master names inside its files are
// Windows-1252, which FileNames.cpp converts.

#include <Kestrel/Containers.h>

#include <algorithm>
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

// Whether aName ends in aExtension (".esp"), ignoring ASCII case.
inline bool HasExtension(std::string_view aName, std::string_view aExtension) noexcept
{
    if (aName.size() < aExtension.size())
        return false;
    const std::string_view end = aName.substr(aName.size() - aExtension.size());
    return std::equal(end.begin(), end.end(), aExtension.begin(),
                      [](char aLeft, char aRight) { return FoldAsciiLetter(aLeft) == FoldAsciiLetter(aRight); });
}

// What the last letter of a name says of its file, in either case, as "loadorder.txt"
// tells files apart.
enum class LastLetterKind
{
    kNone,
    kMaster,
    kPlugin,
    kLight,
};

constexpr LastLetterKind KindByLastLetter(std::string_view aName) noexcept
{
    if (aName.empty())
        return LastLetterKind::kNone;
    switch (FoldAsciiLetter(aName.back()))
    {
    case 'm':
        return LastLetterKind::kMaster;
    case 'p':
        return LastLetterKind::kPlugin;
    case 'l':
        return LastLetterKind::kLight;
    default:
        return LastLetterKind::kNone;
    }
}

// The name of a plugin file as the game takes one: ending in ".esm", ".esp" or ".esl",
// in any case.
inline bool IsPluginFileName(std::string_view aName) noexcept
{
    return HasExtension(aName, ".esm") || HasExtension(aName, ".esp") || HasExtension(aName, ".esl");
}

// A file the game loads among the masters by its name alone: ".esm" or ".esl".
inline bool IsMasterFileName(std::string_view aName) noexcept
{
    return HasExtension(aName, ".esm") || HasExtension(aName, ".esl");
}

// Windows-1252 text as UTF-8. The five bytes that 1252 leaves undefined become the
// control characters of the same number, as Windows converts them.
Kestrel::String Windows1252ToUtf8(std::string_view aText);
// UTF-8 text as Windows-1252; false, with aConverted unspecified, when aText is no valid
// UTF-8 or holds a character 1252 cannot write.
bool Utf8ToWindows1252(std::string_view aText, Kestrel::String& aConverted);
