#include <es_loader/TESFile.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Files.h>

#include <es_loader/HeaderRecords.h>
#include <es_loader/InflateAhead.h>
#include <es_loader/ObjectRecords.h>
#include <es_loader/WorldRecords.h>

#include <spdlog/fmt/ranges.h>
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
} // namespace

TESFile::TESFile(MasterResolver aMasters) : m_mapping(m_ownMapping), m_masters(std::move(aMasters))
{
}

TESFile::TESFile(MasterResolver aMasters, Kestrel::MappedFile& aFile) : m_mapping(aFile), m_masters(std::move(aMasters))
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
    const std::string name = Kestrel::ToUtf8(aPath.filename());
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

    // With the store thread, a large file's payloads are inflated ahead on another.
    InflateAhead ahead(m_buffer.GetData(), m_buffer.GetSize());
    m_ahead =
        m_stores->UsesWorker() && m_buffer.GetSize() >= InflateAhead::kMinFileSize && ahead.Start() ? &ahead : nullptr;
    m_payloadsInflatedAhead = 0;
    m_recordsRead = 0;
    m_nextWalkReport = m_walkProgress ? m_walkStep : std::numeric_limits<size_t>::max();
    try
    {
        ReserveForRecords(aCollection);
        Kestrel::Buffer::Reader reader(&m_buffer);
        while (ReadGroupOrRecord(reader, aCollection))
        {
        }
    }
    catch (...)
    {
        m_ahead = nullptr;
        throw;
    }
    m_ahead = nullptr;
    return true;
}

void TESFile::ReserveForRecords(RecordCollection& aCollection)
{
    struct TypeCount
    {
        uint32_t m_type;
        size_t m_count;
    };
    Kestrel::Vector<TypeCount> counts;
    RecordCollection::ForEachDecodedType([&]<class T>(std::type_identity<T>) {
        counts.push_back(TypeCount{T::kType, 0});
    });
    size_t records = 0;
    size_t groups = 0;

    // Overrides count as new records, and a malformed file is counted up to where the
    // pass stops. The counts only size the maps, they change no result.
    ForEachUnitHeader(m_buffer.GetData(), m_buffer.GetSize(), [&](const Record& aHeader, const uint8_t*) {
        const uint32_t type = aHeader.m_type;
        if (type == RecordType::kGRUP)
            ++groups;
        else if (type != TES4::kType)
        {
            ++records;
            for (TypeCount& count : counts)
            {
                if (count.m_type == type)
                {
                    ++count.m_count;
                    break;
                }
            }
        }
        return true;
    });

    // The later files are taken to hold each type in this file's proportion, and no
    // more records than they declare.
    const uint64_t units = records + groups;
    const auto withLater = [&](size_t aCount) -> size_t {
        if (units == 0)
            return aCount;
        const double later = double(aCount) * double(m_unitsAfter) / double(units);
        return aCount + size_t(std::min(later, double(m_unitsAfter)));
    };
    size_t next = 0;
    aCollection.ForEachDecodedMapToFill(
        [&](auto& aMap) { m_stores->Reserve(aMap, withLater(counts[next++].m_count)); });
    m_stores->Reserve(aCollection.m_allRecords, withLater(records));
}

bool TESFile::ReadGroupOrRecord(Kestrel::Buffer::Reader& aReader, RecordCollection& aCollection)
{
    return ReadUnit(aReader, aCollection, 0);
}

