/*
 * Reads records back from their files after a load, by form id or by definition number. Single
 * reads go through ReadStored, which brings header and payload into the reader's own buffer;
 * passes over many definitions and scans of a whole file go through a Window, which reads long
 * stretches. Where contents are wanted, Decode copies the payload, inflating it if need be, and
 * splits it into chunks. Failures travel as a ReadResult, and Report logs those that concern the
 * record rather than its file. Stored payloads are views into a buffer that a later read
 * overwrites.
 */
#include <es_loader/RecordReader.h>

#include <es_loader/EditorIdReader.h>
#include <es_loader/ReopenedFiles.h>

#include <Kestrel/Buffer.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

namespace
{
// A single record is read with this many bytes behind its header at first, which holds
// most records whole: one read for them.
constexpr size_t kFirstRead = 4096 - kRecordHeaderSize;
// A pass over many records reads the file in stretches of this size.
constexpr size_t kStretch = size_t(1) << 20;
// The payload of an XXXX chunk is one 32-bit size.
constexpr size_t kExtendedSizeBytes = 4;

// Words that complete the sentence Report logs about a record; results without a phrase of their
// own here fall back to DescribeReadResult.
const char* DescribeFailure(ReadResult aResult) noexcept
{
    switch (aResult)
    {
    case ReadResult::kOutsideFile:
        return "runs past the end of its file";
    case ReadResult::kNotInflated:
        return "does not inflate to the size it declares";
    case ReadResult::kBadChunks:
        return "has a chunk cut short, running past its payload, or an XXXX chunk with no chunk after it";
    default:
        return DescribeReadResult(aResult);
    }
}

// Turns the outcome of a file access into a record's result. A value outside the enumerators
// leaves the switch as well and counts as unreadable.
ReadResult FromFiles(ReopenedFiles::Result aResult) noexcept
{
    switch (aResult)
    {
    case ReopenedFiles::Result::kRead:
        return ReadResult::kRead;
    case ReopenedFiles::Result::kChanged:
        return ReadResult::kFileChanged;
    case ReopenedFiles::Result::kUnreadable:
        break;
    }
    return ReadResult::kFileUnreadable;
}

// Copies the header out, since a record may start at any alignment within a buffer. The caller
// makes sure that kRecordHeaderSize bytes are there.
Record HeaderAt(const uint8_t* aBytes) noexcept
{
    Record header;
    std::memcpy(&header, aBytes, kRecordHeaderSize);
    return header;
}
} // namespace

// Bytes of one file, read in long stretches and handed out from the last one.
class RecordReader::Window
{
public:
    // The buffer is the caller's, so that successive windows can share one. A new window starts
    // with nothing filled and so does not hand out what an earlier one read.
    Window(ReopenedFiles& aFiles, uint16_t aFile, Kestrel::Vector<uint8_t>& aBuffer)
        : m_files(aFiles)
        , m_file(aFile)
        , m_size(aFiles.GetSize(aFile))
        , m_buffer(aBuffer)
    {
    }

    uint64_t GetFileSize() const noexcept { return m_size; }

    // Points aData at the aSize bytes at aOffset; kRead only when all of them lie in the
    // file (the caller checks against GetFileSize first).
    ReadResult Fetch(uint64_t aOffset, size_t aSize, const uint8_t*& aData)
    {
        // The bytes held run from m_begin up to m_begin + m_filled. With 1048576 bytes held from
        // 0, a request for 24 at 1048560 would end at 1048584, so a new stretch is read starting
        // at 1048560.
        if (aOffset < m_begin || aOffset + aSize > m_begin + m_filled)
        {
            // A full stretch, or aSize if that is more, but no more than the file has left. The
            // subtraction relies on aOffset not being past the file's end.
            const size_t wanted = size_t(std::min<uint64_t>(std::max(aSize, kStretch), m_size - aOffset));
            // A refill overwrites the buffer and may move it, so pointers from an earlier Fetch
            // end here.
            if (m_buffer.size() < wanted)
                m_buffer.resize(wanted);
            size_t read = 0;
            // Marked empty before the read, so that after a failed one no later Fetch takes old
            // bytes for those at the new offset.
            m_begin = aOffset;
            m_filled = 0;
            if (const ReadResult result = FromFiles(m_files.ReadAt(m_file, aOffset, m_buffer.data(), wanted, read));
                result != ReadResult::kRead)
                return result;
            m_filled = read;
            // What did arrive stays usable for a smaller request; only this one is refused.
            if (aSize > read)
                return ReadResult::kOutsideFile;
        }
        aData = m_buffer.data() + (aOffset - m_begin);
        return ReadResult::kRead;
    }

private:
    ReopenedFiles& m_files;
    uint16_t m_file;
    uint64_t m_size;
    Kestrel::Vector<uint8_t>& m_buffer;
    uint64_t m_begin = 0;
    // How many bytes of m_buffer belong to the file, counted from m_begin; the buffer itself may
    // be larger.
    size_t m_filled = 0;
};

