#include <es_loader/TESFile.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Files.h>

#include <es_loader/ContentSums.h>
#include <es_loader/HeaderRecords.h>
#include <es_loader/InflateAhead.h>
#include <es_loader/ObjectRecords.h>
#include <es_loader/RepeatedLines.h>
#include <es_loader/WalkedPages.h>
#include <es_loader/WorldRecords.h>

#include <spdlog/fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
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

// Reads the unit headers of a mapped file from the file, a stretch at a time, rather
// than from its mapping: a pass over the headers of a large file ahead of its walk
// then brings none of its pages into memory, where the walk would find them (all of
// them, as records are small) and let them go again.
class FileHeaders
{
public:
    static constexpr size_t kStretch = size_t(256) << 10;

    explicit FileHeaders(const Kestrel::MappedFile& aFile) : m_file(aFile), m_bytes(kStretch) {}

    bool operator()(size_t aOffset, Record& aHeader)
    {
        if (aOffset < m_start || aOffset - m_start + kRecordHeaderSize > m_filled)
        {
            m_start = aOffset;
            m_filled = m_file.ReadAt(aOffset, m_bytes.data(), m_bytes.size());
            if (m_filled < kRecordHeaderSize)
                return false;
        }
        std::memcpy(&aHeader, m_bytes.data() + (aOffset - m_start), kRecordHeaderSize);
        return true;
    }

private:
    const Kestrel::MappedFile& m_file;
    Kestrel::Vector<uint8_t> m_bytes;
    size_t m_start = 0;
    size_t m_filled = 0;
};
} // namespace

TESFile::TESFile(MasterResolver aMasters) : m_mapping(m_ownMapping), m_masters(std::move(aMasters))
{
}

TESFile::TESFile(MasterResolver aMasters, Kestrel::MappedFile& aFile) : m_mapping(aFile), m_masters(std::move(aMasters))
{
}

void TESFile::SetStandardId(uint8_t aId) noexcept
{
    m_isLight = false;
    m_standardId = aId;
    m_formIdPrefix = LoadOrderPrefix(false, aId);
}

void TESFile::SetLightId(uint16_t aId) noexcept
{
    m_isLight = true;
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
    m_path = aPath;
    m_wasCut = false;
    m_wasMissing = false;

    // A mapped file is neither copied nor first touched as a fresh buffer as large as
    // the file would be, and a small one is read into a block used again for the next
    // file. Only what is no regular file or cannot be mapped gets further.
    m_buffer = Kestrel::Buffer();
    if (m_mapping.Open(aPath))
    {
        m_buffer = m_mapping.MakeBuffer();
        m_identity = m_mapping.GetIdentity();
        return true;
    }

    // A directory or a dangling link of the plugin's name fails the size query; like
    // a file that cannot be opened, it must not stop the other files from loading.
    const std::filesystem::path path(aPath);
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    // Gone since the directory was read: missing, as the loader says of a file never there.
    m_wasMissing = error == std::errc::no_such_file_or_directory;
    if (m_wasMissing)
    {
        spdlog::error("Path to plugin file not found: {}", m_filename);
        return Unload();
    }
    std::ifstream stream;
    // Taken before the bytes, as a mapping takes it; all zero when it cannot be.
    m_identity = Kestrel::FileIdentity();
    if (!error && !Kestrel::IdentifyFile(aPath, m_identity))
        m_identity = Kestrel::FileIdentity();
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

    PluginData entry;
    entry.m_filename = m_filename;
    entry.m_isLight = m_isLight;
    if (m_isLight)
        entry.m_lightId = m_lightId;
    else
        entry.m_standardId = m_standardId;
    m_source = aCollection.m_sources.AddFile(entry, m_path, m_identity);

    // With the store thread, a large file's payloads are inflated ahead on another.
    InflateAhead ahead(m_buffer.GetData(), m_buffer.GetSize());
    m_ahead = m_decode && m_stores->UsesWorker() && m_buffer.GetSize() >= InflateAhead::kMinFileSize && ahead.Start()
                  ? &ahead
                  : nullptr;
    m_payloadsInflatedAhead = 0;
    m_recordsRead = 0;
    const RepeatedLines repeated(m_filename);
    m_nextWalkReport = m_walkProgress ? m_walkStep : std::numeric_limits<size_t>::max();
    // A large file is resident only around the walk, and around the thread behind it.
    if (m_sums)
        m_sums->Start(m_buffer.GetData());
    WalkedPages walked(m_mapping, m_ahead, m_sums);
    m_walked = &walked;
    // What a record observer was shown, or a decoded map was given, cannot be taken back.
    m_confirmEachUnit = m_decode || m_observer;
    m_nextConfirm = m_confirmEachUnit ? std::numeric_limits<size_t>::max() : kConfirmStep;
    m_confirmedRecords = 0;
    m_collection = &aCollection;
    const auto finish = [this] {
        m_ahead = nullptr;
        m_walked = nullptr;
        m_collection = nullptr;
        m_confirmEachUnit = true;
        m_nextConfirm = std::numeric_limits<size_t>::max();
    };
    try
    {
        ReserveForRecords(aCollection);
        Kestrel::Buffer::Reader reader(&m_buffer);
        while (ReadGroupOrRecord(reader, aCollection))
        {
        }
        // The last stretch, up to the end of the last record kept.
        if (!m_confirmEachUnit && m_recordsRead > 0)
        {
            const IndexedRecord& last = aCollection.m_allRecords.GetLastAppended();
            const uint64_t offset = aCollection.m_sources.GetDefinition(last.m_definition).GetOffset();
            const uint32_t size = last.m_dataSize;
            StopAtCut(size_t(offset), size_t(offset) + kRecordHeaderSize + size);
        }
    }
    catch (...)
    {
        finish();
        throw;
    }
    finish();
    // The prefixes its records were read with, for ids read from them later.
    aCollection.m_sources.SetPrefixes(m_source, m_formIdPrefixes, m_masterLookups);
    return true;
}

