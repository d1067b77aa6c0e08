#pragma once

// Where the loader finds the files of its load order: the entries of one directory
// that carry one of the names asked for, read in a single pass. A name is the
// entry's last path component as narrow UTF-8. An entry of exactly the name asked for
// is found; failing that, the one entry whose name equals it ignoring ASCII case (as
// the game's case-insensitive file system would open it); two or more such entries
// find nothing and are reported. Entries of every kind count; subdirectories are not
// entered. The cost of the pass grows with the directory, that of a lookup does not.
// One thread.

#include <Kestrel/Containers.h>

#include <exception>
#include <filesystem>
#include <span>
#include <string_view>

class DirectoryIndex
{
public:
    using NativeString = std::filesystem::path::string_type;

    // Reads aDirectory once, keeping the entries named in aNames (in any case); the
    // names must outlive the index. A failure to open or read the directory, or an
    // entry name that cannot be converted to narrow UTF-8, ends the pass; the error is
    // kept as a std::filesystem::filesystem_error (or the conversion's own error) and
    // thrown for every name the pass did not find exactly, just where a scan of the
    // directory for that name would have met it.
    DirectoryIndex(const std::filesystem::path& aDirectory, std::span<const std::string_view> aNames);

    // Writes into aFullPath the full path, in its native spelling, of the entry named
    // aName (exactly, else the one entry equal to it ignoring ASCII case): the
    // directory joined with the entry's name as the standard join does. aFullPath's
    // storage serves the next call. False, with aFullPath empty, when there is no such
    // entry or more than one of the second kind; a name that was not asked for is never
    // found.
    bool Find(std::string_view aName, NativeString& aFullPath) const;
    // The names of the entries that equal aName ignoring ASCII case, sorted, when there is no entry of exactly that
    // name and more than one such entry: the reason Find found nothing. Empty otherwise.
    std::span<const Kestrel::String> GetCaseConflicts(std::string_view aName) const;

private:
    struct Entry
    {
        bool m_found = false;
        // The entry's own name as the system spells it.
        NativeString m_native;
    };
    // The entries whose names equal one asked for, ignoring ASCII case.
    struct CaseVariants
    {
        Kestrel::Vector<Kestrel::String> m_names;
        // The first one's native name.
        NativeString m_native;
    };

    const CaseVariants* FindVariants(std::string_view aName) const;

    // The directory's native spelling as joining a name to it begins: with a separator
    // where the join adds one.
    NativeString m_prefix;
    Kestrel::Map<std::string_view, Entry> m_entries;
    // Keyed by the names asked for, folded to lower case.
    Kestrel::Map<Kestrel::String, CaseVariants> m_variants;
    std::exception_ptr m_failure;
};
