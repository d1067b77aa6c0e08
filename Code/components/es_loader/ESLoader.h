#pragma once

// The loader's entry point: reads "loadorder.txt" from a data directory, numbers
// standard files (masters and plugins) and light files apart, and reads every listed
// file, in order, into one RecordCollection whose navigation meshes are linked to
// their worlds. A file is light when its name ends in l or its TES4 record carries the
// light flag; a file that is missing keeps its name's kind. Form ids leave room for
// 254 standard files and 4,096 light files; an entry past either limit is logged and
// not loaded, nor is a file that names it as a master. Every entry can be a master:
// a file's master names are matched against the entries ignoring ASCII case, the
// last entry of a name winning, and resolve to that entry's prefix; a master that is
// no entry resolves to index 0, with a warning. Files are found in the data directory
// by their exact name, else by the one name equal to it ignoring ASCII case. Each
// file sizes the maps for its records before reading them; the first file of 4 MiB
// or more also reads the headers of every listed file once, so that the maps are
// sized for the records the files behind it declare. The returned collection does
// not refer back to the loader.
//
// Threads: the load runs on the calling thread. SetStoreThread(true) moves the map
// stores to one second thread, and shares the inflating of a large file's compressed
// payloads with a third (InflateAhead.h), which makes a large load faster on a machine
// with cores to spare: the stores run in the order the records were read, and are all done before
// BuildRecordCollection links the meshes or returns; an exception a store throws there
// is rethrown on the calling thread; every log line and progress call stays on the
// calling thread. The other threads free and grow memory of the collection's maps and
// records while the calling thread allocates for the next records, which the default
// allocator allows but another allocator need not: when the calling thread's current
// allocator is not the default one, at the start or after a progress call, the load
// stays on (or returns to) the calling thread.

#include <es_loader/FormId.h>
#include <es_loader/RecordCollection.h>
#include <es_loader/RecordObserver.h>

#include <Kestrel/Containers.h>
#include <Kestrel/UniquePtr.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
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
    // m_isLight selects the member that holds the load-order index. Before the entry's
    // file is looked at, only the name's kind is known.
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
    // The accepted entries of "loadorder.txt", in file order, with their final kinds
    // and indices: complete once BuildRecordCollection has returned.
    const Kestrel::Vector<PluginData>& GetLoadOrder() const noexcept { return m_loadOrder; }
    // What a master named aName stands for: the prefix of the last entry of that name
    // (ignoring ASCII case), or of none. During a load, an entry later than the file
    // being read gets its kind and index here, from its file's header.
    MasterLookup FindMaster(std::string_view aName);

private:
    // A recognised line of "loadorder.txt", waiting for its kind and index.
    struct ListedFile
    {
        enum class State : uint8_t
        {
            kPending,
            kAccepted,
            kRefused,
        };
        PluginData m_plugin;
        State m_state = State::kPending;
    };

    bool LoadLoadOrder();
    Kestrel::UniquePtr<RecordCollection> LoadFiles();
    // Reads the listed entry aIndex, found in m_files, into aCollection; the bytes
    // read, 0 when the file was skipped.
    uint64_t LoadFile(size_t aIndex, Kestrel::MappedFile& aMapping, StoreWorker* aStores,
                      RecordCollection& aCollection);
    // Gives the next listed entry its kind and index, or refuses it past the limits.
    void ResolveNext(bool aHasLightFlag);
    // Resolves every listed entry up to aIndex, reading the first bytes of their files.
    void ResolveThrough(size_t aIndex);
    // Calls the progress callback; stops handing stores to aStores (after finishing
    // them) once the callback has left another allocator current.
    void ReportProgress(const LoadProgress& aProgress, StoreWorker*& aStores);
    static bool UsesDefaultAllocator() noexcept;
    // The groups and records the listed entries after aIndex declare in their headers.
    uint64_t DeclaredUnitsAfter(size_t aIndex);

    std::filesystem::path m_directory;
    Kestrel::Vector<PluginData> m_loadOrder;
    Kestrel::Vector<ListedFile> m_listed;
    // Every listed name folded to lower case, to the last entry of that name.
    Kestrel::Map<Kestrel::String, size_t> m_listedByName;
    // Per listed entry, what DeclaredUnitsAfter sums; read when first asked for.
    Kestrel::Vector<uint64_t> m_declaredUnits;
    // The listed entries before this one have their kinds and indices.
    size_t m_resolved = 0;
    unsigned m_standardCount = 0;
    unsigned m_lightCount = 0;
    // Set while the files are read.
    const DirectoryIndex* m_files = nullptr;
    ProgressCallback m_progress;
    RecordObserver m_observer;
    bool m_storeThread = false;
};
