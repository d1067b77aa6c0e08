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
    // Reads the directory once. A failure to open or advance it, or an entry name
    // that cannot be converted to a narrow string, ends the pass; the standard
    // library's error is kept and Find throws it for every name the pass did not
    // reach, just where a scan of the directory for that name would have met it.
    explicit DirectoryIndex(const std::filesystem::path& aDirectory);

    // The full path (the directory joined with the name) of the first entry named
    // exactly aName, or an empty path.
    std::filesystem::path Find(const Kestrel::String& aName) const;

private:
    std::filesystem::path m_directory;
    // Narrow name to the entry's own name, as the system spells it.
    Kestrel::Map<Kestrel::String, std::filesystem::path::string_type> m_entries;
    std::exception_ptr m_failure;
};
