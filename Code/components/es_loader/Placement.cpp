/*
 * Finds where placed records stand: position and rotation come from the record's DATA chunk, the
 * cell and world from the groups that enclose it in its file. Scanning a file turns its group
 * headers into spans of offsets linked to their parents, and a record's offset is then looked up
 * among them. Read answers for one form id and scans a file's groups when they are needed;
 * ReferencesIn builds an index of all placed records by cell on its first call. Both keep the
 * spans in m_files, so either can use what the other found.
 */
#include <es_loader/Placement.h>

#include <algorithm>
#include <cstring>

namespace
{
// Group types, as the group header stores them where a record has its form id.
constexpr uint32_t kWorldChildren = 1;
// These three kinds are labelled with their cell's form id, so whichever of them is innermost
// names the cell.
constexpr uint32_t kCellChildren = 6;
constexpr uint32_t kCellPersistentChildren = 8;
constexpr uint32_t kCellTemporaryChildren = 9;

// Position, then rotation: six floats.
constexpr size_t kPlacementDataSize = 6 * sizeof(float);

// Appends the group at aBegin to aSpans, its parent the innermost of aOpen still open.
void Open(Kestrel::Vector<uint32_t>& aOpen, Kestrel::Vector<PlacementReader::Span>& aSpans, uint64_t aBegin,
          uint64_t aEnd, uint32_t aLabel)
{
    // An end is exclusive: with [100, 500) and [120, 200) open, a group at 200 closes the second
    // and becomes a child of the first.
    while (!aOpen.empty() && aSpans[aOpen.back()].m_end <= aBegin)
        aOpen.pop_back();
    const uint32_t parent = aOpen.empty() ? PlacementReader::Span::kNone : aOpen.back();
    aSpans.push_back({aBegin, aEnd, aLabel, parent});
    // The stack holds places in aSpans, not pointers, since the vector moves its elements as it
    // grows.
    aOpen.push_back(uint32_t(aSpans.size() - 1));
}

// The innermost span that holds aOffset; null for none.
const PlacementReader::Span* Innermost(const Kestrel::Vector<PlacementReader::Span>& aSpans, uint64_t aOffset)
{
    // Needs the spans in rising order of m_begin, which holds because groups are added in file
    // order. The result is the first span that begins after aOffset, so the one before it is the
    // last to begin at or ahead of it.
    auto after = std::upper_bound(aSpans.begin(), aSpans.end(), aOffset,
                                  [](uint64_t aAt, const PlacementReader::Span& aSpan) { return aAt < aSpan.m_begin; });
    if (after == aSpans.begin())
        return nullptr;
    uint32_t index = uint32_t(after - aSpans.begin() - 1);
    // That span may have ended already, and then its parents are tried. With [100, 500) holding
    // [120, 200), offset 300 first gives the inner span, which ended at 200, then the outer one,
    // which holds it.
    while (index != PlacementReader::Span::kNone && aSpans[index].m_end <= aOffset)
        index = aSpans[index].m_parent;
    return index == PlacementReader::Span::kNone ? nullptr : &aSpans[index];
}
} // namespace

PlacementReader::PlacementReader(RecordReader& aReader) : m_reader(aReader)
{
    // One slot per source file, reached by file number. The vector is not resized later, so
    // references to its slots stay good; the collection must have its files before the reader is
    // made.
    m_files.resize(aReader.GetCollection().GetSources().GetFiles().size());
}

std::optional<Placement> PlacementReader::Read(uint32_t aFormId, ReadResult* aResult)
{
    const RecordCollection& collection = m_reader.GetCollection();
    const auto found = collection.m_allRecords.find(aFormId);
    ReadResult result = ReadResult::kNoRecord;
    std::optional<Placement> placement;
    // A known record of another type gives kRead without being read, and no placement: the result
    // tells how the reading went, the optional whether there is a placement.
    if (found != collection.m_allRecords.end() && !IsPlacedType(found->second.m_type))
        result = ReadResult::kRead;
    else if (found != collection.m_allRecords.end())
    {
        RecordContents contents;
        result = m_reader.ReadDefinition(found->second.m_definition, contents);
        if (result == ReadResult::kRead)
        {
            const uint16_t file = collection.GetSources().GetDefinition(found->second.m_definition).GetFile();
            placement = PlacementOf(file, GroupsOf(file), contents);
        }
    }
    if (aResult)
        *aResult = result;
    return placement;
}

std::span<const uint32_t> PlacementReader::ReferencesIn(uint32_t aCell)
{
    if (!m_referencesFound)
        FindReferences();
    const auto [first, last] = std::equal_range(m_cells.begin(), m_cells.end(), aCell);
    // The two arrays run in parallel: with m_cells 5, 5, 9, cell 5 gives the first two references
    // and cell 7 an empty span. The span points into m_references and copies nothing.
    return {m_references.data() + (first - m_cells.begin()), size_t(last - first)};
}

PlacementReader::FileGroups& PlacementReader::GroupsOf(uint16_t aFile)
{
    FileGroups& groups = m_files[aFile];
    if (groups.m_complete)
        return groups;
    // Spans left by an earlier scan would be followed by the same groups again, breaking the
    // rising order Innermost searches by.
    groups = FileGroups();
    m_reader.ScanFile(
        aFile, {}, [&](uint64_t aOffset, const Record& aHeader) { AddGroup(groups, aOffset, aHeader); },
        [](const RecordContents&) {});
    // A file that could not be read to its end is looked at again next time.
    groups.m_complete = true;
    // The stacks of open groups serve only while spans are being added.
    groups.m_openCells = {};
    groups.m_openWorlds = {};
    return groups;
}

