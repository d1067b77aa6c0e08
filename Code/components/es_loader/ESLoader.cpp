#include <es_loader/ESLoader.h>

#include <es_loader/DirectoryIndex.h>
#include <es_loader/GameOrder.h>
#include <es_loader/LoadOrder.h>
#include <es_loader/ManifestRecorder.h>
#include <es_loader/PluginHeader.h>
#include <es_loader/PluginLists.h>
#include <es_loader/RecordStores.h>
#include <es_loader/StoreWorker.h>
#include <es_loader/TESFile.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/MappedFile.h>

#include <spdlog/fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace
{
constexpr const char* kDataDirectoryName = "data";
// A file this large sizes the maps for the files after it too (see TESFile).
constexpr size_t kLookAheadFileSize = size_t(4) << 20;
} // namespace

ESLoader::ESLoader() : ESLoader(std::filesystem::current_path() / kDataDirectoryName)
{
}

ESLoader::ESLoader(std::filesystem::path aDirectory)
    : m_directory(std::move(aDirectory))
    , m_loadOrder(std::make_unique<LoadOrder>())
    , m_manifest(std::make_unique<ManifestRecorder>())
{
}

ESLoader::ESLoader(GameInstallation aGame) : ESLoader(FindDataDirectory(aGame.m_directory))
{
    m_game = std::move(aGame);
}

ESLoader::~ESLoader() = default;

const Kestrel::Vector<PluginData>& ESLoader::GetLoadOrder() const noexcept
{
    return m_loadOrder->GetLoaded();
}

void ESLoader::SetManifest(bool aEnabled) noexcept
{
    m_manifest->SetEnabled(aEnabled);
}

const Manifest& ESLoader::GetManifest() const noexcept
{
    return m_manifest->GetManifest();
}

Kestrel::UniquePtr<RecordCollection> ESLoader::BuildRecordCollection()
{
    m_manifest->Clear();
    m_failure = LoadFailure();
    const std::filesystem::file_status directory = std::filesystem::status(m_directory);
    if (!std::filesystem::is_directory(directory))
    {
        spdlog::error("Data directory not found.");
        m_failure = {LoadFailure::Reason::kDataDirectory, m_directory,
                     std::make_error_code(std::filesystem::exists(directory) ? std::errc::not_a_directory
                                                                             : std::errc::no_such_file_or_directory)};
        return nullptr;
    }

    if (!LoadLoadOrder())
    {
        spdlog::error("Failed to load load order.");
        return nullptr;
    }

    auto collection = LoadFiles();
    if (!collection)
    {
        m_failure = {LoadFailure::Reason::kMemory, {}, std::make_error_code(std::errc::not_enough_memory)};
        return nullptr;
    }
    collection->LinkNavMeshes();
    // The collection may go to any thread now: whatever grows from here on grows in the
    // default allocator.
    if (collection->m_recordMemory)
        collection->m_recordMemory->Seal();
    return collection;
}

bool ESLoader::LoadLoadOrder()
{
    Kestrel::Vector<Kestrel::String> names;
    if (m_game)
    {
        if (!BuildGameOrder(*m_game, m_directory, names, m_failure))
            return false;
    }
    else
    {
        const std::filesystem::path path = m_directory / kLoadOrderFileName;
        Kestrel::String text;
        if (const std::error_code error = ReadListFile(path, text))
        {
            if (IsRefusedListFile(error))
                spdlog::error("Failed to read loadorder.txt: {}", DescribeListFileError(error));
            else
                spdlog::error("Failed to open loadorder.txt");
            m_failure = {LoadFailure::Reason::kListFile, path, error};
            return false;
        }
        if (!ParseLoadOrderFile(text, names))
        {
            m_failure = {LoadFailure::Reason::kListFile, path, std::make_error_code(std::errc::file_too_large)};
            return false;
        }
    }
    // Kinds and indices are given as the files are read: a file's header can make it
    // light, or keep it from loading.
    m_loadOrder->Assign(names);
    return true;
}

