#include <es_loader/TESFile.h>

#include <es_loader/HeaderRecords.h>
#include <es_loader/ObjectRecords.h>
#include <es_loader/StoreWorker.h>
#include <es_loader/WorldRecords.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace
{
// Real files nest five levels (world, block, sub-block, cell, cell children); the
// limit only keeps a crafted file from exhausting the stack.
constexpr unsigned kMaxGroupDepth = 64;

constexpr const char* kGroupUnit = "group";
constexpr const char* kRecordUnit = "record";
constexpr const char* kFileScope = "file";
constexpr const char* kGroupScope = "group";
} // namespace

TESFile::TESFile(Kestrel::Map<Kestrel::String, uint8_t>& aMasterFiles)
    : m_mapping(m_ownMapping)
    , m_masterFiles(aMasterFiles)
{
}

TESFile::TESFile(Kestrel::Map<Kestrel::String, uint8_t>& aMasterFiles, Kestrel::MappedFile& aFile)
    : m_mapping(aFile)
    , m_masterFiles(aMasterFiles)
{
}

void TESFile::SetStandardId(uint8_t aId) noexcept
{
    m_standardId = aId;
    m_formIdPrefix = LoadOrderPrefix(false, aId);
}

void TESFile::SetLightId(uint16_t aId) noexcept
{
    m_lightId = aId;
    m_formIdPrefix = LoadOrderPrefix(true, aId);
}

bool TESFile::LoadFile(const std::filesystem::path& aPath)
{
    const std::string name = aPath.filename().string();
    return LoadFile(Kestrel::String(name.data(), name.size()), aPath.c_str());
}

bool TESFile::LoadFile(const Kestrel::String& aName, const std::filesystem::path::value_type* aPath)
{
    m_filename = aName;

    // A mapped file is neither copied nor first touched as a fresh buffer as large as
    // the file would be, and a small one is read into a block used again for the next
    // file. Only what is no regular file or cannot be mapped gets further.
    m_buffer = Kestrel::Buffer();
    if (m_mapping.Open(aPath))
    {
        m_buffer = m_mapping.MakeBuffer();
        return true;
    }

    // A directory or a dangling link of the plugin's name fails the size query; like
    // a file that cannot be opened, it must not stop the other files from loading.
    const std::filesystem::path path(aPath);
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream stream;
    if (!error)
        stream.open(path, std::ios::binary);
    if (error || !stream)
    {
        spdlog::error("Failed to open plugin {}", m_filename);
        return Unload();
    }

    if (size > std::numeric_limits<size_t>::max() || !m_buffer.Resize(static_cast<size_t>(size)))
    {
        spdlog::error("Failed to read plugin {}: no memory for its {} bytes", m_filename, size);
        return Unload();
    }

    stream.read(reinterpret_cast<char*>(m_buffer.GetWriteData()), static_cast<std::streamsize>(size));
    const auto bytesRead = static_cast<uintmax_t>(stream.gcount());
    if (bytesRead != size)
    {
        spdlog::error("Failed to read plugin {}: {} of {} bytes read", m_filename, bytesRead, size);
        return Unload();
    }
    return true;
}

bool TESFile::IndexRecords(RecordCollection& aCollection)
{
    if (m_filename.empty())
        return false;

    Kestrel::Buffer::Reader reader(&m_buffer);
    while (ReadGroupOrRecord(reader, aCollection))
    {
    }
    return true;
}

bool TESFile::ReadGroupOrRecord(Kestrel::Buffer::Reader& aReader, RecordCollection& aCollection)
{
    return ReadUnit(aReader, aCollection, aReader.GetBuffer()->GetSize(), 0);
}

bool TESFile::ReadUnit(Kestrel::Buffer::Reader& aReader, RecordCollection& aCollection, size_t aEnd, unsigned aDepth)
{
    if (aReader.Eof())
        return false;

    // The bytes up to the end of the enclosing group, or of the file.
    const size_t offset = aReader.GetBytePosition();
    const size_t available = std::min(aReader.GetBytesLeft(), aEnd > offset ? aEnd - offset : 0);
    if (available < kRecordHeaderSize)
    {
        spdlog::error("Plugin {}: only {} bytes left for a header at offset 0x{:X}; the rest of the file is skipped.",
                      m_filename, available, offset);
        return StopWalk(aReader);
    }

    uint32_t type = 0;
    uint32_t size = 0;
    aReader.ReadBytes(reinterpret_cast<uint8_t*>(&type), sizeof(type));
    aReader.ReadBytes(reinterpret_cast<uint8_t*>(&size), sizeof(size));
    aReader.Reverse(sizeof(type) + sizeof(size));

    if (type != RecordType::kGRUP)
    {
        if (size > available - kRecordHeaderSize)
            return StopAtOverrun(aReader, kRecordUnit, size, aEnd);

        // Safe at any offset: Record is packed, and its payload was checked to be inside the buffer.
        const auto& source = *reinterpret_cast<const Record*>(aReader.GetDataAtPosition());
        ReadRecord(source, aCollection);
        aReader.Advance(kRecordHeaderSize + size);
        return true;
    }

    if (size < kGroupHeaderSize)
    {
        spdlog::error("Plugin {}: group at offset 0x{:X} has size {}, below its header's {}; the rest of the file is "
                      "skipped.",
                      m_filename, offset, size, kGroupHeaderSize);
        return StopWalk(aReader);
    }
    if (size > available)
        return StopAtOverrun(aReader, kGroupUnit, size, aEnd);
    if (aDepth == kMaxGroupDepth)
    {
        spdlog::error("Plugin {}: group at offset 0x{:X} lies more than {} groups deep; the rest of the file is "
                      "skipped.",
                      m_filename, offset, kMaxGroupDepth);
        return StopWalk(aReader);
    }

    // Every pass either moves past a unit of at least a header's size or ends the walk.
    const size_t groupEnd = offset + size;
    aReader.Advance(kGroupHeaderSize);
    while (aReader.GetBytePosition() < groupEnd)
        ReadUnit(aReader, aCollection, groupEnd, aDepth + 1);
    return true;
}