const char* DescribeReadResult(ReadResult aResult) noexcept
{
    switch (aResult)
    {
    case ReadResult::kRead:
        return "read";
    case ReadResult::kNoRecord:
        return "no such record";
    case ReadResult::kFileChanged:
        return "its file changed since the load";
    case ReadResult::kFileUnreadable:
        return "its file cannot be read";
    case ReadResult::kOutsideFile:
        return "outside its file";
    case ReadResult::kNotInflated:
        return "its payload does not inflate";
    case ReadResult::kBadChunks:
        return "its chunks are malformed";
    }
    return "unknown";
}

// Notes the type, offset and size of each chunk without copying its data. It succeeds only when
// the last chunk ends exactly at aSize; each break leads to the failure at the end, which drops
// the chunks found so far. An empty payload is valid and has no chunks.
ReadResult SplitChunks(const uint8_t* aPayload, size_t aSize, Kestrel::Vector<RecordChunk>& aChunks)
{
    aChunks.clear();
    bool extended = false;
    uint32_t extendedSize = 0;
    for (size_t position = 0; position < aSize;)
    {
        // Here and below the rest is found by subtraction: position stays at or below aSize, so it
        // cannot wrap, where adding a large size to position might.
        if (aSize - position < kChunkHeaderSize)
            break;
        uint32_t type = 0;
        uint16_t declared = 0;
        std::memcpy(&type, aPayload + position, sizeof(type));
        std::memcpy(&declared, aPayload + position + sizeof(type), sizeof(declared));
        position += kChunkHeaderSize;
        // An "XXXX" gives the size of the one chunk after it, whatever that declares.
        const size_t size = extended ? extendedSize : declared;
        // The extended size is spent on this one chunk. After an XXXX holding 70000, a chunk that
        // declares 0 is taken as 70000 bytes, and the chunk behind it goes by its own declared
        // size again.
        extended = false;
        if (size > aSize - position)
            break;
        if (ChunkId(type) == ChunkId::XXXX)
        {
            if (size != kExtendedSizeBytes)
                break;
            std::memcpy(&extendedSize, aPayload + position, sizeof(extendedSize));
            extended = true;
        }
        else
        {
            // The offset is that of the chunk's data, past its header. The XXXX chunks themselves
            // are not listed, as their size is already in the chunk they precede.
            aChunks.push_back({type, uint32_t(position), uint32_t(size)});
        }
        position += size;
        // A payload that ends on an XXXX still has extended set and so fails: the size it gives
        // belongs to no chunk.
        if (position == aSize && !extended)
            return ReadResult::kRead;
    }
    if (aSize == 0)
        return ReadResult::kRead;
    aChunks.clear();
    return ReadResult::kBadChunks;
}

// The first chunk of the type wins; further ones of the same type are reached through m_chunks.
// The pointer leads into m_chunks and must not be used after the next Clear.
const RecordChunk* RecordContents::Find(ChunkId aType) const noexcept
{
    for (const RecordChunk& chunk : m_chunks)
    {
        if (chunk.m_type == uint32_t(aType))
            return &chunk;
    }
    return nullptr;
}

// Leaves a default header, no payload and no chunks, so that contents used again after a failure
// do not show the record read before.
void RecordContents::Clear(ReadResult aResult, uint32_t aDefinition) noexcept
{
    m_result = aResult;
    m_definition = aDefinition;
    m_header = Record();
    m_payload.clear();
    m_chunks.clear();
}

RecordReader::RecordReader(const RecordCollection& aCollection, std::shared_ptr<spdlog::logger> aLogger)
    : m_collection(aCollection)
    , m_logger(aLogger)
    , m_files(std::make_unique<ReopenedFiles>(aCollection.GetSources(), std::move(aLogger)))
{
}

// Defined here, where ReopenedFiles and EditorIdReader are complete types, which their owning
// pointers need to destroy them.
RecordReader::~RecordReader() = default;

