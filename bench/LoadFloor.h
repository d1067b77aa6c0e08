#pragma once

// The floor of a load: the work no loader of a data directory can avoid, timed
// beside the loader so that the loader's time reads as a ratio to it. Written apart
// from the loader on purpose, as an independent oracle of what a load must do: it
// maps every file of "loadorder.txt" (mapped files cost no first touch), walks every
// group and record header, remaps every record's form id through its file's master
// list, inflates the compressed payloads of the seven stored types and walks their
// chunk headers, "XXXX" included. It decodes no chunk and fills no map. One thread.
// Two floors: payloads inflated by zlib, as the loader did first, and the same walk
// with libdeflate, the fastest inflater of such whole-buffer streams at hand. A third,
// the header floor, walks and remaps without inflating anything: the least a load that
// reads only the record index must do.

#include <cstdint>
#include <filesystem>

namespace LoadFloor
{
struct Totals
{
    uint64_t m_files = 0;
    uint64_t m_bytes = 0;
    uint64_t m_records = 0; // every record, the file headers included
    uint64_t m_inflatedBytes = 0;
    uint64_t m_chunks = 0;    // of the stored types
    uint64_t m_formIdSum = 0; // of the remapped ids, so no step can be skipped
};

enum class Inflater
{
    kZlib,
    kLibdeflate,
    // No payload inflated and no chunk walked: the header floor.
    kNone,
};

// Walks the files "loadorder.txt" in aDataDirectory lists, in order. A file that is
// missing or cannot be mapped is skipped; a unit that runs past its parent ends the
// walk of its file.
Totals Walk(const std::filesystem::path& aDataDirectory, Inflater aInflater = Inflater::kZlib);
} // namespace LoadFloor