void TESFile::FinishCollection(RecordCollection& aCollection)
{
    aCollection.m_allRecords.Order();
    aCollection.m_sources.FinishVersions();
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
    if (!m_decode && m_declaredUnits > 0)
    {
        // Groups taken for records too: the index is sized a little larger, and the
        // file is not walked twice.
        const auto declared = size_t(std::min<uint64_t>(m_declaredUnits, m_buffer.GetSize() / kRecordHeaderSize));
        const size_t more = declared + size_t(std::min<uint64_t>(m_unitsAfter, SIZE_MAX - declared));
        ReserveDefinitions(aCollection, more);
        return;
    }

    // Overrides count as new records, and a malformed file is counted up to where the
    // pass stops. The counts only size the maps, they change no result.
    const auto countUnit = [&](const Record& aHeader, size_t) {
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
    };
    if (m_mapping.ReadsThroughFile())
        ForEachUnitHeaderAt(m_buffer.GetSize(), FileHeaders(m_mapping), countUnit);
    else
    {
        // Where a mapped file is not read through the file (Windows), its pages go behind
        // this pass as they go behind the walk, and the sums are taken before them.
        const uint8_t* const data = m_buffer.GetData();
        WalkedPages passed(m_mapping, nullptr, m_sums);
        ForEachUnitHeader(data, m_buffer.GetSize(), [&](const Record& aHeader, const uint8_t* aBehind) {
            passed.Passed(size_t(aBehind - data));
            return countUnit(aHeader, size_t(aBehind - data));
        });
    }

    // The later files are taken to hold each type in this file's proportion, and no
    // more records than they declare: room for them is made with the room this file's
    // records need, where those do not fit already.
    const uint64_t units = records + groups;
    const auto later = [&](size_t aCount) -> size_t {
        if (units == 0)
            return 0;
        const double share = double(aCount) * double(m_unitsAfter) / double(units);
        return size_t(std::min(share, double(m_unitsAfter)));
    };
    size_t next = 0;
    if (m_decode)
    {
        aCollection.ForEachDecodedMapToFill([&](auto& aMap) {
            const size_t count = counts[next++].m_count;
            m_stores->Reserve(aMap, count, later(count));
        });
    }
    ReserveDefinitions(aCollection, records + later(records));
}

