#pragma once

// Why a load gave no collection (ESLoader::GetFailure): the reason, the folder or file
// concerned and the system's error, for a caller that reports it or picks an exit status.

#include <cstdint>
#include <filesystem>
#include <system_error>

// Why BuildRecordCollection gave no collection.
struct LoadFailure
{
    enum class Reason : uint8_t
    {
        kNone,
        // The data directory is missing or is no directory.
        kDataDirectory,
        // A list file ("loadorder.txt", the plugins file or "Skyrim.ccc") cannot be read:
        // it is missing or unreadable, no regular file, or larger than a list may be.
        kListFile,
        // A game installation's plugins file is not where it was looked for, or where the
        // game keeps it cannot be told (m_path empty then).
        kNoPluginsFile,
        // The collection cannot be allocated.
        kMemory,
    };
    Reason m_reason = Reason::kNone;
    // The folder or file concerned.
    std::filesystem::path m_path;
    // The system's error: std::errc::no_such_file_or_directory, not_a_directory, or as
    // Kestrel::ReadSmallFile gives them (file_too_large also for a list of too many entries).
    std::error_code m_error;
};
