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

#include <es_loader/Cleaning.h>
#include <es_loader/EditorIds.h>
#include <es_loader/Placement.h>
#include <es_loader/PluginData.h>
#include <es_loader/RecordCollection.h>
#include <es_loader/RecordReader.h>

#include <Kestrel/Containers.h>
#include <Kestrel/UniquePtr.h>

#include <pybind11/pybind11.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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
    // Reads the records again on demand, logging to Python's logging; its contents are
    // used again from read to read.
    std::unique_ptr<RecordReader> m_reader;
    RecordContents m_contents;
    // Made on first use, through m_reader.
    std::unique_ptr<PlacementReader> m_placements;
    std::unique_ptr<EditorIdIndex> m_editorIds;
    // What a cleaning would find, per entry of m_entries; none unless the load was asked.
    std::optional<Kestrel::Vector<FileCleaning>> m_cleaning;
};

void BindLoad(pybind11::module_& aModule);
// The LoadResult of the Python LoadOrder aOwner, which every view holds.
LoadResult& LoadOf(PyObject* aOwner);
// Sets OSError(aErrno, aMessage, aPath), which Python makes the subclass aErrno stands
// for (FileNotFoundError for ENOENT); an empty aPath gives no filename.
void SetOSError(int aErrno, const std::string& aMessage, const std::filesystem::path& aPath);
} // namespace KestrelPython
