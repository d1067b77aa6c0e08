#pragma once

// Form ids: a stored form id is a file-local master index (top byte) plus a 24-bit
// object index; the loader keys everything by load-order form id, which is the
// prefix of that master plus the object index. A prefix map belongs to the one
// thread that reads its file.

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// File-local master index -> load-order prefix; entry n (the master count) is the file itself.
using FormIdPrefixMap = Kestrel::Map<uint8_t, uint32_t>;

inline constexpr uint32_t kFormIdObjectMask = 0x00FFFFFF;
// A light file's object index: the 12 bits below its index.
inline constexpr uint32_t kLightObjectMask = 0x00000FFF;
// The top byte of every light file's form ids.
inline constexpr uint8_t kLightFilesTopByte = 0xFE;

// A file's masters and the file itself share the 256 values of a stored form id's top byte.
inline constexpr size_t kMaxMasterCount = 255;

// Standard indices 0x00 to 0xFD: a form id's top byte 0xFE marks the light files.
inline constexpr unsigned kMaxStandardFiles = kLightFilesTopByte;
// Light indices 0 to 0xFFF: 12 bits of a light file's form id.
inline constexpr unsigned kMaxLightFiles = 0x1000;

// The file-local master index of a stored form id: its top byte.
constexpr uint8_t StoredMasterIndex(uint32_t aFormId) noexcept
{
    return uint8_t(aFormId >> 24);
}

// The load-order prefix of a file's own records: a standard file's index in the top
// byte, a light file's index in bits 12 to 23 under the light files' top byte 0xFE.
// The standard index must fit 8 bits, the light index 12.
uint32_t LoadOrderPrefix(bool aIsLight, uint16_t aIndex) noexcept;

// The prefix for the top byte of aFormId. An index past the file's master list names
// the file itself, as the game reads it: when the map lacks the byte, it warns "Form id
// prefix not found: {:X}" with that byte and returns the file's own prefix (the entry of
// the highest index), or 0 when the map is empty (before the file's header).
uint32_t GetFormIdPrefix(uint32_t aFormId, const FormIdPrefixMap& aFormIdPrefixes);

// The load-order form id of the stored aFormId whose file-local index resolved to
// aPrefix: the object index keeps its 24 bits under a standard file's prefix and 12
// under a light file's, so that no id reaches into the next light file's range.
constexpr uint32_t LoadOrderFormId(uint32_t aFormId, uint32_t aPrefix) noexcept
{
    const uint32_t objectMask = (aPrefix >> 24) == kLightFilesTopByte ? kLightObjectMask : kFormIdObjectMask;
    return aPrefix + (aFormId & objectMask);
}

// A stored form id found in a file, converted with the file's prefix map.
uint32_t ToLoadOrderFormId(uint32_t aFormId, const FormIdPrefixMap& aFormIdPrefixes);
// The same for an id the loader keeps as stored, resolved beside it: quietly (an index
// past the master list names the file itself, as the game reads it), and 0, which names
// no record, stays 0.
uint32_t ResolveFormId(uint32_t aFormId, const FormIdPrefixMap& aFormIdPrefixes) noexcept;

// What a master named in a file's header stands for in the load order.
struct MasterLookup
{
    enum class Result : uint8_t
    {
        // A load-order entry, whether its file was found or not: m_prefix is its prefix.
        kListed,
        // In no entry: prefix 0, the base game's slot, where a mod read without the
        // game would point.
        kUnlisted,
        // An entry the load order's limits left out: the file naming it is not read.
        kRefused,
    };
    Result m_result = Result::kUnlisted;
    uint32_t m_prefix = 0;
};
// Looks a master's name up; called once for every name of a file's master list.
using MasterResolver = std::function<MasterLookup(std::string_view aName)>;