bool TESFile::ReadUnit(Kestrel::Buffer::Reader& aReader, RecordCollection& aCollection, unsigned aDepth)
{
    if (aReader.Eof())
        return false;

    // Only the file's end bounds a unit: one reaching past its group's end is still
    // read, and the group's loop then ends behind it.
    const size_t offset = aReader.GetBytePosition();
    if (offset >= m_nextWalkReport)
        ReportWalk(offset);
    const size_t available = aReader.GetBytesLeft();
    if (available < kRecordHeaderSize)
    {
        spdlog::error("Plugin {}: only {} bytes left for a header at offset 0x{:X}; the rest of the file is skipped.",
                      m_filename, available, offset);
        return StopWalk(aReader);
    }

    // Every field is read once, here: what is checked is what is used, even if the
    // file changes under its mapping.
    Record header;
    aReader.Read(header);
    const uint32_t type = header.m_type;
    const uint32_t size = header.m_dataSize;

    if (type != RecordType::kGRUP)
    {
        if (size > available - kRecordHeaderSize)
            return StopAtOverrun(aReader, kRecordUnit, offset, size);

        if (!ReadRecord(SourceRecord(header, aReader.GetDataAtPosition()), aCollection))
            return StopWalk(aReader);
        aReader.Advance(size);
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
        return StopAtOverrun(aReader, kGroupUnit, offset, size);
    if (aDepth == kMaxGroupDepth)
    {
        spdlog::error("Plugin {}: group at offset 0x{:X} lies more than {} groups deep; the rest of the file is "
                      "skipped.",
                      m_filename, offset, kMaxGroupDepth);
        return StopWalk(aReader);
    }

    // Every pass either moves past a unit of at least a header's size or ends the walk.
    const size_t groupEnd = offset + size;
    while (aReader.GetBytePosition() < groupEnd)
        ReadUnit(aReader, aCollection, aDepth + 1);
    return true;
}

bool TESFile::ReadRecord(const SourceRecord& aSource, RecordCollection& aCollection)
{
    // By value: a reference to a member of the packed Record may be misaligned.
    const uint32_t type = aSource.GetHeader().m_type;
    if (type == TES4::kType)
    {
        // The file header only sets up the prefix map; it is stored nowhere.
        return ReadMasters(aSource);
    }
    Record header = aSource.GetHeader();
    header.SetFormIdPrefix(GetFormIdPrefix(header.m_formId, m_formIdPrefixes));
    const uint32_t formId = header.m_formId;
    // Storing on this thread, the record's buckets are fetched while it is decoded.
    m_stores->Prefetch(aCollection.m_allRecords, formId);
    aCollection.ForEachDecodedMapToFill([&](auto& aMap) {
        if (type != std::remove_cvref_t<decltype(aMap)>::mapped_type::kType)
            return;
        m_stores->Prefetch(aMap, formId);
        StoreRecord(aSource, aMap);
    });

    ++m_recordsRead;
    if (m_observer) [[unlikely]]
        Observe(aSource, formId);
    m_stores->Store(aCollection.m_allRecords, std::move(header));
    return true;
}

bool TESFile::ReadMasters(const SourceRecord& aSource)
{
    TES4 header;
    header.CopyRecordData(aSource.GetHeader());
    header.ParseChunks(aSource, m_formIdPrefixes);

    // A stored form id's top byte tells the masters and the file itself apart: a longer
    // list would wrap, and the file's records would overwrite its first masters'.
    if (header.m_masters.size() > kMaxMasterCount)
    {
        spdlog::error("Plugin {} is not loaded: it names {} masters, more than the {} a form id can tell apart.",
                      m_filename, header.m_masters.size(), kMaxMasterCount);
        return false;
    }
    // Sized once: grown entry by entry, the map would be rebuilt on the way.
    m_formIdPrefixes.reserve(m_formIdPrefixes.size() + header.m_masters.size() + 1);
    Kestrel::Vector<std::string_view> unlisted;
    uint8_t localIndex = 0;
    // A second TES4 lists the masters anew, as it does the prefix map.
    m_masterLookups.clear();
    for (const Kestrel::String& master : header.m_masters)
    {
        const MasterLookup found = m_masters ? m_masters(master) : MasterLookup{};
        m_masterLookups.push_back(found);
        if (found.m_result == MasterLookup::Result::kRefused)
        {
            // Its form ids would point into a range that holds no file, or another one.
            spdlog::error("Plugin {} is not loaded: its master {} is not loaded.", m_filename, master);
            return false;
        }
        if (found.m_result == MasterLookup::Result::kUnlisted)
            unlisted.emplace_back(master);
        m_formIdPrefixes[localIndex++] = found.m_prefix;
    }
    m_formIdPrefixes[localIndex] = m_formIdPrefix;
    if (!unlisted.empty())
        spdlog::warn("Plugin {}: masters not in the load order, read at index 0: {}", m_filename,
                     fmt::join(unlisted, ", "));
    m_masterCount = header.m_masters.size();
    return true;
}

void TESFile::Observe(const SourceRecord& aSource, uint32_t aFormId) const
{
    const Record& header = aSource.GetHeader();
    // By value: the members of a packed Record may be misaligned.
    const uint32_t storedId = header.m_formId;
    const ObservedRecord record{.m_file = *m_observedFile,
                                .m_source = aSource,
                                .m_formIdPrefixes = m_formIdPrefixes,
                                .m_masterCount = m_masterCount,
                                .m_masters = m_masterLookups,
                                .m_formId = aFormId,
                                .m_type = header.m_type,
                                .m_flags = header.m_flags,
                                .m_isOverride = StoredMasterIndex(storedId) < m_masterCount};
    (*m_observer)(record);
}

template <class T> void TESFile::StoreRecord(const SourceRecord& aSource, Kestrel::Map<uint32_t, T>& aMap)
{
    m_stores->Store(aMap, Decode<T>(aSource));
}

template <class T> T TESFile::Decode(const SourceRecord& aSource)
{
    // What the record builds, and what it frees on the way, goes to the record allocator.
    const Kestrel::ScopedAllocator scope(m_recordAllocator ? m_recordAllocator : Kestrel::Allocator::Get());
    // By value: a reference to a member of the packed Record may be misaligned.
    const uint32_t flags = aSource.GetHeader().m_flags;
    if (!m_ahead || !(flags & Record::kCompressed)) [[likely]]
        return DecodeRecord<T>(aSource, m_formIdPrefixes);

    // The thread inflates exactly the compressed records of the decoded types, and is
    // asked for each in file order; what it did not make, the record inflates itself.
    const Kestrel::Buffer inflated = m_ahead->Take(aSource.GetPayload());
    if (inflated.GetSize() == 0)
        return DecodeRecord<T>(aSource, m_formIdPrefixes);
    ++m_payloadsInflatedAhead;
    return DecodeRecord<T>(SourceRecord(aSource.GetHeader(), aSource.GetPayload(), &inflated), m_formIdPrefixes);
}

bool TESFile::StopAtOverrun(Kestrel::Buffer::Reader& aReader, const char* aUnit, size_t aOffset, uint32_t aSize)
{
    spdlog::error("Plugin {}: {} at offset 0x{:X} with size {} runs past the end of its file; the rest of the file is "
                  "skipped.",
                  m_filename, aUnit, aOffset, aSize);
    return StopWalk(aReader);
}

void TESFile::ReportWalk(size_t aOffset)
{
    // Past the step, however far a large record or a step of 0 has taken it.
    m_nextWalkReport = aOffset + std::max<size_t>(m_walkStep, 1);
    (*m_walkProgress)(aOffset);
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