void PlacementReader::AddGroup(FileGroups& aGroups, uint64_t aOffset, const Record& aHeader)
{
    // A group header keeps its label where a record keeps its flags, its type where a
    // record keeps its form id.
    const uint32_t label = aHeader.m_flags;
    const uint32_t type = aHeader.m_formId;
    const uint64_t end = aOffset + uint64_t(aHeader.m_dataSize);
    // Cells and worlds are kept apart, so that the innermost cell and the innermost world can each
    // be asked for on its own. Groups of other types are dropped, and a span's parent is the
    // nearest enclosing one of its own list.
    if (type == kCellChildren || type == kCellPersistentChildren || type == kCellTemporaryChildren)
        Open(aGroups.m_openCells, aGroups.m_cells, aOffset, end, label);
    else if (type == kWorldChildren)
        Open(aGroups.m_openWorlds, aGroups.m_worlds, aOffset, end, label);
}

std::optional<Placement> PlacementReader::PlacementOf(uint16_t aFile, const FileGroups& aGroups,
                                                      const RecordContents& aContents)
{
    const uint32_t type = aContents.GetHeader().m_type;
    const RecordChunk* data = aContents.Find(ChunkId::DATA);
    // The exact size is required because both copies below read from the chunk without a further
    // check.
    if (!IsPlacedType(type) || !data || data->m_size != kPlacementDataSize)
        return std::nullopt;
    const RecordSources& sources = m_reader.GetCollection().GetSources();
    const uint64_t offset = sources.GetDefinition(aContents.GetDefinition()).GetOffset();
    const Span* cell = Innermost(aGroups.m_cells, offset);
    if (!cell)
        return std::nullopt;
    const FormIdPrefixMap& prefixes = sources.GetFiles()[aFile].m_prefixes;
    Placement placement;
    const uint8_t* bytes = aContents.GetData(*data).data();
    std::memcpy(placement.m_position.data(), bytes, sizeof(placement.m_position));
    std::memcpy(placement.m_rotation.data(), bytes + sizeof(placement.m_position), sizeof(placement.m_rotation));
    // A label is numbered as its own file numbers its masters, so it is resolved with that file's
    // prefixes.
    placement.m_parentCell = ResolveFormId(cell->m_label, prefixes);
    // A cell outside any world's children leaves m_world as it was made.
    if (const Span* world = Innermost(aGroups.m_worlds, offset))
        placement.m_world = ResolveFormId(world->m_label, prefixes);
    return placement;
}

void PlacementReader::FindReferences()
{
    const RecordCollection& collection = m_reader.GetCollection();
    const RecordSources& sources = collection.GetSources();
    struct Placed
    {
        uint32_t m_definition;
        uint32_t m_formId;
    };
    Kestrel::Vector<Placed> found;
    for (const auto& [formId, record] : collection.m_allRecords)
    {
        // A definition number past the sources' count has no file or offset to look up.
        if (IsPlacedType(record.m_type) && record.m_definition < sources.GetDefinitionCount())
            found.push_back({record.m_definition, formId});
    }
    // Numbered in the order read: sorted, they go file by file, each in file order.
    std::sort(found.begin(), found.end(),
              [](const Placed& aLeft, const Placed& aRight) { return aLeft.m_definition < aRight.m_definition; });
    // Same order as found, so a place in one is the same place in the other; ScanFile takes the
    // bare numbers.
    Kestrel::Vector<uint32_t> placed(found.size());
    std::transform(found.begin(), found.end(), placed.begin(),
                   [](const Placed& aPlaced) { return aPlaced.m_definition; });

    struct Reference
    {
        uint32_t m_cell;
        uint32_t m_formId;
    };
    Kestrel::Vector<Reference> references;
    for (size_t at = 0; at < placed.size();)
    {
        const uint16_t file = sources.GetDefinition(placed[at]).GetFile();
        // Takes the run of records from one file, so that the file is scanned once: for files 0,
        // 0, 2 the runs are [0, 2) and [2, 3).
        size_t end = at;
        while (end < placed.size() && sources.GetDefinition(placed[end]).GetFile() == file)
            ++end;
        // The file's groups are found in the same pass, ahead of the records inside them.
        FileGroups& groups = m_files[file];
        const bool findGroups = !groups.m_complete;
        if (findGroups)
            groups = FileGroups();
        const auto group = [&](uint64_t aOffset, const Record& aHeader) {
            if (findGroups)
                AddGroup(groups, aOffset, aHeader);
        };
        // The wanted records are visited each once, in the order given.
        size_t next = at;
        m_reader.ScanFile(file, std::span(placed.data() + at, end - at), group, [&](const RecordContents& aContents) {
            // Advanced ahead of the test below: a record that could not be read still uses up its
            // place, or the ones after it would get their neighbours' form ids.
            const uint32_t formId = found[next++].m_formId;
            if (!aContents.IsRead())
                return;
            if (const std::optional<Placement> placement = PlacementOf(file, groups, aContents))
                references.push_back({placement->m_parentCell, formId});
        });
        groups.m_complete = true;
        groups.m_openCells = {};
        groups.m_openWorlds = {};
        at = end;
    }
    // ReferencesIn searches by cell and needs equal cells side by side; the form id settles the
    // order within a cell.
    std::sort(references.begin(), references.end(), [](const Reference& aLeft, const Reference& aRight) {
        return aLeft.m_cell != aRight.m_cell ? aLeft.m_cell < aRight.m_cell : aLeft.m_formId < aRight.m_formId;
    });
    m_cells.reserve(references.size());
    m_references.reserve(references.size());
    for (const Reference& reference : references)
    {
        m_cells.push_back(reference.m_cell);
        m_references.push_back(reference.m_formId);
    }
    m_referencesFound = true;
}
