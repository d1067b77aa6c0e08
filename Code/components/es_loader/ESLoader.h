#pragma once

// The loader's entry point: reads the load order of a data directory ("loadorder.txt"
// there, or a game installation's own order: docs/load-order.md), numbers standard
// files (masters and plugins) and light files apart, and reads every listed file, in
// order, into one RecordCollection whose navigation meshes are linked to their worlds.
// A file is light when its name ends in l or its TES4 record carries the light flag; a
// file that is missing keeps its name's kind. Form ids leave room for 254 standard files
// and 4,096 light files. A file is not loaded, takes no index and is named in an error
// line with the reason when it lies past either limit, names more than 255 masters, or
// names a master that is not loaded or is listed after it. Every entry can be a master:
// a file's master names are matched against the entries ignoring ASCII case (a list
// names each file once: a name listed again is left out, with a warning), and resolve
// to that entry's prefix; a master that is no entry resolves to index 0, with a warning.
// Files are found in the data directory by their exact name, else by the one name equal
// to it ignoring ASCII case. Each file sizes the maps for its records before reading
// them; the first file of 4 MiB or more also reads the headers of every listed file
// once, so that the maps are sized for the records that the files behind it which will
// be read declare. The returned collection does not refer back to the loader.
//
// Threads: the load runs on the calling thread. SetStoreThread(true) moves the decoded
// maps' stores to one second thread (the record index is appended to and ordered on
// the calling thread either way), and shares the inflating of a large file's compressed
// payloads with a third (InflateAhead.h), which makes a large load faster on a machine
// with cores to spare: the stores run in the order the records were read, and are all
// done before BuildRecordCollection links the meshes or returns; an exception a store
// throws there is rethrown on the calling thread; every log line and progress call
// stays on the calling thread. The other threads free and grow memory of the
// collection's maps and records while the calling thread allocates for the next records,
// which the default allocator allows but another allocator need not: when the calling
// thread's current allocator is not the default one, at the start or after a progress
// call, the load stays on (or returns to) the calling thread.
//
// Memory: while the default allocator is current, the maps' tables and every record's
// strings and arrays are carved one after the other from a region the collection owns
// (Kestrel/RegionAllocator.h), in huge pages where the system gives them, and given back
// whole with the collection; a record copied out of the collection stays valid after it.
// The record index's array (RecordIndex.h) comes from the allocator current for the load.
// The maps name the region, so tables the store thread makes room for come from the
// default allocator. When the load returns, the region is sealed: what grows afterwards
// grows in the default allocator, on any thread. With another allocator current, the
// maps and records are built with that allocator instead.

#include <es_loader/FormId.h>
#include <es_loader/LoadFailure.h>
#include <es_loader/LoadInput.h>
#include <es_loader/Manifest.h>
#include <es_loader/PluginData.h>
#include <es_loader/RecordCollection.h>
#include <es_loader/RecordObserver.h>

#include <Kestrel/Containers.h>
#include <Kestrel/UniquePtr.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

// Where a load stands, for a caller that shows progress.
struct LoadProgress
{
    size_t m_filesDone = 0;
    size_t m_filesListed = 0;
    // Sizes of the files read so far; during the walk of a file, with the part of it
    // walked.
    uint64_t m_bytesRead = 0;
};

class DirectoryIndex;
class LoadOrder;
class ManifestRecorder;
class StoreWorker;

namespace Kestrel
{
class MappedFile;
}

class ESLoader
{
public:
    using ProgressCallback = std::function<void(const LoadProgress&)>;

    // The data directory is the current working directory joined with "data".
    ESLoader();
    explicit ESLoader(std::filesystem::path aDirectory);
    // Reads the game installation aGame as the game does, instead of "loadorder.txt": the
    // data directory is the game folder's "Data", found ignoring ASCII case; the load order
    // is the game's own, built from its official masters, the Creation Club files of
    // "Skyrim.ccc" and the active lines of the plugins file (the rules: GameOrder.h). With
    // no plugins file given, it is the one the game keeps: on Windows in
    // "%LOCALAPPDATA%\Skyrim Special Edition", on other systems in the same folder of the
    // game's Proton prefix, <library>/steamapps/compatdata/489830/pfx/drive_c/users/
    // steamuser/AppData/Local, for a game folder <library>/steamapps/common/<game>.
    explicit ESLoader(GameInstallation aGame);
    ~ESLoader();
    ESLoader(const ESLoader&) = delete;
    ESLoader& operator=(const ESLoader&) = delete;

