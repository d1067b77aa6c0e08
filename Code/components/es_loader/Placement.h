#pragma once

// Where placed objects stand, read on demand: a record of a placed type whose DATA chunk
// holds 24 bytes has a position and a rotation (six 32-bit floats), its parent cell (the
// label of the nearest enclosing cell-children group: types 6, 8 and 9) and its world (the
// label of the nearest enclosing world-children group, type 1; none for an interior
// cell), both in load-order numbering. The groups of a file are found by one pass over
// its units, the first time one of its records is asked about, and kept. The references
// of every cell are found once, in one pass over all files, the first time they are
// asked for. One thread at a time, as the RecordReader it reads through.

#include <es_loader/RecordReader.h>

#include <Kestrel/Containers.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

struct Placement
{
    std::array<float, 3> m_position{};
    std::array<float, 3> m_rotation{};
    uint32_t m_parentCell = 0;
    std::optional<uint32_t> m_world;

    bool operator==(const Placement&) const = default;
};

class PlacementReader
{
public:
    // aReader must outlive this.
    explicit PlacementReader(RecordReader& aReader);

    // The placement of the record the index keeps for aFormId; none for a record of
    // another type, whose DATA is not 24 bytes, that lies in no cell's group, or that
    // cannot be read (aResult, when given, tells which: kRead for the first three).
    std::optional<Placement> Read(uint32_t aFormId, ReadResult* aResult = nullptr);
    // The placed records whose placement names aCell as their parent cell, ascending.
    std::span<const uint32_t> ReferencesIn(uint32_t aCell);

    // One group of a category, in file order, with the nearest enclosing one of the same
    // category (kNone for none).
    struct Span
    {
        static constexpr uint32_t kNone = 0xFFFFFFFF;
        uint64_t m_begin;
        uint64_t m_end;
        uint32_t m_label;
        uint32_t m_parent;
    };

private:
    struct FileGroups
    {
        Kestrel::Vector<Span> m_cells;
        Kestrel::Vector<Span> m_worlds;
        // Open spans while the groups are being found.
        Kestrel::Vector<uint32_t> m_openCells;
        Kestrel::Vector<uint32_t> m_openWorlds;
        bool m_complete = false;
    };

    FileGroups& GroupsOf(uint16_t aFile);
    void AddGroup(FileGroups& aGroups, uint64_t aOffset, const Record& aHeader);
    // The placement of aContents, read from aFile; none where it has none.
    std::optional<Placement> PlacementOf(uint16_t aFile, const FileGroups& aGroups, const RecordContents& aContents);
    void FindReferences();

    RecordReader& m_reader;
    Kestrel::Vector<FileGroups> m_files;
    bool m_referencesFound = false;
    // Ordered by cell, then form id.
    Kestrel::Vector<uint32_t> m_cells;
    Kestrel::Vector<uint32_t> m_references;
};
