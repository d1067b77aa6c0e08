#pragma once

// Where a load's memory goes: the table of every map of the collection, and the strings
// and arrays of each decoded type's records, as the record region carves them (a block
// rounded up to its size class, behind its header). Measured by a load of its own with a
// region current that the load does not make (so the whole load runs on the calling
// thread, and every block is seen), each block laid to the type of the record read when
// it was made; and the resident memory of this process, on Linux. One thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace CollectionFootprint
{
struct Part
{
    // "all" for the record index, else the type's code.
    std::string m_name;
    size_t m_records = 0;
    size_t m_buckets = 0;
    size_t m_tableBytes = 0;
    // The records' strings and arrays, in the region's slots; 0 for the record index.
    size_t m_recordBytes = 0;
    size_t m_blocks = 0;
};

struct Totals
{
    // The record index first, then the decoded maps in the dump's order.
    std::vector<Part> m_parts;
    // Everything else the collection keeps in the region.
    size_t m_otherBytes = 0;
    // What the region carved in all, freed blocks and their reuse included.
    size_t m_regionBytes = 0;
};

// The footprint of a load of aData; empty parts when the region cannot be had.
Totals Measure(const std::filesystem::path& aData);

struct Resident
{
    // Anonymous memory and mapped files' pages resident now, and the most resident at
    // once since the process started or since ResetPeak; 0 where not known.
    size_t m_anonymousBytes = 0;
    size_t m_fileBytes = 0;
    size_t m_peakBytes = 0;
};
Resident ReadResident();
// Makes the peak start again from what is resident now (Linux); false where it cannot.
bool ResetPeak();
} // namespace CollectionFootprint
