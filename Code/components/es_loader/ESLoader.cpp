#include <es_loader/ESLoader.h>

#include <es_loader/DirectoryIndex.h>
#include <es_loader/StoreWorker.h>
#include <es_loader/TESFile.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/MappedFile.h>

#include <spdlog/spdlog.h>

#include <fstream>
#include <string_view>
#include <utility>

namespace
{
constexpr const char* kDataDirectoryName = "data";
constexpr char kCommentMark = '#';
constexpr char kLightMark = 'l';
constexpr char kMasterMark = 'm';
constexpr char kPluginMark = 'p';
constexpr char kCarriageReturn = '\r';
} // namespace

ESLoader::ESLoader() : ESLoader(std::filesystem::current_path() / kDataDirectoryName)
{
}

ESLoader::ESLoader(std::filesystem::path aDirectory) : m_directory(std::move(aDirectory))
{
}

Kestrel::UniquePtr<RecordCollection> ESLoader::BuildRecordCollection()
{
    if (!std::filesystem::is_directory(m_directory))
    {
        spdlog::error("Data directory not found.");
        return nullptr;
    }

    if (!LoadLoadOrder())
    {
        spdlog::error("Failed to load load order.");
        return nullptr;
    }

    auto collection = LoadFiles();
    if (collection)
        collection->LinkNavMeshes();
    return collection;
}

bool ESLoader::LoadLoadOrder()
{
    std::ifstream stream(m_directory / kLoadOrderFileName);
    if (!stream)
    {
        spdlog::error("Failed to open loadorder.txt");
        return false;
    }

    // Wider than the indices, so that the limits are seen instead of a wrap.
    unsigned standardCounter = 0;
    unsigned lightCounter = 0;
    Kestrel::String line;
    while (std::getline(stream, line))
    {
        // Text mode drops the CR of a CR LF only on some systems; read the file the
        // same way everywhere. A line cut off by the end of the file had no LF.
        if (!stream.eof() && !line.empty() && line.back() == kCarriageReturn)
            line.pop_back();

        if (line.empty() || line.front() == kCommentMark)
            continue;

        PluginData plugin;
        switch (line.back())
        {
        case kLightMark:
            if (lightCounter == kMaxLightFiles)
            {
                spdlog::error("Light file {} is not loaded: a load order holds at most {} light files.", line,
                              kMaxLightFiles);
                continue;
            }
            plugin.m_isLight = true;
            plugin.m_lightId = uint16_t(lightCounter++);
            break;
        case kMasterMark:
        case kPluginMark:
            if (standardCounter == kMaxStandardFiles)
            {
                spdlog::error("Plugin {} is not loaded: a load order holds at most {} masters and plugins.", line,
                              kMaxStandardFiles);
                continue;
            }
            if (line.back() == kMasterMark)
                m_masterFiles[line] = uint8_t(standardCounter);
            plugin.m_standardId = uint8_t(standardCounter++);
            break;
        default:
            spdlog::error("Extension in loadorder.txt not recognized: {}", line);
            continue;
        }

        plugin.m_filename = line;
        m_loadOrder.push_back(std::move(plugin));
    }
    return true;
}

Kestrel::UniquePtr<RecordCollection> ESLoader::LoadFiles()
{
    auto collection = Kestrel::MakeUnique<RecordCollection>();
    if (!collection)
    {
        spdlog::error("Failed to allocate the record collection.");
        return nullptr;
    }

    // Declared after the collection: if the load throws, the worker has let go of the
    // maps before they are destroyed.
    StoreWorker worker;
    StoreWorker* stores = m_storeThread && UsesDefaultAllocator() && worker.Start() ? &worker : nullptr;

    LoadProgress progress;
    progress.m_filesListed = m_loadOrder.size();
    ReportProgress(progress, stores);

    // One pass over the data directory serves every entry, however long the list.
    Kestrel::Vector<std::string_view> names;
    names.reserve(m_loadOrder.size());
    for (const PluginData& plugin : m_loadOrder)
        names.emplace_back(plugin.m_filename);
    const DirectoryIndex directory(m_directory, names);
    // Small files are all read into one block.
    Kestrel::MappedFile mapping;
    for (const PluginData& plugin : m_loadOrder)
    {
        progress.m_bytesRead += LoadFile(plugin, directory, mapping, stores, *collection);
        ++progress.m_filesDone;
        ReportProgress(progress, stores);
    }
    if (stores)
        stores->Finish();
    return collection;
}

void ESLoader::ReportProgress(const LoadProgress& aProgress, StoreWorker*& aStores)
{
    if (!m_progress)
        return;
    m_progress(aProgress);
    // The callback left another allocator current: the next records would be built
    // with it while the worker frees records, so the worker finishes here.
    if (aStores && !UsesDefaultAllocator())
    {
        aStores->Finish();
        aStores = nullptr;
    }
}

bool ESLoader::UsesDefaultAllocator() noexcept
{
    return Kestrel::Allocator::Get() == Kestrel::Allocator::GetDefault();
}

uint64_t ESLoader::LoadFile(const PluginData& aPlugin, const DirectoryIndex& aDirectory, Kestrel::MappedFile& aMapping,
                            StoreWorker* aStores, RecordCollection& aCollection)
{
    DirectoryIndex::NativeString path;
    if (!aDirectory.Find(aPlugin.m_filename, path))
    {
        spdlog::error("Path to plugin file not found: {}", aPlugin.m_filename);
        return 0;
    }

    // One file, with its buffer and prefix map, in memory at a time.
    TESFile file(m_masterFiles, aMapping);
    file.SetStoreWorker(aStores);
    if (m_observer)
        file.SetRecordObserver(&m_observer, &aPlugin);
    if (aPlugin.m_isLight)
        file.SetLightId(aPlugin.m_lightId);
    else
        file.SetStandardId(aPlugin.m_standardId);

    // The entry's narrow name is the one looked up.
    if (!file.LoadFile(aPlugin.m_filename, path.c_str()))
        return 0;
    file.IndexRecords(aCollection);
    return file.GetFileSize();
}
