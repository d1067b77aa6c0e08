#pragma once

// The loader's entry point: reads "loadorder.txt" from a data directory, numbers
// standard files (masters and plugins) and light files apart, and reads every listed
// file, in order, into one RecordCollection whose navigation meshes are linked to
// their worlds. Form ids leave room for 254 standard files and 4,096 light files; an
// entry past either limit is logged and not loaded. The returned collection does not
// refer back to the loader.
//
// Threads: the load runs on the calling thread. SetStoreThread(true) moves the map
// stores, and only them, to one second thread, which makes a large load faster on a
// machine with a core to spare: the stores run in the order the records were read,
// and are all done before BuildRecordCollection links the meshes or returns; an
// exception a store throws there is rethrown on the calling thread; every log line
// and progress call stays on the calling thread. That thread frees and grows memory
// of the collection's maps and records while the calling thread allocates for the
// next records, which the default allocator allows but another allocator need not:
// when the calling thread's current allocator is not the default one, at the start
// or after a progress call, the load stays on (or returns to) the calling thread.

#include <es_loader/FormId.h>
#include <es_loader/RecordCollection.h>
#include <es_loader/RecordObserver.h>

#include <Kestrel/Containers.h>
#include <Kestrel/UniquePtr.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>

// The load order's file in the data directory.
inline constexpr const char* kLoadOrderFileName = "loadorder.txt";

// Standard indices 0x00 to 0xFD: a form id's top byte 0xFE marks the light files.
inline constexpr unsigned kMaxStandardFiles = 0xFE;
// Light indices 0 to 0xFFF: 12 bits of a light file's form id.
inline constexpr unsigned kMaxLightFiles = 0x1000;

struct PluginData
{
    // The line of "loadorder.txt" as read (a CR before its LF dropped).
    Kestrel::String m_filename;
    // m_isLight selects the member that holds the load-order index.
    union
    {
        uint8_t m_standardId;
        uint16_t m_lightId = 0;
    };
    bool m_isLight = false;

    // The load-order index, of whichever kind the entry is.
    uint16_t GetIndex() const noexcept { return m_isLight ? m_lightId : m_standardId; }
    // The load-order prefix of the file's own records.
    uint32_t GetFormIdPrefix() const noexcept { return LoadOrderPrefix(m_isLight, GetIndex()); }
};

// Where a load stands, for a caller that shows progress.
struct LoadProgress
{
    size_t m_filesDone = 0;
    size_t m_filesListed = 0;
    // Sizes of the files read so far.
    uint64_t m_bytesRead = 0;
};

class DirectoryIndex;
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

    // Null when the data directory is missing, "loadorder.txt" cannot be read or the
    // collection cannot be allocated; a file that is missing or unreadable is logged
    // and skipped. A second call appends the load order again.
    Kestrel::UniquePtr<RecordCollection> BuildRecordCollection();

    // Called on the loading thread once before the first file and then after every
    // load-order entry, read or skipped.
    void SetProgressCallback(ProgressCallback aCallback) { m_progress = std::move(aCallback); }
    // Off by default: the whole load runs on the calling thread.
    void SetStoreThread(bool aEnabled) noexcept { m_storeThread = aEnabled; }
    // Called on the loading thread for every record but TES4, in the order read (see
    // RecordObserver.h); an empty function observes nothing.
    void SetRecordObserver(RecordObserver aObserver) { m_observer = std::move(aObserver); }

    const std::filesystem::path& GetDirectory() const noexcept { return m_directory; }
    // The accepted entries of "loadorder.txt", in file order.
    const Kestrel::Vector<PluginData>& GetLoadOrder() const noexcept { return m_loadOrder; }
    // Master file name to standard index; also holds the names that a file's header
    // listed as masters without being one (index 0).
    const Kestrel::Map<Kestrel::String, uint8_t>& GetMasterFiles() const noexcept { return m_masterFiles; }

private:
    bool LoadLoadOrder();
    Kestrel::UniquePtr<RecordCollection> LoadFiles();
    // Reads one entry, found by its exact name in aDirectory, into aCollection; the
    // bytes read, 0 when the file was skipped.
    uint64_t LoadFile(const PluginData& aPlugin, const DirectoryIndex& aDirectory, Kestrel::MappedFile& aMapping,
                      StoreWorker* aStores, RecordCollection& aCollection);
    // Calls the progress callback; stops handing stores to aStores (after finishing
    // them) once the callback has left another allocator current.
    void ReportProgress(const LoadProgress& aProgress, StoreWorker*& aStores);
    static bool UsesDefaultAllocator() noexcept;

    std::filesystem::path m_directory;
    Kestrel::Vector<PluginData> m_loadOrder;
    Kestrel::Map<Kestrel::String, uint8_t> m_masterFiles;
    ProgressCallback m_progress;
    RecordObserver m_observer;
    bool m_storeThread = false;
};