ReadResult RecordReader::Read(uint32_t aFormId, RecordContents& aContents)
{
    const auto found = m_collection.m_allRecords.find(aFormId);
    if (found == m_collection.m_allRecords.end())
    {
        // An id the index lacks touches no file and is not logged; the result alone tells the
        // caller.
        aContents.Clear(ReadResult::kNoRecord, kNoDefinition);
        return ReadResult::kNoRecord;
    }
    // The index knows the size: one read of exactly the record, when its file is unchanged.
    return ReadDefinition(found->second.m_definition, aContents, found->second.m_dataSize);
}

RecordContents RecordReader::Read(uint32_t aFormId)
{
    RecordContents contents;
    Read(aFormId, contents);
    return contents;
}

ReadResult RecordReader::ReadDefinition(uint32_t aDefinition, RecordContents& aContents)
{
    // The definition may be one the index did not keep, so no size is looked up and a fixed first
    // read stands in for it.
    return ReadDefinition(aDefinition, aContents, kFirstRead);
}

ReadResult RecordReader::ReadDefinition(uint32_t aDefinition, RecordContents& aContents, size_t aFirst)
{
    StoredRecord stored;
    if (ReadStored(aDefinition, aFirst, stored) != ReadResult::kRead)
    {
        // ReadStored has already reported the failure, so it is only passed on.
        aContents.Clear(stored.m_result, aDefinition);
        return stored.m_result;
    }
    return Decode(aDefinition, stored.m_header, stored.m_payload.data(), aContents);
}

// Reads a record as stored into m_stored and points aStored.m_payload there, so the payload holds
// only until the next read through that buffer. aFirst is a guess at the payload's size: the
// header decides, and a second read fetches what the first left out.
ReadResult RecordReader::ReadStored(uint32_t aDefinition, size_t aFirst, StoredRecord& aStored)
{
    aStored = StoredRecord{aDefinition, ReadResult::kRead, Record(), {}};
    // Ends a failed read in one step. The header is null as long as none has been read, and the
    // message then names the offset alone.
    const auto fail = [&](ReadResult aResult, const Record* aHeader) {
        aStored.m_result = aResult;
        Report(aDefinition, aResult, aHeader);
        return aResult;
    };
    const RecordSources& sources = m_collection.GetSources();
    // Without a definition there is no file or offset to look up.
    if (aDefinition >= sources.GetDefinitionCount())
        return aStored.m_result = ReadResult::kNoRecord;
    const RecordDefinition definition = sources.GetDefinition(aDefinition);
    const uint16_t file = definition.GetFile();
    const uint64_t offset = definition.GetOffset();
    const uint64_t fileSize = m_files->GetSize(file);
    // The offset is compared first, because the unsigned subtraction would wrap for one past the
    // end.
    if (offset > fileSize || fileSize - offset < kRecordHeaderSize)
        return fail(ReadResult::kOutsideFile, nullptr);

    // The header and, most often, the whole payload in one read.
    const size_t first = size_t(std::min<uint64_t>(kRecordHeaderSize + uint64_t(aFirst), fileSize - offset));
    // The buffer only grows, so bytes of an earlier record may follow the current one; the read
    // counts tell what is valid, not the buffer's size.
    if (m_stored.size() < first)
        m_stored.resize(first);
    size_t read = 0;
    if (const ReadResult result = FromFiles(m_files->ReadAt(file, offset, m_stored.data(), first, read));
        result != ReadResult::kRead)
        return fail(result, nullptr);
    if (read < kRecordHeaderSize)
        return fail(ReadResult::kOutsideFile, nullptr);
    // A copy, since the resize further down may move the buffer.
    const Record header = HeaderAt(m_stored.data());
    const uint64_t size = kRecordHeaderSize + uint64_t(header.m_dataSize);
    // A group header is no record, and a size that reaches past the file is refused before the
    // buffer is grown to it.
    if (header.m_type == RecordType::kGRUP || size > fileSize - offset)
        return fail(ReadResult::kOutsideFile, &header);
    // For a record of 10000 bytes, header included, of which 4096 were read, the second read takes
    // 5904 bytes at offset + 4096 and puts them right behind the first.
    if (size > read)
    {
        // Resizing keeps the bytes already read, so only the rest is fetched.
        if (m_stored.size() < size)
            m_stored.resize(size_t(size));
        size_t rest = 0;
        if (const ReadResult result =
                FromFiles(m_files->ReadAt(file, offset + read, m_stored.data() + read, size_t(size) - read, rest));
            result != ReadResult::kRead)
            return fail(result, &header);
        if (read + rest < size)
            return fail(ReadResult::kOutsideFile, &header);
    }
    // Set only once the record is whole; on failure both stay empty, as they were made at the
    // start.
    aStored.m_header = header;
    aStored.m_payload = {m_stored.data() + kRecordHeaderSize, size_t(header.m_dataSize)};
    return ReadResult::kRead;
}

