#pragma once

// kestrel.load, kestrel.load_game and the LoadOrder they return. A load reads the data
// folder (or the game installation) with ESLoader, with the interpreter lock released
// (other Python threads run meanwhile) and taken again only to call the progress callback
// and emit log lines, both on the calling thread. A load that gives no collection raises
// what ESLoader::GetFailure says: OSError of its error number (FileNotFoundError for a
// missing folder, "loadorder.txt" or plugins file) or MemoryError, with the loader's
// error lines as the message. The LoadOrder owns the collection; every RecordMap, record and list taken
// from it holds a reference to it, so the collection is freed when the last of them goes.

#include "Overrides.h"

#include <plugin_dump/Overrides.h>

#include <es_loader/PluginData.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Containers.h>
#include <Kestrel/UniquePtr.h>

#include <pybind11/pybind11.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace KestrelPython
{
// What one load made: the Python LoadOrder's C++ object.
struct LoadResult
{
    std::filesystem::path m_directory;
    // The accepted entries of the load order, as ESLoader::GetLoadOrder gives them.
    Kestrel::Vector<PluginData> m_entries;
    Kestrel::UniquePtr<RecordCollection> m_collection;
    // Null unless the load was asked to follow overrides.
    std::unique_ptr<PluginDump::OverrideLog> m_overrides;
    // Null unless the load was asked for the history of some form ids.
    std::unique_ptr<FollowedRecords> m_followed;
};

void BindLoad(pybind11::module_& aModule);
} // namespace KestrelPython