    // Null when the data directory is missing, the load order cannot be read (GetFailure
    // says why) or the collection cannot be allocated; a file that is missing or
    // unreadable is logged and skipped. A list file ("loadorder.txt", the plugins file,
    // "Skyrim.ccc") is read only when it is a regular file of at most 16 MiB naming at
    // most 65,536 files (PluginLists.h): a pipe, a device or a larger list is refused at
    // once. A second call reads the load order afresh.
    Kestrel::UniquePtr<RecordCollection> BuildRecordCollection();
    // Why the last BuildRecordCollection returned null; Reason::kNone after a load that
    // gave a collection.
    const LoadFailure& GetFailure() const noexcept { return m_failure; }

    // Called on the loading thread once before the first file and then after every
    // load-order entry, read or skipped; with aWalkStep, also each time the walk of a
    // file has gone another aWalkStep bytes, so that progress moves within a large file.
    // An allocator such a call leaves current is taken up after the file (see Threads).
    void SetProgressCallback(ProgressCallback aCallback, uint64_t aWalkStep = 0)
    {
        m_progress = std::move(aCallback);
        m_walkStep = aWalkStep;
    }
    // Off by default: the whole load runs on the calling thread.
    void SetStoreThread(bool aEnabled) noexcept { m_storeThread = aEnabled; }
    // Called on the loading thread for every record but TES4, in the order read (see
    // RecordObserver.h); an empty function observes nothing.
    void SetRecordObserver(RecordObserver aObserver) { m_observer = std::move(aObserver); }
    // Off by default. On, a load builds the load order and the record index, with where
    // every record came from (RecordSources.h), and nothing else: no record is decoded
    // and no payload inflated, so the decoded types' maps stay empty. RecordReader reads
    // any record of it again.
    void SetIndexOnly(bool aEnabled) noexcept { m_indexOnly = aEnabled; }
    // Off by default. On, the collection's sources keep every definition of every form id,
    // so that RecordCollection::GetDefinitions and RecordReader reach the versions an
    // override replaced: 4 bytes more per record read, and one sort after the load.
    void SetKeepVersions(bool aEnabled) noexcept { m_keepVersions = aEnabled; }
    // Off by default. On, a load also makes its manifest (Manifest.h): the CRC-32 and
    // XXH3-128 of each file are taken from the bytes read for the walk, and a file listed but not loaded
    // for a limit or a master is read for it alone, once however often it is listed.
    void SetManifest(bool aEnabled) noexcept;

    const std::filesystem::path& GetDirectory() const noexcept { return m_directory; }
    // The entries of the load order that are loaded (or whose missing files keep an
    // index), in file order, with their final kinds and indices: complete once
    // BuildRecordCollection has returned.
    const Kestrel::Vector<PluginData>& GetLoadOrder() const noexcept;
    // One entry per entry of the load order, in its order, once BuildRecordCollection has
    // returned; empty when SetManifest is off or the load order could not be read.
    const Manifest& GetManifest() const noexcept;
    // What a master named aName stands for: the prefix of the last entry of that name
    // (ignoring ASCII case), refused when that entry is not loaded, or no entry.
    MasterLookup FindMaster(std::string_view aName);

private:
    bool LoadLoadOrder();
    Kestrel::UniquePtr<RecordCollection> LoadFiles();
    // Reads the listed entry aIndex, found in m_files, into aCollection; the bytes
    // read, 0 when the file was skipped.
    // aProgress is where the load stands before the file.
    uint64_t LoadFile(size_t aIndex, Kestrel::MappedFile& aMapping, StoreWorker* aStores, RecordCollection& aCollection,
                      const LoadProgress& aProgress);
    // Calls the progress callback; once the callback has left another allocator current,
    // builds the next records with it instead of the region, and stops handing stores to
    // aStores (after finishing them).
    void ReportProgress(const LoadProgress& aProgress, StoreWorker*& aStores);
    static bool UsesDefaultAllocator() noexcept;

    std::filesystem::path m_directory;
    // Set when the loader reads a game installation.
    std::optional<GameInstallation> m_game;
    LoadFailure m_failure;
    std::unique_ptr<LoadOrder> m_loadOrder;
    // Set while the files are read.
    const DirectoryIndex* m_files = nullptr;
    // What the records are built with while the files are read; null: the current allocator.
    Kestrel::Allocator* m_recordMemory = nullptr;
    ProgressCallback m_progress;
    uint64_t m_walkStep = 0;
    RecordObserver m_observer;
    bool m_storeThread = false;
    bool m_indexOnly = false;
    bool m_keepVersions = false;
    std::unique_ptr<ManifestRecorder> m_manifest;
};
