#include <es_loader/ESLoader.h>

#include <es_loader/DirectoryIndex.h>
#include <es_loader/FileNames.h>
#include <es_loader/HeaderRecords.h>
#include <es_loader/StoreWorker.h>
#include <es_loader/TESFile.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/MappedFile.h>

#include <spdlog/fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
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

// A file this large sizes the maps for the files after it too (see TESFile).
constexpr size_t kLookAheadFileSize = size_t(4) << 20;
// The TES4 record's header and its first chunk, a HEDR: version, then the groups and
// records the file holds.
constexpr size_t kHeaderChunkSize = 12;
constexpr size_t kFileStartSize = kRecordHeaderSize + kChunkHeaderSize + kHeaderChunkSize;

// The first aSize bytes of the file at aPath, or fewer when it is shorter; empty when it
// cannot be read. aFileSize, when given, receives the file's size.
Kestrel::Buffer ReadFileStart(const std::filesystem::path& aPath, size_t aSize, uint64_t* aFileSize = nullptr)
{
    Kestrel::Buffer start;
    std::ifstream stream(aPath, std::ios::binary | std::ios::ate);
    if (!stream)
        return start;
    const std::streamoff size = stream.tellg();
    stream.seekg(0);
    if (size < 0 || !stream || !start.Resize(size_t(std::min<uint64_t>(uint64_t(size), aSize))))
        return Kestrel::Buffer();
    stream.read(reinterpret_cast<char*>(start.GetWriteData()), std::streamsize(start.GetSize()));
    if (size_t(stream.gcount()) != start.GetSize())
        return Kestrel::Buffer();
    if (aFileSize)
        *aFileSize = uint64_t(size);
    return start;
}