RecordContents RecordReader::ReadDefinition(uint32_t aDefinition)
{
    RecordContents contents;
    ReadDefinition(aDefinition, contents);
    return contents;
}

// Hands the stored bytes to EditorIdReader instead of decoding the record into contents. An empty
// answer has two causes, which aResult tells apart: a failed read, or, with kRead, a record in
// which that reader found no text.
std::optional<Kestrel::String> RecordReader::ReadEditorId(uint32_t aFormId, ReadResult* aResult)
{
    const auto found = m_collection.m_allRecords.find(aFormId);
    StoredRecord stored;
    if (found == m_collection.m_allRecords.end())
        stored.m_result = ReadResult::kNoRecord;
    else
        ReadStored(found->second.m_definition, found->second.m_dataSize, stored);
    if (aResult)
        *aResult = stored.m_result;
    if (stored.m_result != ReadResult::kRead)
        return std::nullopt;
    // Made at the first call that gets this far and kept for later ones.
    if (!m_editorIds)
        m_editorIds = std::make_unique<EditorIdReader>();
    const std::optional<std::string_view> text = m_editorIds->Read(stored.m_header, stored.m_payload);
    if (!text)
        return std::nullopt;
    // Copied because a view owns nothing, and the next read may overwrite the bytes under it.
    return Kestrel::String(text->data(), text->size());
}

// The same contents object is refilled for every visit, so the visitor copies whatever it keeps.
// Failures before decoding are reported by ReadEachStored, those in decoding by Decode.
void RecordReader::ReadEach(std::span<const uint32_t> aDefinitions, const Visit& aVisit)
{
    RecordContents contents;
    ReadEachStored(aDefinitions, [&](const StoredRecord& aStored) {
        if (aStored.m_result == ReadResult::kRead)
            Decode(aStored.m_definition, aStored.m_header, aStored.m_payload.data(), contents);
        else
            contents.Clear(aStored.m_result, aStored.m_definition);
        aVisit(contents);
    });
}

// Visits in ascending definition number, not in the order given. Each element gets one visit,
// failures included, and a number given twice is visited twice.
void RecordReader::ReadEachStored(std::span<const uint32_t> aDefinitions, const StoredVisit& aVisit)
{
    const RecordSources& sources = m_collection.GetSources();
    Kestrel::Vector<uint32_t> order(aDefinitions.begin(), aDefinitions.end());
    // Definitions are numbered in the order read, file after file, each file's in the
    // order they lie: sorting the numbers sorts by file and offset. The ones past the
    // sources' count sort last.
    std::sort(order.begin(), order.end());
    Kestrel::Vector<uint8_t> buffer;
    StoredRecord stored;
    // Every visit goes through here. A failed one has its header and payload emptied, as stored
    // still holds those of the record before, or the header of the refused one.
    const auto visit = [&](uint32_t aDefinition, ReadResult aResult, const Record* aHeader) {
        if (aResult != ReadResult::kRead)
            Report(aDefinition, aResult, aHeader);
        stored.m_definition = aDefinition;
        stored.m_result = aResult;
        if (aResult != ReadResult::kRead)
        {
            stored.m_header = Record();
            stored.m_payload = {};
        }
        aVisit(stored);
    };
    for (size_t at = 0; at < order.size();)
    {
        const uint32_t number = order[at];
        if (number >= sources.GetDefinitionCount())
        {
            visit(number, ReadResult::kNoRecord, nullptr);
            ++at;
            continue;
        }
        const uint16_t file = sources.GetDefinition(number).GetFile();
        Window window(*m_files, file, buffer);
        // Takes all following definitions of the same file, so that neighbours share a stretch.
        // The count is tested before GetDefinition, since a number past it has no file to compare.
        for (; at < order.size() && order[at] < sources.GetDefinitionCount() &&
               sources.GetDefinition(order[at]).GetFile() == file;
             ++at)
        {
            const uint32_t definition = order[at];
            const uint64_t offset = sources.GetDefinition(definition).GetOffset();
            const uint8_t* bytes = nullptr;
            if (offset > window.GetFileSize() || window.GetFileSize() - offset < kRecordHeaderSize)
            {
                visit(definition, ReadResult::kOutsideFile, nullptr);
                continue;
            }
            // The header comes first because it alone tells how much the second Fetch has to
            // cover.
            ReadResult result = window.Fetch(offset, kRecordHeaderSize, bytes);
            if (result != ReadResult::kRead)
            {
                visit(definition, result, nullptr);
                continue;
            }
            const Record header = HeaderAt(bytes);
            const uint64_t size = kRecordHeaderSize + uint64_t(header.m_dataSize);
            if (header.m_type == RecordType::kGRUP || size > window.GetFileSize() - offset)
                result = ReadResult::kOutsideFile;
            else
                result = window.Fetch(offset, size_t(size), bytes);
            stored.m_header = header;
            // After a failure bytes may still lead to where the header was, so no span is made
            // from it.
            stored.m_payload = result == ReadResult::kRead
                                   ? std::span<const uint8_t>(bytes + kRecordHeaderSize, size_t(header.m_dataSize))
                                   : std::span<const uint8_t>();
            visit(definition, result, &header);
        }
    }
}

