/*
 * Walks the files of a load order, counting records and chunks, adding remapped form ids into a
 * sum and, when asked, inflating compressed payloads. Walk first reads the whole load order, which
 * settles the prefixes and the masters' names, then hands the bytes of one file after another to a
 * FileWalk. There Units descends through groups, Record handles a single record and Chunks steps
 * through its payload. The files share one scratch buffer, one decompressor and one Totals, so the
 * walk belongs on one thread.
 */
#include "LoadFloor.h"

#include <Kestrel/MappedFile.h>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace LoadFloor
{
namespace
{
constexpr size_t kUnitHeaderSize = 24;
constexpr size_t kChunkHeaderSize = 6;
constexpr uint32_t kCompressedFlag = 0x00040000;
constexpr uint32_t kObjectMask = 0x00FFFFFF;
constexpr uint32_t kLightPrefixBase = 0xFE000000;

// Puts the first character in the lowest byte, so the result equals what Load32 reads from the
// file on a little-endian machine: "GRUP" gives 0x50555247.
constexpr uint32_t MakeFourCC(const char (&aCode)[5])
{
    return uint32_t(uint8_t(aCode[0])) | uint32_t(uint8_t(aCode[1])) << 8 | uint32_t(uint8_t(aCode[2])) << 16 |
           uint32_t(uint8_t(aCode[3])) << 24;
}

// Payloads are stepped through for these types only; records of other types count by their header
// alone.
constexpr std::array<uint32_t, 7> kStoredTypes = {MakeFourCC("REFR"), MakeFourCC("CLMT"), MakeFourCC("NPC_"),
                                                  MakeFourCC("CONT"), MakeFourCC("GMST"), MakeFourCC("WRLD"),
                                                  MakeFourCC("NAVM")};

uint32_t Load32(const uint8_t* aBytes)
{
    uint32_t value;
    // Fields can lie at odd offsets in the file, where reading through a cast pointer would be
    // undefined.
    std::memcpy(&value, aBytes, sizeof(value));
    return value;
}

uint16_t Load16(const uint8_t* aBytes)
{
    uint16_t value;
    std::memcpy(&value, aBytes, sizeof(value));
    return value;
}

struct Entry
{
    std::string m_name;
    uint32_t m_prefix;
};

class FileWalk
{
public:
    // With a decompressor, payloads are inflated by libdeflate, else by zlib; with
    // aHeadersOnly, not at all.
    FileWalk(const std::map<std::string, uint32_t>& aMasterPrefixes, uint32_t aOwnPrefix,
             std::vector<uint8_t>& aScratch, libdeflate_decompressor* aDecompressor, bool aHeadersOnly, Totals& aTotals)
        : m_masterPrefixes(aMasterPrefixes)
        , m_ownPrefix(aOwnPrefix)
        , m_scratch(aScratch)
        , m_decompressor(aDecompressor)
        , m_headersOnly(aHeadersOnly)
        , m_totals(aTotals)
    {
    }

    // Stops at the first unit that does not fit its range. Inside a group that ends only the
    // group's own call, and the caller goes on behind the group.
    void Units(const uint8_t* aBegin, const uint8_t* aEnd)
    {
        for (const uint8_t* unit = aBegin; size_t(aEnd - unit) >= kUnitHeaderSize;)
        {
            const uint32_t type = Load32(unit);
            const uint32_t size = Load32(unit + 4);
            if (type == MakeFourCC("GRUP"))
            {
                // A group's size includes its header, so 24 is an empty group. A smaller size,
                // such as 0, would keep the loop from advancing.
                if (size < kUnitHeaderSize || size > size_t(aEnd - unit))
                    return;
                Units(unit + kUnitHeaderSize, unit + size);
                unit += size;
                continue;
            }
            // A record's size leaves out its header: size 100 moves on by 124. The loop condition
            // keeps this subtraction from wrapping.
            if (size > size_t(aEnd - unit) - kUnitHeaderSize)
                return;
            Record(type, unit, unit + kUnitHeaderSize, size);
            unit += kUnitHeaderSize + size;
        }
    }

private:
    void Record(uint32_t aType, const uint8_t* aHeader, const uint8_t* aPayload, uint32_t aSize)
    {
        ++m_totals.m_records;
        const uint32_t flags = Load32(aHeader + 8);
        // Handled before the headers-only test, since the form ids of the records that follow need
        // the master table in every mode.
        if (aType == MakeFourCC("TES4"))
        {
            ReadMasters(aPayload, aSize);
            return;
        }
        const uint32_t formId = Load32(aHeader + 12);
        const uint32_t index = formId >> 24;
        // With one master, index 0 takes the master's prefix and index 1 the file's own:
        // 0x01000800 in a file with prefix 0x05000000 adds 0x05000800. An index past the table
        // adds the object number alone.
        m_totals.m_formIdSum += (index < m_prefixCount ? m_prefixes[index] : 0) + (formId & kObjectMask);

        if (m_headersOnly || std::find(kStoredTypes.begin(), kStoredTypes.end(), aType) == kStoredTypes.end())
            return;
        if (!(flags & kCompressedFlag))
        {
            Chunks(aPayload, aSize);
            return;
        }
        if (aSize < sizeof(uint32_t))
            return;
        // A compressed payload starts with its inflated size in four bytes, and the zlib stream
        // follows.
        const uint32_t inflatedSize = Load32(aPayload);
        // The buffer only grows, so later records and files reuse it. Bytes past what was produced
        // may be left from an earlier record, hence Chunks gets the produced size.
        if (m_scratch.size() < inflatedSize)
            m_scratch.resize(inflatedSize);
        size_t produced = 0;
        if (m_decompressor)
        {
            // Passing &produced lets libdeflate accept output shorter than inflatedSize; with null
            // it would demand the exact size.
            libdeflate_zlib_decompress(m_decompressor, aPayload + sizeof(uint32_t), aSize - sizeof(uint32_t),
                                       m_scratch.data(), inflatedSize, &produced);
        }
        else
        {
            uLongf written = inflatedSize;
            uncompress(m_scratch.data(), &written, aPayload + sizeof(uint32_t), aSize - sizeof(uint32_t));
            produced = written;
        }
        m_totals.m_inflatedBytes += produced;
        Chunks(m_scratch.data(), produced);
    }

    void Chunks(const uint8_t* aData, size_t aSize)
    {
        uint32_t extended = 0;
        for (size_t offset = 0; aSize - offset >= kChunkHeaderSize;)
        {
            const uint32_t id = Load32(aData + offset);
            const uint16_t size = Load16(aData + offset + 4);
            offset += kChunkHeaderSize;
            // Holds the size of a chunk too large for 16 bits: after an XXXX chunk holding 70000,
            // a chunk with size 0 is stepped over by 70000 bytes.
            if (id == MakeFourCC("XXXX") && aSize - offset >= sizeof(uint32_t))
                extended = Load32(aData + offset);
            ++m_totals.m_chunks;
            const size_t dataSize = size != 0 ? size : extended;
            if (dataSize > aSize - offset)
                return;
            offset += dataSize;
        }
    }

    // Master k of the header's list resolves to that master's prefix, and the index
    // after the last master to the file itself.
    void ReadMasters(const uint8_t* aPayload, size_t aSize)
    {
        m_prefixCount = 0;
        // Stops one short of the table's end, which keeps a slot for the file's own prefix.
        for (size_t offset = 0; aSize - offset >= kChunkHeaderSize && m_prefixCount < m_prefixes.size() - 1;)
        {
            const uint32_t id = Load32(aPayload + offset);
            const uint16_t size = Load16(aPayload + offset + 4);
            offset += kChunkHeaderSize;
            if (size > aSize - offset)
                break;
            if (id == MakeFourCC("MAST"))
            {
                const std::string_view text(reinterpret_cast<const char*>(aPayload + offset), size);
                // The stored name ends in a zero byte, which must be cut off to match the name
                // from the load order.
                const auto master = m_masterPrefixes.find(std::string(text.substr(0, text.find('\0'))));
                m_prefixes[m_prefixCount++] = master != m_masterPrefixes.end() ? master->second : 0;
            }
            offset += size;
        }
        m_prefixes[m_prefixCount++] = m_ownPrefix;
    }

    const std::map<std::string, uint32_t>& m_masterPrefixes;
    uint32_t m_ownPrefix;
    std::vector<uint8_t>& m_scratch;
    libdeflate_decompressor* m_decompressor;
    bool m_headersOnly;
    Totals& m_totals;
    std::array<uint32_t, 256> m_prefixes = {};
    uint32_t m_prefixCount = 0;
};

// The files of "loadorder.txt" with their prefixes: standard files (m, p) and light
// files (l) counted apart; masters registered by name.
std::vector<Entry> ReadLoadOrder(const std::filesystem::path& aDataDirectory,
                                 std::map<std::string, uint32_t>& aMasterPrefixes)
{
    std::vector<Entry> entries;
    std::ifstream stream(aDataDirectory / "loadorder.txt", std::ios::binary);
    uint32_t standard = 0;
    uint32_t light = 0;
    for (std::string line; std::getline(stream, line);)
    {
        // The stream is binary, so a CRLF line keeps its '\r', which would spoil the tests of the
        // last letter.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        // Light files share the top byte FE and are told apart by the twelve bits below it: the
        // third gets 0xFE002000.
        if (line.back() == 'l')
            entries.push_back({line, kLightPrefixBase + (light++ << 12)});
        // Runs before the increment below, so that a master's registered prefix matches the one in
        // its entry.
        if (line.back() == 'm')
            aMasterPrefixes[line] = standard << 24;
        if (line.back() == 'm' || line.back() == 'p')
            entries.push_back({line, (standard++ & 0xFF) << 24});
    }
    return entries;
}
} // namespace

Totals Walk(const std::filesystem::path& aDataDirectory, Inflater aInflater)
{
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        aInflater == Inflater::kLibdeflate ? libdeflate_alloc_decompressor() : nullptr, libdeflate_free_decompressor);
    Totals totals;
    std::map<std::string, uint32_t> masterPrefixes;
    std::vector<uint8_t> scratch;
    for (const Entry& entry : ReadLoadOrder(aDataDirectory, masterPrefixes))
    {
        Kestrel::MappedFile file;
        if (!file.Open(aDataDirectory / entry.m_name) || file.GetSize() == 0)
            continue;
        const auto* bytes = static_cast<const uint8_t*>(file.Allocate(file.GetSize()));
        // A new FileWalk for each file starts with an empty prefix table, so no file sees
        // another's masters.
        FileWalk(masterPrefixes, entry.m_prefix, scratch, decompressor.get(), aInflater == Inflater::kNone, totals)
            .Units(bytes, bytes + file.GetSize());
        file.Free(const_cast<uint8_t*>(bytes));
        ++totals.m_files;
        totals.m_bytes += file.GetSize();
    }
    return totals;
}
} // namespace LoadFloor