// The groups and records a file declares in its header, no more than its size can hold
// (a unit takes a header's bytes at least); 0 when the header holds no count.
uint64_t DeclaredUnits(const Kestrel::Buffer& aFileStart, uint64_t aFileSize)
{
    Kestrel::Buffer::Reader reader(const_cast<Kestrel::Buffer*>(&aFileStart));
    Record header;
    uint32_t chunkId = 0;
    uint16_t chunkSize = 0;
    float version = 0.f;
    uint32_t units = 0;
    if (!reader.Read(header) || header.m_type != TES4::kType || !reader.Read(chunkId) ||
        chunkId != uint32_t(ChunkId::HEDR) || !reader.Read(chunkSize) || chunkSize < kHeaderChunkSize ||
        !reader.Read(version) || !reader.Read(units))
        return 0;
    return std::min<uint64_t>(units, aFileSize / kRecordHeaderSize);
}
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

    // Indices are given as the files are read: a file's header can make it light.
    m_listed.clear();
    m_declaredUnits.clear();
    m_listedByName.clear();
    m_resolved = 0;
    m_standardCount = 0;
    m_lightCount = 0;
    Kestrel::String line;
    while (std::getline(stream, line))
    {
        // Text mode drops the CR of a CR LF only on some systems; read the file the
        // same way everywhere. A line cut off by the end of the file had no LF.
        if (!stream.eof() && !line.empty() && line.back() == kCarriageReturn)
            line.pop_back();

        if (line.empty() || line.front() == kCommentMark)
            continue;

        ListedFile listed;
        switch (line.back())
        {
        case kLightMark:
            listed.m_plugin.m_isLight = true;
            break;
        case kMasterMark:
        case kPluginMark:
            break;
        default:
            spdlog::error("Extension in loadorder.txt not recognized: {}", line);
            continue;
        }

        // A name listed twice names its later entry, as a master too.
        m_listedByName[FoldAsciiCase(line)] = m_listed.size();
        listed.m_plugin.m_filename = line;
        m_listed.push_back(std::move(listed));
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
    progress.m_filesListed = m_listed.size();
    ReportProgress(progress, stores);

    // One pass over the data directory serves every entry, however long the list.
    Kestrel::Vector<std::string_view> names;
    names.reserve(m_listed.size());
    for (const ListedFile& listed : m_listed)
        names.emplace_back(listed.m_plugin.m_filename);
    const DirectoryIndex directory(m_directory, names);
    m_files = &directory;
    // Small files are all read into one block.
    Kestrel::MappedFile mapping;
    try
    {
        for (size_t i = 0; i < m_listed.size(); ++i)
        {
            progress.m_bytesRead += LoadFile(i, mapping, stores, *collection);
            ++progress.m_filesDone;
            ReportProgress(progress, stores);
        }
    }
    catch (...)
    {
        m_files = nullptr;
        throw;
    }
    m_files = nullptr;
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

MasterLookup ESLoader::FindMaster(std::string_view aName)
{
    const auto entry = m_listedByName.find(FoldAsciiCase(aName));
    if (entry == m_listedByName.end())
        return {};
    const size_t index = entry->second;
    ResolveThrough(index);
    const ListedFile& listed = m_listed[index];
    if (listed.m_state == ListedFile::State::kRefused)
        return {MasterLookup::Result::kRefused, 0};
    return {MasterLookup::Result::kListed, listed.m_plugin.GetFormIdPrefix()};
}

void ESLoader::ResolveNext(bool aHasLightFlag)
{
    ListedFile& listed = m_listed[m_resolved++];
    PluginData& plugin = listed.m_plugin;
    plugin.m_isLight = plugin.m_isLight || aHasLightFlag;
    if (plugin.m_isLight)
    {
        if (m_lightCount == kMaxLightFiles)
        {
            spdlog::error("Light file {} is not loaded: a load order holds at most {} light files.", plugin.m_filename,
                          kMaxLightFiles);
            listed.m_state = ListedFile::State::kRefused;
            return;
        }
        plugin.m_lightId = uint16_t(m_lightCount++);
    }
    else
    {
        if (m_standardCount == kMaxStandardFiles)
        {
            spdlog::error("Plugin {} is not loaded: a load order holds at most {} masters and plugins.",
                          plugin.m_filename, kMaxStandardFiles);
            listed.m_state = ListedFile::State::kRefused;
            return;
        }
        plugin.m_standardId = uint8_t(m_standardCount++);
    }
    listed.m_state = ListedFile::State::kAccepted;
    m_loadOrder.push_back(plugin);
}

void ESLoader::ResolveThrough(size_t aIndex)
{
    // Only a master listed after the file that names it gets here unresolved, which the
    // game itself refuses: the files in between are looked at, their headers only.
    DirectoryIndex::NativeString path;
    while (m_resolved <= aIndex)
    {
        bool hasLightFlag = false;
        if (m_files && m_files->Find(m_listed[m_resolved].m_plugin.m_filename, path))
            hasLightFlag = TESFile::HasLightFlag(ReadFileStart(path, kRecordHeaderSize));
        ResolveNext(hasLightFlag);
    }
}

uint64_t ESLoader::DeclaredUnitsAfter(size_t aIndex)
{
    // Read once, when the first large file asks: a list of small files never pays for it.
    if (m_declaredUnits.empty())
    {
        m_declaredUnits.resize(m_listed.size());
        DirectoryIndex::NativeString path;
        for (size_t i = 0; i < m_listed.size(); ++i)
        {
            uint64_t fileSize = 0;
            if (!m_files->Find(m_listed[i].m_plugin.m_filename, path))
                continue;
            const Kestrel::Buffer start = ReadFileStart(path, kFileStartSize, &fileSize);
            m_declaredUnits[i] = DeclaredUnits(start, fileSize);
        }
    }
    uint64_t units = 0;
    for (size_t i = aIndex + 1; i < m_declaredUnits.size(); ++i)
        units += m_declaredUnits[i];
    return units;
}

uint64_t ESLoader::LoadFile(size_t aIndex, Kestrel::MappedFile& aMapping, StoreWorker* aStores,
                            RecordCollection& aCollection)
{
    // m_listed keeps its size during the load, so the reference stays valid.
    const ListedFile& listed = m_listed[aIndex];
    const Kestrel::String& name = listed.m_plugin.m_filename;
    DirectoryIndex::NativeString path;
    const bool found = m_files->Find(name, path);

    // One file, with its buffer and prefix map, in memory at a time.
    RecordStores stores(aStores);
    TESFile file([this](std::string_view aName) { return FindMaster(aName); }, aMapping);
    file.SetRecordStores(&stores);
    if (m_observer)
        file.SetRecordObserver(&m_observer, &listed.m_plugin);
    // The entry's narrow name is the one looked up.
    const bool loaded = found && file.LoadFile(name, path.c_str());

    // Its index may have been given already, when an earlier file named it as a master.
    if (m_resolved == aIndex)
        ResolveNext(loaded && file.HasLightFlag());
    if (listed.m_state == ListedFile::State::kRefused)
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

    if (listed.m_plugin.m_isLight)
        file.SetLightId(listed.m_plugin.m_lightId);
    else
        file.SetStandardId(listed.m_plugin.m_standardId);
    if (file.GetFileSize() >= kLookAheadFileSize)
        file.SetUnitsAfter(DeclaredUnitsAfter(aIndex));
    file.IndexRecords(aCollection);
    return file.GetFileSize();
}
