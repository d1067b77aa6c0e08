#pragma once

// Whole-file helpers, all in binary mode, and the listing of a directory. None throws
// of its own.

#include <Kestrel/Buffer.h>
#include <Kestrel/Containers.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace Kestrel
{
// The file's bytes in a String on the current allocator. A file that cannot be
// opened or measured yields an empty String and an error line.
String ReadWholeFile(const std::filesystem::path& aPath);
// Replaces the file's content with aText in place; false when the file cannot be written
// (a failure part way leaves part of the text).
bool WriteWholeFile(const std::filesystem::path& aPath, const String& aText);
// Replaces the file as a whole: aText goes to a new file beside it (aPath's name, a
// number unique to this call, ".tmp"), reaches the disk, and is renamed over aPath,
// which keeps its permissions (and, for a link, the link); the rename is on disk before
// it returns. Whatever fails or crashes on the way, aPath holds the old file or the new
// one, and no other file is touched. Once the rename is done the call has succeeded: a
// folder that cannot then be synced gives a warning line naming aPath, and true. On
// failure: false, an error line naming aPath, and the temporary file removed.
bool ReplaceWholeFile(const std::filesystem::path& aPath, const String& aText);

// The first bytes of a regular file, opened as MappedFile opens one (never waiting on a
// pipe or a device): aStart receives the first aSize of them, or the whole file when it
// is shorter, and aFileSize its size. False, with aStart empty, when aPath (native,
// null-terminated) names no regular file that can be opened and read. Logs nothing.
bool ReadFileStart(const std::filesystem::path::value_type* aPath, size_t aSize, Buffer& aStart,
                   uint64_t& aFileSize) noexcept;

// The whole of a small regular file, read into aText (on the current allocator), opened
// as ReadFileStart opens one: a pipe, a device or a socket of that name, or a link to
// one, is turned away at once without waiting on it or reading from it. Returns the
// system's error for a file that cannot be opened or read, std::errc::is_a_directory
// for a directory, std::errc::invalid_argument for any other file that is not a regular
// one, std::errc::file_too_large, before anything is read, for a file of more than
// aMaxSize bytes; aText is empty then. Logs nothing.
std::error_code ReadSmallFile(const std::filesystem::path& aPath, size_t aMaxSize, String& aText);

// What tells one version of a file from another: its size and last modification time
// (nanoseconds on POSIX systems, 100-nanosecond ticks on Windows), and which file it is
// on which volume (device and inode, or volume serial number and file index), so that a
// file replaced by another of the same size and time still differs.
struct FileIdentity
{
    uint64_t m_size = 0;
    int64_t m_modified = 0;
    uint64_t m_volume = 0;
    uint64_t m_file = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at aPath (native, null-terminated) now; false when
// there is none. Opens nothing on POSIX systems; on Windows it opens the file for no
// access, sharing everything, for as long as the call takes.
bool IdentifyFile(const std::filesystem::path::value_type* aPath, FileIdentity& aIdentity) noexcept;

// The path as UTF-8 text, on every system: path::string() uses the ANSI code page on
// Windows, which cannot hold every name. Throws std::system_error where the path is
// no valid text (an unpaired surrogate in a Windows name).
std::string ToUtf8(const std::filesystem::path& aPath);

// A directory entry's name as the system spells it, valid for the one call it is passed to.
using NativeName = std::basic_string_view<std::filesystem::path::value_type>;
// Calls aVisit with the name of every entry of aDirectory but "." and "..", of every
// kind, in the system's order, without entering subdirectories. Returns the error that
// ended the pass early (the directory cannot be opened, or reading it failed), else none.
std::error_code ListDirectory(const std::filesystem::path& aDirectory, const std::function<void(NativeName)>& aVisit);
} // namespace Kestrel
