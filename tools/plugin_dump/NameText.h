#pragma once

// Names of files as the outputs show them. A name is the bytes "loadorder.txt" (or a
// header's master list) gives it, which are the file system's text: UTF-8, as the
// library names files on every system. A name reads as the characters it spells; a
// byte that is part of no valid UTF-8 character (a name written in another encoding)
// stays that byte, so that nothing is lost and no name reads as another:
// - in JSON, a character outside printable ASCII is \uXXXX (upper-case hex; a pair of
//   surrogates above U+FFFF), '"' and '\' are \u0022 and \u005C, and a byte b that is
//   no UTF-8 is \uDCbb (U+DC80 to U+DCFF, which no valid UTF-8 gives: Python's
//   "surrogateescape", the string os.fsdecode gives for such a name). A name of
//   printable ASCII is written as the dump writes bytes.
// - as text, a printable character is itself; '"' and '\' follow a backslash; each byte
//   of a control character (U+0000 to U+001F, U+007F to U+009F) and each byte that is
//   no UTF-8 is \xNN, so that no name can move the cursor or set a terminal's title.
// Strings from inside records keep the dump's rule, byte for byte (JsonText.h).
// Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace PluginDump
{
// One step through a name: a valid UTF-8 character, or one byte that starts none.
struct NamePiece
{
    // The character, or the byte.
    char32_t m_value = 0;
    // Of the name's bytes, 1 for a byte that is no UTF-8.
    size_t m_length = 1;
    bool m_isCharacter = false;
};

// The piece of aName at aPosition (before its end). Valid UTF-8 as Unicode defines it:
// no overlong form, no surrogate, nothing above U+10FFFF.
NamePiece ReadNamePiece(std::string_view aName, size_t aPosition) noexcept;

// The lowest and highest code point a byte that is no UTF-8 stands for: U+DC00 + byte.
inline constexpr char32_t kFirstByteSurrogate = 0xDC80;
inline constexpr char32_t kLastByteSurrogate = 0xDCFF;

// A control character: U+0000 to U+001F and U+007F to U+009F, which the outputs never
// show as themselves.
bool IsControlCharacter(char32_t aCharacter) noexcept;

// aName as a JSON string, quotes included, appended to aOut.
void AppendNameJson(std::string_view aName, std::string& aOut);
// aName as text.
std::string NameText(std::string_view aName);
} // namespace PluginDump