// Walks the file from its start, calling aGroup for group headers and aVisit for wanted records
// only. aWanted must hold definitions of aFile in ascending order, as a single cursor moves
// through it beside the walk; each gets one visit, failed ones included. The result is false only
// when a unit's header could not be fetched: a walk that ends at a malformed unit still returns
// true.
bool RecordReader::ScanFile(uint16_t aFile, std::span<const uint32_t> aWanted, const GroupVisit& aGroup,
                            const Visit& aVisit)
{
    const RecordSources& sources = m_collection.GetSources();
    Kestrel::Vector<uint8_t> buffer;
    Window window(*m_files, aFile, buffer);
    RecordContents contents;
    size_t wanted = 0;
    // Needs wanted to be below aWanted.size(), so each use tests that first.
    const auto wantedOffset = [&] { return sources.GetDefinition(aWanted[wanted]).GetOffset(); };
    ReadResult failure = ReadResult::kRead;
    // A flat pass over the units, as the load's walk met them: a group's header is
    // entered, a record passed whole; it ends where the walk ends a malformed file.
    for (uint64_t offset = 0; window.GetFileSize() - offset >= kRecordHeaderSize;)
    {
        const uint8_t* bytes = nullptr;
        failure = window.Fetch(offset, kRecordHeaderSize, bytes);
        if (failure != ReadResult::kRead)
            break;
        const Record header = HeaderAt(bytes);
        const uint32_t size = header.m_dataSize;
        if (header.m_type == RecordType::kGRUP)
        {
            // A group's size counts its own header, so a smaller one cannot be right and the walk
            // ends.
            if (size < kGroupHeaderSize)
                break;
            if (aGroup)
                aGroup(offset, header);
            // Only the header is stepped over, so the group's members come up next as units of
            // their own, and nested groups need no stack.
            offset += kGroupHeaderSize;
            continue;
        }
        // The loop's condition has left room for the header, so this subtraction cannot wrap.
        if (size > window.GetFileSize() - offset - kRecordHeaderSize)
            break;
        // A wanted record that lies at no unit's start is not one.
        for (; wanted < aWanted.size() && wantedOffset() < offset; ++wanted)
        {
            // With a record from 500 to 900, a wanted offset of 700 matches no unit and fails here
            // when the next record comes up at 900.
            Fail(aWanted[wanted], ReadResult::kOutsideFile, contents, nullptr);
            aVisit(contents);
        }
        if (wanted < aWanted.size() && wantedOffset() == offset)
        {
            // This may refill the buffer, which is why header is a copy and bytes is set anew. A
            // failure here is this record's alone: the walk goes on by the size in its header.
            const ReadResult result = window.Fetch(offset, kRecordHeaderSize + size_t(size), bytes);
            if (result == ReadResult::kRead)
                Decode(aWanted[wanted], header, bytes + kRecordHeaderSize, contents);
            else
                Fail(aWanted[wanted], result, contents, &header);
            aVisit(contents);
            ++wanted;
        }
        offset += kRecordHeaderSize + uint64_t(size);
    }
    // Wanted records the walk did not reach get the read failure that stopped it, or else count as
    // outside the file.
    const ReadResult rest = failure == ReadResult::kRead ? ReadResult::kOutsideFile : failure;
    for (; wanted < aWanted.size(); ++wanted)
    {
        Fail(aWanted[wanted], rest, contents, nullptr);
        aVisit(contents);
    }
    return failure == ReadResult::kRead;
}