Kestrel::UniquePtr<RecordCollection> ESLoader::LoadFiles()
{
    // The maps' tables and the records' strings and arrays are carved one after the
    // other from a region of the collection's own, in huge pages where the system gives
    // them, unless the caller made another allocator current for them. Tables a store
    // thread makes room for come from the default allocator.
    m_recordMemory = nullptr;
    Kestrel::RegionPtr region;
    if (UsesDefaultAllocator())
        region.reset(Kestrel::RegionAllocator::Create());
    Kestrel::UniquePtr<RecordCollection> collection;
    {
        const Kestrel::ScopedAllocator scope(region ? region.get() : Kestrel::Allocator::Get());
        collection = Kestrel::MakeUnique<RecordCollection>();
    }
    if (!collection)
    {
        spdlog::error("Failed to allocate the record collection.");
        return nullptr;
    }
    // The record index grows as the files are read and is put in order once: in the
    // region, a block it outgrew would stay resident beside the next.
    collection->m_allRecords = RecordIndex(Kestrel::Allocator::Get());
    collection->m_recordMemory = std::move(region);
    m_recordMemory = collection->m_recordMemory.get();
    if (m_keepVersions)
        collection->m_sources.KeepVersions();

    // Declared after the collection: if the load throws, the worker has let go of the
    // maps before they are destroyed.
    StoreWorker worker;
    // A load that decodes nothing does too little per record for a second thread to pay.
    StoreWorker* stores = m_storeThread && !m_indexOnly && UsesDefaultAllocator() && worker.Start() ? &worker : nullptr;

    const size_t listed = m_loadOrder->GetListedCount();
    m_manifest->Start(*m_loadOrder);
    LoadProgress progress;
    progress.m_filesListed = listed;
    ReportProgress(progress, stores);

    // One pass over the data directory serves every entry, however long the list.
    Kestrel::Vector<std::string_view> names;
    names.reserve(listed);
    for (size_t i = 0; i < listed; ++i)
        names.emplace_back(m_loadOrder->GetListed(i).m_filename);
    const DirectoryIndex directory(m_directory, names);
    m_files = &directory;
    // An entry decided before its turn shows its header through a peek at its file.
    m_loadOrder->SetHeaderPeek([&](size_t aIndex, PluginHeader& aHeader) {
        DirectoryIndex::NativeString path;
        return directory.Find(m_loadOrder->GetListed(aIndex).m_filename, path) &&
               PluginHeader::Peek(path.c_str(), aHeader);
    });
    // Small files are all read into one block.
    Kestrel::MappedFile mapping;
    try
    {
        for (size_t i = 0; i < listed; ++i)
        {
            progress.m_bytesRead += LoadFile(i, mapping, stores, *collection, progress);
            ++progress.m_filesDone;
            ReportProgress(progress, stores);
        }
    }
    catch (...)
    {
        m_files = nullptr;
        m_recordMemory = nullptr;
        m_loadOrder->SetHeaderPeek({});
        throw;
    }
    m_files = nullptr;
    m_recordMemory = nullptr;
    m_loadOrder->SetHeaderPeek({});
    // While the worker stores what is still queued.
    TESFile::FinishCollection(*collection);
    if (stores)
        stores->Finish();
    return collection;
}

void ESLoader::ReportProgress(const LoadProgress& aProgress, StoreWorker*& aStores)
{
    if (!m_progress)
        return;
    m_progress(aProgress);
    if (UsesDefaultAllocator())
        return;
    // The callback left another allocator current: the next records are built with it,
    // and the worker, which would free records while they are, finishes here.
    m_recordMemory = nullptr;
    if (aStores)
    {
        aStores->Finish();
        aStores = nullptr;
    }
}

bool ESLoader::UsesDefaultAllocator() noexcept
{
    return Kestrel::Allocator::Get() == Kestrel::Allocator::GetDefault();
}

MasterLookup ESLoader::FindMaster(std::string_view aName)
{
    return m_loadOrder->FindMaster(aName);
}