void TESFile::ReadRecord(const Record& aSource, RecordCollection& aCollection)
{
    // By value: a reference to a member of the packed Record may be misaligned.
    const uint32_t type = aSource.m_type;
    if (type == TES4::kType)
    {
        // The file header only sets up the prefix map; it is stored nowhere.
        ReadMasters(aSource);
        return;
    }
    aCollection.ForEachDecodedMapToFill([&](auto& aMap) {
        if (type == std::remove_cvref_t<decltype(aMap)>::mapped_type::kType)
            StoreRecord(aSource, aMap);
    });

    Record header;
    header.CopyRecordData(aSource);
    header.SetFormIdPrefix(GetFormIdPrefix(aSource.m_formId, m_formIdPrefixes));
    if (m_observer) [[unlikely]]
        Observe(aSource, header.m_formId);
    Put(aCollection.m_allRecords, std::move(header));
}

void TESFile::ReadMasters(const Record& aSource)
{
    TES4 header;
    header.CopyRecordData(aSource);
    header.ParseChunks(aSource, m_formIdPrefixes);

    // Sized once: grown entry by entry, the map would be rebuilt on the way.
    m_formIdPrefixes.reserve(m_formIdPrefixes.size() + header.m_masters.size() + 1);
    uint8_t localIndex = 0;
    for (const Kestrel::String& master : header.m_masters)
    {
        // Only names ending in m are registered; any other master (a plugin, a light
        // file) is entered with index 0 and resolves to it.
        const uint8_t standardId = m_masterFiles[master];
        m_formIdPrefixes[localIndex++] = LoadOrderPrefix(false, standardId);
    }
    m_formIdPrefixes[localIndex] = m_formIdPrefix;
    m_masterCount = header.m_masters.size();
}

void TESFile::Observe(const Record& aSource, uint32_t aFormId) const
{
    // By value: the members of a packed Record may be misaligned.
    const uint32_t storedId = aSource.m_formId;
    const ObservedRecord record{.m_file = *m_observedFile,
                                .m_source = aSource,
                                .m_formIdPrefixes = m_formIdPrefixes,
                                .m_masterCount = m_masterCount,
                                .m_formId = aFormId,
                                .m_type = aSource.m_type,
                                .m_flags = aSource.m_flags,
                                .m_isOverride = StoredMasterIndex(storedId) < m_masterCount};
    (*m_observer)(record);
}

template <class T> void TESFile::StoreRecord(const Record& aSource, Kestrel::Map<uint32_t, T>& aMap)
{
    Put(aMap, DecodeRecord<T>(aSource, m_formIdPrefixes));
}

template <class T> void TESFile::Put(Kestrel::Map<uint32_t, T>& aMap, T&& aRecord)
{
    if (m_stores)
        m_stores->Store(aMap, std::move(aRecord));
    else
        PutRecord(aMap, std::move(aRecord));
}

bool TESFile::StopAtOverrun(Kestrel::Buffer::Reader& aReader, const char* aUnit, uint32_t aSize, size_t aEnd)
{
    const char* scope = aEnd == aReader.GetBuffer()->GetSize() ? kFileScope : kGroupScope;
    spdlog::error("Plugin {}: {} at offset 0x{:X} with size {} runs past the end of its {}; the rest of the file is "
                  "skipped.",
                  m_filename, aUnit, aReader.GetBytePosition(), aSize, scope);
    return StopWalk(aReader);
}

bool TESFile::StopWalk(Kestrel::Buffer::Reader& aReader) noexcept
{
    aReader.Advance(aReader.GetBytesLeft());
    return true;
}

bool TESFile::Unload() noexcept
{
    m_filename.clear();
    m_buffer = Kestrel::Buffer();
    return false;
}
