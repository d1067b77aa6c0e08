#pragma once

// The entries of one directory by exact name, read in a single pass: where the
// loader finds the files of its load order. A name is the entry's last path
// component as a narrow string, compared byte for byte (case-sensitive). Entries of
// every kind are listed; subdirectories are not entered. One thread.

#include <Kestrel/Containers.h>

#include <exception>
#include <filesystem>

class DirectoryIndex
{
public:
    using NativeString = std::filesystem::path::string_type;

    // Reads the directory once. A failure to open or read it, or an entry name that
    // cannot be converted to a narrow string, ends the pass; the error is kept as a
    // std::filesystem::filesystem_error (or the conversion's own error) and thrown
    // for every name the pass did not reach, just where a scan of the directory for
    // that name would have met it.
    explicit DirectoryIndex(const std::filesystem::path& aDirectory);

    // The full path (the directory joined with the name) of the first entry named
    // exactly aName, or an empty path.
    std::filesystem::path Find(const Kestrel::String& aName) const;
    // As Find, the path in its native spelling written into aFullPath, whose storage
    // serves the next call; false, with aFullPath empty, when there is no such entry.
    bool Find(const Kestrel::String& aName, NativeString& aFullPath) const;

private:
    // The directory's native spelling as joining a name to it begins: with a separator
    // where the join adds one.
    NativeString m_prefix;
    // Narrow name to the entry's own name as the system spells it, where that is not
    // the narrow name itself (left empty where it is).
    Kestrel::Map<Kestrel::String, NativeString> m_entries;
    std::exception_ptr m_failure;
};
