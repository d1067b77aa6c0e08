#pragma once

// A test-only reader of plugin files, written apart from the generator so that the
// tests check its bytes instead of repeating its code. Every size is checked on the
// way: group and record bounds, chunk bounds, the "XXXX" extension, the inflated
// size of compressed records. A fault becomes a message and ends the walk.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace SampleDataTesting
{
constexpr uint32_t MakeFourCC(std::string_view aCode)
{
    return uint32_t(uint8_t(aCode[0])) | uint32_t(uint8_t(aCode[1])) << 8 | uint32_t(uint8_t(aCode[2])) << 16 |
           uint32_t(uint8_t(aCode[3])) << 24;
}

uint16_t LoadU16(std::span<const uint8_t> aBytes, size_t aOffset);
uint32_t LoadU32(std::span<const uint8_t> aBytes, size_t aOffset);

struct WalkedChunk
{
    uint32_t m_id = 0;
    bool m_hadSizeExtension = false;
    std::vector<uint8_t> m_data;
};

struct WalkedRecord
{
    uint32_t m_type = 0;
    uint32_t m_flags = 0;
    uint32_t m_formId = 0;         // as stored
    std::vector<int32_t> m_groups; // types of the enclosing groups, outermost first
    std::vector<WalkedChunk> m_chunks;

    // The data of the first chunk with this id; empty when there is none.
    std::vector<uint8_t> Chunk(uint32_t aId) const;
    size_t CountChunks(uint32_t aId) const;
};

struct WalkedFile
{
    uint32_t m_headerFlags = 0;
    uint32_t m_declaredUnitCount = 0; // from HEDR
    uint32_t m_unitCount = 0;         // groups and records after the header
    std::vector<std::string> m_masters;
    std::vector<std::string> m_faults;
};

// Calls aOnRecord for every record after the leading TES4, in file order.
WalkedFile WalkPlugin(std::span<const uint8_t> aBytes, const std::function<void(const WalkedRecord&)>& aOnRecord);
} // namespace SampleDataTesting