void TESFile::ReserveDefinitions(RecordCollection& aCollection, size_t aCount)
{
    aCollection.m_allRecords.Reserve(aCount);
    aCollection.m_sources.ReserveDefinitions(aCount);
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
    if (offset >= m_nextConfirm && StopAtCutBehind(aReader, offset)) [[unlikely]]
        return true;
    const size_t available = aReader.GetBytesLeft();
    if (available < kRecordHeaderSize)
    {
        if (StopAtCut(aReader, offset, offset + available))
            return true;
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

    // A header read past where the file was cut is no header: nothing it says counts.
    const size_t headerEnd = offset + kRecordHeaderSize;
    if (type != RecordType::kGRUP)
    {
        if (size > available - kRecordHeaderSize)
            return StopAtCut(aReader, offset, headerEnd) || StopAtOverrun(aReader, kRecordUnit, offset, size);
        if (m_walked)
            m_walked->Passed(offset);

        const size_t end = headerEnd + size;
        if (StopAtCutOfUnit(aReader, offset, end))
            return true;
        if (!ReadRecord(SourceRecord(header, aReader.GetDataAtPosition()), offset, end, aCollection))
            return StopWalk(aReader);
        aReader.Advance(size);
        return true;
    }

    if (StopAtCutOfUnit(aReader, offset, headerEnd))
        return true;
    // An error line only for a header known to have come from the file.
    if ((size < kGroupHeaderSize || size > available || aDepth == kMaxGroupDepth) &&
        StopAtCut(aReader, offset, headerEnd))
        return true;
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

bool TESFile::ReadRecord(const SourceRecord& aSource, size_t aOffset, size_t aEnd, RecordCollection& aCollection)
{
    // By value: a reference to a member of the packed Record may be misaligned.
    const uint32_t type = aSource.GetHeader().m_type;
    if (type == TES4::kType)
    {
        // The file header only sets up the prefix map; it is stored nowhere.
        const bool read = ReadMasters(aSource);
        return !StopAtCut(aOffset, aEnd) && read;
    }
    const uint32_t storedId = aSource.GetHeader().m_formId;
    const uint32_t formId = LoadOrderFormId(storedId, PrefixOf(storedId));
    // Stored only once everything read of it, by the observer too, is known to have come
    // from the file.
    bool decoded = false;
    bool cut = false;
    if (m_decode)
    {
        aCollection.ForEachDecodedMapToFill([&](auto& aMap) {
            if (type != std::remove_cvref_t<decltype(aMap)>::mapped_type::kType)
                return;
            decoded = true;
            m_stores->Prefetch(aMap, formId);
            auto record = Decode<typename std::remove_cvref_t<decltype(aMap)>::mapped_type>(aSource);
            if (m_observer) [[unlikely]]
                Observe(aSource, formId, aCollection);
            cut = StopAtCut(aOffset, aEnd);
            if (!cut)
                m_stores->Store(aMap, std::move(record));
        });
    }
    if (!decoded)
    {
        if (m_observer) [[unlikely]]
            Observe(aSource, formId, aCollection);
        cut = m_confirmEachUnit ? StopAtCut(aOffset, aEnd) : m_wasCut;
    }
    if (cut)
        return false;

    ++m_recordsRead;
    const uint32_t definition = aCollection.m_sources.AddDefinition(m_source, aOffset, formId);
    aCollection.m_allRecords.Append(aSource.GetHeader(), formId, definition);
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
        SetPrefix(localIndex++, found.m_prefix);
    }
    SetPrefix(localIndex, m_formIdPrefix);
    if (!unlisted.empty())
        LogRepeated(RepeatedLine::kMastersNotListed, spdlog::level::warn,
                    "Plugin {}: masters not in the load order, read at index 0: {}", m_filename,
                    fmt::join(unlisted, ", "));
    m_masterCount = header.m_masters.size();
    return true;
}

void TESFile::SetPrefix(uint8_t aIndex, uint32_t aPrefix)
{
    m_formIdPrefixes[aIndex] = aPrefix;
    m_prefixOf[aIndex] = aPrefix;
}

uint32_t TESFile::PrefixOf(uint32_t aFormId) const
{
    const uint32_t prefix = m_prefixOf[StoredMasterIndex(aFormId)];
    return prefix != kNoPrefix ? prefix : GetFormIdPrefix(aFormId, m_formIdPrefixes);
}

void TESFile::Observe(const SourceRecord& aSource, uint32_t aFormId, const RecordCollection& aCollection) const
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
                                .m_definition = uint32_t(aCollection.GetSources().GetDefinitionCount()),
                                .m_type = header.m_type,
                                .m_flags = header.m_flags,
                                .m_isOverride = StoredMasterIndex(storedId) < m_masterCount};
    (*m_observer)(record);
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

bool TESFile::StopAtCut(size_t aOffset, size_t aEnd)
{
    if (m_wasCut)
        return true;
    if (m_mapping.Holds(aEnd))
        return false;
    m_wasCut = true;
    spdlog::error("Plugin {}: the file was cut short to {} bytes while it was read; its records from offset 0x{:X} on "
                  "are skipped.",
                  m_filename, m_mapping.GetCut(), TakeBackPastCut(aOffset));
    return true;
}

bool TESFile::StopAtCutBehind(Kestrel::Buffer::Reader& aReader, size_t aOffset)
{
    m_nextConfirm = aOffset + kConfirmStep;
    if (StopAtCut(aReader, aOffset, aOffset))
        return true;
    m_confirmedRecords = m_recordsRead;
    return false;
}

size_t TESFile::TakeBackPastCut(size_t aOffset)
{
    if (m_confirmEachUnit || !m_collection)
        return aOffset;
    RecordIndex& index = m_collection->m_allRecords;
    RecordSources& sources = m_collection->m_sources;
    const size_t cut = m_mapping.GetCut();
    size_t first = aOffset;
    // A record asked about already was read whole before the cut, however far the file
    // was cut since.
    while (m_recordsRead > m_confirmedRecords)
    {
        const IndexedRecord& last = index.GetLastAppended();
        const uint64_t offset = sources.GetDefinition(last.m_definition).GetOffset();
        const uint32_t size = last.m_dataSize;
        if (offset + kRecordHeaderSize + size <= cut)
            break;
        first = size_t(offset);
        index.RemoveLastAppended();
        sources.RemoveLastDefinition();
        --m_recordsRead;
    }
    return first;
}

bool TESFile::StopAtCut(Kestrel::Buffer::Reader& aReader, size_t aOffset, size_t aEnd)
{
    return StopAtCut(aOffset, aEnd) && StopWalk(aReader);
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
