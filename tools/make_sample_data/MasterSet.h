#pragma once

// A master set shaped like a game's own, for measuring the loader at the size users
// have: a large main master and four later masters. Each numbers its new records
// densely from 0x000800, so their ids overlap in the low 24 bits; the later ones
// override thousands of earlier records and add their own. The same percentage
// always gives the same bytes.

#include "SampleData.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace SampleData
{
// 100 is the full size: about 350 MB and 1.2 million records, the main master about
// 250 MB. Smaller percentages keep the shape (every kind of record, override and
// nesting) with proportionally fewer records.
constexpr uint32_t kMinMasterSetPercent = 1;
constexpr uint32_t kMaxMasterSetPercent = 100;

// Writes "loadorder.txt" and the five masters into aDirectory, which is created when
// missing. Its main-world counts are those of the main master's largest world. Empty,
// after an error line, when anything cannot be written or aPercent is out of range.
std::optional<Summary> WriteMasterSet(const std::filesystem::path& aDirectory, uint32_t aPercent);
} // namespace SampleData