uint64_t ESLoader::LoadFile(size_t aIndex, Kestrel::MappedFile& aMapping, StoreWorker* aStores,
                            RecordCollection& aCollection, const LoadProgress& aProgress)
{
    // The entries keep their places during the load, so the reference stays valid.
    const PluginData& plugin = m_loadOrder->GetListed(aIndex);
    const Kestrel::String& name = plugin.m_filename;
    DirectoryIndex::NativeString path;
    bool found = m_files->Find(name, path);

    // An entry decided ahead as not loaded is not read, nor one past the limit of its
    // name's kind, unless its header makes it light: however often a large file is
    // listed past the limits, it costs a line each, not a read (but for the manifest).
    if (m_loadOrder->IsRefused(aIndex))
    {
        m_manifest->RecordUnread(aIndex, found ? path.c_str() : nullptr, aMapping);
        return 0;
    }
    bool canBeLight = false;
    if (m_loadOrder->IsPastItsNamesLimit(aIndex, canBeLight))
    {
        PluginHeader header;
        if (!canBeLight || !found || !PluginHeader::Peek(path.c_str(), header) || !header.m_isLight)
        {
            m_loadOrder->Decide(aIndex, nullptr);
            m_manifest->RecordUnread(aIndex, found ? path.c_str() : nullptr, aMapping);
            return 0;
        }
    }

    // One file, with its buffer and prefix map, in memory at a time.
    RecordStores stores(aStores);
    TESFile file([this](std::string_view aName) { return m_loadOrder->FindMaster(aName); }, aMapping);
    file.SetRecordStores(&stores);
    file.SetRecordAllocator(m_recordMemory);
    file.SetDecodeRecords(!m_indexOnly);
    if (m_observer)
        file.SetRecordObserver(&m_observer, &plugin);
    // The entry's narrow name is the one looked up; a file removed since the directory was
    // read is missing.
    bool loaded = found && file.LoadFile(name, path.c_str());
    found = found && (loaded || !file.WasMissing());

    // Its header, read from the bytes just brought in, decides its kind and index, and
    // whether it is read at all; one read from a file cut short under it is none.
    PluginHeader header;
    if (loaded)
    {
        header = PluginHeader::Read(file.GetBytes(), file.GetFileSize());
        loaded = file.ConfirmRead(header.m_bytesRead);
    }
    const bool accepted = m_loadOrder->Decide(aIndex, loaded ? &header : nullptr);
    m_manifest->RecordRead(aIndex, found, file, loaded ? &header : nullptr, accepted);
    if (!accepted)
        return 0;

    // A file gone since the directory was read has had its line from the file reader.
    if (!found && file.WasMissing())
        return 0;
    if (!found)
    {
        if (const auto conflicts = m_files->GetCaseConflicts(name); !conflicts.empty())
            spdlog::error("Plugin {} is not loaded: the data directory holds {} files of that name in different "
                          "cases: {}",
                          name, conflicts.size(), fmt::join(conflicts, ", "));
        else
            spdlog::error("Path to plugin file not found: {}", name);
        return 0;
    }
    if (!loaded)
        return 0;

    if (plugin.m_isLight)
        file.SetLightId(plugin.m_lightId);
    else
        file.SetStandardId(plugin.m_standardId);
    if (file.GetFileSize() >= kLookAheadFileSize)
        file.SetUnitsAfter(m_loadOrder->DeclaredUnitsAfter(aIndex));
    file.SetDeclaredUnits(header.m_declaredUnits);
    const TESFile::WalkProgress walked = [&](size_t aOffset) {
        LoadProgress within = aProgress;
        within.m_bytesRead += aOffset;
        m_progress(within);
    };
    if (m_progress && m_walkStep > 0)
        file.SetWalkProgress(&walked, size_t(std::min<uint64_t>(m_walkStep, SIZE_MAX)));
    file.SetContentSums(m_manifest->GetWalkSums());
    file.IndexRecords(aCollection);
    m_manifest->RecordWalked(aIndex, file);
    return file.GetFileSize();
}
