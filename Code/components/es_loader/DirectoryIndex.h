#pragma once

// Where the loader finds the files of its load order: the entries of one directory
// that carry one of the names asked for, read in a single pass. A name is the
// entry's last path component as a narrow string, compared byte for byte
// (case-sensitive). Entries of every kind count; subdirectories are not entered. The
// cost of the pass grows with the directory, that of a lookup does not. One thread.

#include <Kestrel/Containers.h>

#include <exception>
#include <filesystem>
#include <span>
#include <string_view>

class DirectoryIndex
{
public:
    using NativeString = std::filesystem::path::string_type;

    // Reads aDirectory once, keeping the entries named in aNames; the names must
    // outlive the index. A failure to open or read the directory, or an entry name
    // that cannot be converted to a narrow string, ends the pass; the error is kept
    // as a std::filesystem::filesystem_error (or the conversion's own error) and
    // thrown for every name the pass did not find, just where a scan of the
    // directory for that name would have met it.
    DirectoryIndex(const std::filesystem::path& aDirectory, std::span<const std::string_view> aNames);

    // Writes into aFullPath the full path, in its native spelling, of the first entry
    // named exactly aName: the directory joined with the name as the standard join
    // does. aFullPath's storage serves the next call. False, with aFullPath empty, when
    // there is no such entry; a name that was not asked for is never found.
    bool Find(std::string_view aName, NativeString& aFullPath) const;

private:
    struct Entry
    {
        bool m_found = false;
        // The entry's own name as the system spells it, where that is not the narrow
        // name itself (left empty where it is).
        NativeString m_native;
    };

    // The directory's native spelling as joining a name to it begins: with a separator
    // where the join adds one.
    NativeString m_prefix;
    Kestrel::Map<std::string_view, Entry> m_entries;
    std::exception_ptr m_failure;
};
