#pragma once

// The lists of plugin names the loader reads before it looks at any plugin file:
// "loadorder.txt", the game's plugins file ("Plugins.txt") and its list of Creation Club
// files ("Skyrim.ccc"). A list is read whole, but only when it is a regular file of at
// most kMaxListFileSize bytes naming at most kMaxListEntries files (a large real list
// names a few thousand), so that a pipe, a device or an enormous list costs neither a
// wait nor memory. Lines end in LF or CR LF; a UTF-8 byte-order mark before the first
// line is skipped; blanks and tabs at the end of a line are no part of it (no Windows
// file name ends in one); empty lines and lines starting with '#' are passed over, and
// every other line counts as an entry. Names come out as UTF-8. One thread.

#include <Kestrel/Containers.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

inline constexpr size_t kMaxListFileSize = size_t(16) << 20;
inline constexpr size_t kMaxListEntries = 65536;

// A name a list gives, as UTF-8, and its line (counted from 1), for messages.
struct ListedName
{
    Kestrel::String m_name;
    size_t m_line = 0;
};

// Reads the list file aPath whole into aText, with Kestrel::ReadSmallFile's errors for
// the bound kMaxListFileSize. Logs nothing.
std::error_code ReadListFile(const std::filesystem::path& aPath, Kestrel::String& aText);
// Whether ReadListFile's aError refuses what it opened (no regular file, or too large),
// rather than being the system's reason why nothing could be opened or read.
bool IsRefusedListFile(const std::error_code& aError);
// Why a list file could not be read, in a few words for a log line: "it is a directory".
std::string DescribeListFileError(const std::error_code& aError);

// The names of "loadorder.txt" (its text aText), in order. A line whose last letter is
// not m, p or l, in either case, is logged and passed over; a name listed again (ignoring
// ASCII case) is loaded where its first listing puts it, since the files between the
// two may name it as a master, and the later line is logged as left out. False, with an
// error line and no names, when aText holds more than kMaxListEntries entries.
bool ParseLoadOrderFile(std::string_view aText, Kestrel::Vector<Kestrel::String>& aNames);

// The active names of the game's plugins file (its text aText, named aFile in log lines)
// in order: the lines that start with '*', the mark taken off. A line without it names an
// installed plugin that is not active. The names are Windows-1252, or UTF-8 after a
// byte-order mark (which says so). An active name that is no plugin file name
// (IsPluginFileName) is logged and passed over. Names listed more than once are all
// kept: the game order decides. False as ParseLoadOrderFile.
bool ParsePluginsFile(std::string_view aText, std::string_view aFile, Kestrel::Vector<ListedName>& aActive);

// The names of the game's Creation Club list (its text aText, named aFile in log lines),
// one a line, Windows-1252, in order; otherwise as ParsePluginsFile.
bool ParseCreationClubFile(std::string_view aText, std::string_view aFile, Kestrel::Vector<ListedName>& aNames);
