#pragma once

// Reads the records of a load again, after it, from the files they came from: any
// definition the collection's sources name (the record the index keeps, or one an
// override replaced, where the load kept versions), as its header and its chunks in
// order, the payload inflated, an "XXXX" chunk folded into the size of the chunk after
// it. Files are opened again on demand, never kept mapped, and read only while they are
// the ones the load read (ReopenedFiles.h); a file changed since fails with kFileChanged.
// Every failure is a result, with an error line naming the file (and the record, where
// one was found), and an empty record; nothing is thrown of its own. One thread at a
// time; the collection must outlive the reader and stay unchanged.

#include <es_loader/Record.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

enum class ReadResult : uint8_t
{
    kRead,
    // The index holds no such id, the definition number is past the sources', or the
    // record came from no file.
    kNoRecord,
    // The file is not the one the load read: written, replaced or removed since.
    kFileChanged,
    // The file cannot be opened again, or the system refuses the read.
    kFileUnreadable,
    // The record runs past the end of its file, or no record lies where it was read.
    kOutsideFile,
    // The compressed payload does not inflate to the size it declares.
    kNotInflated,
    // A chunk header cut short, a chunk that runs past the payload, or an "XXXX" that
    // is not 4 bytes or has no chunk after it.
    kBadChunks,
};

// "read", "no such record", "file changed", ...
const char* DescribeReadResult(ReadResult aResult) noexcept;

// One chunk of a payload: its type and where its data lies in the payload.
struct RecordChunk
{
    uint32_t m_type;
    uint32_t m_offset;
    uint32_t m_size;
};

// The chunks of aPayload (aSize bytes, inflated) into aChunks, an "XXXX" folded into the
// size of the chunk after it and not listed; kRead or kBadChunks (aChunks then empty).
ReadResult SplitChunks(const uint8_t* aPayload, size_t aSize, Kestrel::Vector<RecordChunk>& aChunks);

// One definition, read again. Empty (no chunks, a zero header) unless IsRead.
class RecordContents
{
public:
    ReadResult GetResult() const noexcept { return m_result; }
    bool IsRead() const noexcept { return m_result == ReadResult::kRead; }
    uint32_t GetDefinition() const noexcept { return m_definition; }
    // As the file stores it: m_formId is the stored id, in the file's own numbering.
    const Record& GetHeader() const noexcept { return m_header; }
    // The payload as its chunks lie, inflated when the record is compressed.
    std::span<const uint8_t> GetPayload() const noexcept { return {m_payload.data(), m_payload.size()}; }
    std::span<const RecordChunk> GetChunks() const noexcept { return {m_chunks.data(), m_chunks.size()}; }
    std::span<const uint8_t> GetData(const RecordChunk& aChunk) const noexcept
    {
        return {m_payload.data() + aChunk.m_offset, aChunk.m_size};
    }
    // The first chunk of aType; null when there is none.
    const RecordChunk* Find(ChunkId aType) const noexcept;

private:
    friend class RecordReader;

    void Clear(ReadResult aResult, uint32_t aDefinition) noexcept;

    ReadResult m_result = ReadResult::kNoRecord;
    uint32_t m_definition = kNoDefinition;
    Record m_header;
    Kestrel::Vector<uint8_t> m_payload;
    Kestrel::Vector<RecordChunk> m_chunks;
};

// A record as its file stores it, read again: its header and its payload as stored
// (compressed when the header says so), valid only for the call it is handed to; an
// empty header and payload unless m_result is kRead.
struct StoredRecord
{
    uint32_t m_definition = kNoDefinition;
    ReadResult m_result = ReadResult::kNoRecord;
    Record m_header;
    std::span<const uint8_t> m_payload;
};

class EditorIdReader;
class ReopenedFiles;

namespace spdlog
{
class logger;
}

class RecordReader
{
public:
    // Error lines go to aLogger, or to spdlog's default logger when it is null.
    explicit RecordReader(const RecordCollection& aCollection, std::shared_ptr<spdlog::logger> aLogger = nullptr);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    const RecordCollection& GetCollection() const noexcept { return m_collection; }

    // The record the index keeps for aFormId, into aContents (whose storage is used
    // again); its result.
    ReadResult Read(uint32_t aFormId, RecordContents& aContents);
    RecordContents Read(uint32_t aFormId);
    // Any definition, by its number among the collection's sources.
    ReadResult ReadDefinition(uint32_t aDefinition, RecordContents& aContents);
    RecordContents ReadDefinition(uint32_t aDefinition);
    // The editor id of the record the index keeps for aFormId, whatever its type
    // (EditorIdReader: its first chunk, when that is an EDID, up to the first zero byte);
    // none when it has none or cannot be read (aResult, when given, tells which).
    std::optional<Kestrel::String> ReadEditorId(uint32_t aFormId, ReadResult* aResult = nullptr);

    // Reads every definition of aDefinitions, file after file, each file's in the order
    // they lie, reading the file in long stretches rather than record by record, and
    // calls aVisit with each (its result says whether it was read).
    using Visit = std::function<void(const RecordContents&)>;
    void ReadEach(std::span<const uint32_t> aDefinitions, const Visit& aVisit);
    // The same with each record as stored, nothing inflated or split.
    using StoredVisit = std::function<void(const StoredRecord&)>;
    void ReadEachStored(std::span<const uint32_t> aDefinitions, const StoredVisit& aVisit);
    // Reads every unit of source file aFile in order, in long stretches: aGroup(offset,
    // header) for each group's header (its m_formId the label, m_flags... as stored), and
    // aVisit for each record whose definition is in aWanted (sorted by offset, all of
    // aFile). False, with an error line, when the file cannot be read to its end
    // unchanged; the wanted records not reached are visited with the failure.
    using GroupVisit = std::function<void(uint64_t aOffset, const Record& aHeader)>;
    bool ScanFile(uint16_t aFile, std::span<const uint32_t> aWanted, const GroupVisit& aGroup, const Visit& aVisit);

    // Closes the files held open; the next read opens them again.
    void CloseFiles() noexcept;

private:
    class Window;

    // ReadDefinition, reading aFirst payload bytes with the header at first.
    ReadResult ReadDefinition(uint32_t aDefinition, RecordContents& aContents, size_t aFirst);
    // The definition as stored, into m_stored; aFirst as for ReadDefinition.
    ReadResult ReadStored(uint32_t aDefinition, size_t aFirst, StoredRecord& aStored);
    // The error line of a failure that is the record's own.
    void Report(uint32_t aDefinition, ReadResult aResult, const Record* aHeader);
    // Fills aContents from a record's stored header and payload.
    ReadResult Decode(uint32_t aDefinition, const Record& aHeader, const uint8_t* aPayload, RecordContents& aContents);
    ReadResult Fail(uint32_t aDefinition, ReadResult aResult, RecordContents& aContents, const Record* aHeader);
    spdlog::logger& Logger() const noexcept;

    const RecordCollection& m_collection;
    std::shared_ptr<spdlog::logger> m_logger;
    std::unique_ptr<ReopenedFiles> m_files;
    // Reused from read to read.
    Kestrel::Vector<uint8_t> m_stored;
    std::unique_ptr<EditorIdReader> m_editorIds;
};