spdlog::logger& RecordReader::Logger() const noexcept
{
    // Without a logger of its own the reader asks spdlog for the default at each call, so a
    // default replaced later takes effect.
    return m_logger ? *m_logger : *spdlog::default_logger_raw();
}

void RecordReader::CloseFiles() noexcept
{
    m_files->CloseAll();
}

// Fills aContents from a stored record. aPayload must hold m_dataSize bytes and must not be the
// payload of aContents, which is cleared first.
ReadResult RecordReader::Decode(uint32_t aDefinition, const Record& aHeader, const uint8_t* aPayload,
                                RecordContents& aContents)
{
    aContents.Clear(ReadResult::kRead, aDefinition);
    const uint32_t size = aHeader.m_dataSize;
    if (!(aHeader.m_flags & Record::kCompressed))
    {
        aContents.m_payload.assign(aPayload, aPayload + size);
    }
    else
    {
        // The loader's own inflating, quiet: the failure is told below, naming the file.
        uint32_t declared = 0;
        // A compressed payload starts with its inflated size in four bytes; a shorter one cannot
        // state it.
        if (size < sizeof(declared))
            return Fail(aDefinition, ReadResult::kNotInflated, aContents, &aHeader);
        std::memcpy(&declared, aPayload, sizeof(declared));
        Kestrel::Buffer stored(aPayload, size);
        Kestrel::Buffer::Reader reader(&stored);
        const Kestrel::Buffer inflated = InflatePayload(aHeader, reader, Inflater::kFast, PayloadLog::kQuiet);
        // InflatePayload gives back a buffer and no result code, so the size is what is checked:
        // 480 bytes where 500 were declared is a failure.
        if (inflated.GetSize() != declared)
            return Fail(aDefinition, ReadResult::kNotInflated, aContents, &aHeader);
        aContents.m_payload.assign(inflated.GetData(), inflated.GetData() + inflated.GetSize());
    }
    // Split from the copy rather than from aPayload, since the chunks' offsets count from the
    // start of m_payload, after inflating.
    if (SplitChunks(aContents.m_payload.data(), aContents.m_payload.size(), aContents.m_chunks) != ReadResult::kRead)
        return Fail(aDefinition, ReadResult::kBadChunks, aContents, &aHeader);
    // Kept as stored: for a compressed record m_dataSize is still the compressed size and the flag
    // is still set, although m_payload is inflated.
    aContents.m_header = aHeader;
    return ReadResult::kRead;
}

// aHeader must not point to the header inside aContents, which is reset before Report reads it.
ReadResult RecordReader::Fail(uint32_t aDefinition, ReadResult aResult, RecordContents& aContents,
                              const Record* aHeader)
{
    aContents.Clear(aResult, aDefinition);
    Report(aDefinition, aResult, aHeader);
    return aResult;
}

void RecordReader::Report(uint32_t aDefinition, ReadResult aResult, const Record* aHeader)
{
    // The files tell their own failures, once per file; a record asked for that the
    // index lacks is the caller's to tell.
    if (aResult == ReadResult::kRead || aResult == ReadResult::kNoRecord || aResult == ReadResult::kFileChanged ||
        aResult == ReadResult::kFileUnreadable)
        return;
    // A number past the sources' count gives kNoRecord and has returned above, so the lookups from
    // here on have a definition to find.
    const RecordSources& sources = m_collection.GetSources();
    const RecordDefinition definition = sources.GetDefinition(aDefinition);
    const Kestrel::String& file = sources.GetFileOf(aDefinition).m_entry.m_filename;
    if (aHeader)
    {
        // By value: the members of a packed Record may be misaligned.
        const uint32_t type = aHeader->m_type;
        const uint32_t formId = aHeader->m_formId;
        Logger().error("Plugin {}: record {} {:08X} at offset 0x{:X} {}; it is not read.", file,
                       PrintableTypeCode(type), formId, definition.GetOffset(), DescribeFailure(aResult));
    }
    else
    {
        Logger().error("Plugin {}: the record at offset 0x{:X} {}; it is not read.", file, definition.GetOffset(),
                       DescribeFailure(aResult));
    }
}
