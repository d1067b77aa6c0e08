#pragma once

// The plugin file format as the writer lays it out: four-character codes, header and
// chunk sizes, the compression flag and the group types. These are written out here
// on purpose, apart from the loader's own, so that a wrong constant in the loader
// cannot slip into the very bytes that test it.

#include <cstddef>
#include <cstdint>

namespace PluginWriting::Format
{
// Four ASCII letters as the little-endian value they form in file order.
constexpr uint32_t MakeFourCC(const char (&aCode)[5]) noexcept
{
    return uint32_t(uint8_t(aCode[0])) | uint32_t(uint8_t(aCode[1])) << 8 | uint32_t(uint8_t(aCode[2])) << 16 |
           uint32_t(uint8_t(aCode[3])) << 24;
}

inline constexpr uint32_t kGroupCode = MakeFourCC("GRUP");
// A chunk that carries the 32-bit size of the next chunk whose own size field is 0.
inline constexpr uint32_t kSizeExtensionCode = MakeFourCC("XXXX");

// Type code, total size, label, group type, two stamps.
inline constexpr size_t kGroupHeaderSize = 24;
// Type code, payload size, flags, form id, version control, form version, unknown.
inline constexpr size_t kRecordHeaderSize = 24;
// Chunk id, 16-bit data size.
inline constexpr size_t kChunkHeaderSize = 6;
// Where the size field sits in both headers.
inline constexpr size_t kSizeFieldOffset = 4;
inline constexpr size_t kMaxChunkDataSize = 0xFFFF;

// The payload is its 32-bit inflated size, then a zlib stream.
inline constexpr uint32_t kCompressedFlag = 0x00040000;

enum class GroupType : int32_t
{
    kTopLevel = 0,
    kWorldChildren = 1,
    kInteriorCellBlock = 2,
    kInteriorCellSubBlock = 3,
    kExteriorCellBlock = 4,
    kExteriorCellSubBlock = 5,
    kCellChildren = 6,
    kCellPersistentChildren = 8,
    kCellTemporaryChildren = 9,
};

static_assert(kGroupCode == 0x50555247 && kSizeExtensionCode == 0x58585858);
} // namespace PluginWriting::Format
