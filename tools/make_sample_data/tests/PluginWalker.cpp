/*
 * Walks the bytes of a plugin file, hands each record to a callback and collects counts, master
 * names and faults. Run reads the leading TES4 record first, then WalkUnits descends through the
 * nested groups; ReadRecord unpacks a record, and ReadChunks splits its payload. The first fault
 * adds a message and returns false up through all callers, which ends the walk. Records reported
 * before that point have already reached the callback.
 */
#include "PluginWalker.h"

#include <fmt/format.h>
#include <zlib.h>

namespace SampleDataTesting
{
namespace
{
// Groups and records have headers of the same length, but a group's size field includes the header
// and a record's does not.
constexpr size_t kHeaderSize = 24;
// Four bytes of id and two of size.
constexpr size_t kChunkHeaderSize = 6;
constexpr uint32_t kCompressed = 0x00040000;

// Keeps views of the caller's bytes and callback, so it must not outlive the WalkPlugin call that
// creates it.
class Walker
{
public:
    Walker(std::span<const uint8_t> aBytes, const std::function<void(const WalkedRecord&)>& aOnRecord)
        : m_bytes(aBytes)
        , m_onRecord(aOnRecord)
    {
    }

    WalkedFile Run()
    {
        // The length is tested first, so that LoadU32 stays within the data.
        if (m_bytes.size() < kHeaderSize || LoadU32(m_bytes, 0) != MakeFourCC("TES4"))
            return Fail("the file does not start with a TES4 record");
        WalkedRecord header;
        // With a TES4 payload of 100 bytes the units start at 124.
        const size_t headerEnd = kHeaderSize + LoadU32(m_bytes, 4);
        // ReadRecord does not check the outer bounds itself, so the end has to be tested before it
        // is called.
        if (headerEnd > m_bytes.size() || !ReadRecord(0, {}, header))
            return Fail("the TES4 record is cut");
        m_file.m_headerFlags = header.m_flags;
        for (const WalkedChunk& chunk : header.m_chunks)
        {
            // Drops the closing zero; the test for emptiness keeps end() - 1 valid.
            if (chunk.m_id == MakeFourCC("MAST") && !chunk.m_data.empty())
                m_file.m_masters.emplace_back(chunk.m_data.begin(), chunk.m_data.end() - 1);
            // With a HEDR of another length the declared count stays 0.
            if (chunk.m_id == MakeFourCC("HEDR") && chunk.m_data.size() == 12)
                m_file.m_declaredUnitCount = LoadU32(chunk.m_data, 4);
        }
        // The empty group list marks the top level. The result can be ignored, since a fault is
        // already noted in m_file.
        WalkUnits(headerEnd, m_bytes.size(), {});
        return m_file;
    }

private:
    WalkedFile Fail(std::string aFault)
    {
        m_file.m_faults.push_back(std::move(aFault));
        return m_file;
    }

    // Reads the units between aBegin and aEnd, which must lie within the data. aGroups holds the
    // types of the enclosing groups; each nested call gets a longer copy, so siblings do not
    // affect each other.
    bool WalkUnits(size_t aBegin, size_t aEnd, std::vector<int32_t> aGroups)
    {
        size_t position = aBegin;
        while (position < aEnd)
        {
            if (aEnd - position < kHeaderSize)
                return Fault(position, "a unit header runs past its parent");
            const uint32_t type = LoadU32(m_bytes, position);
            const uint32_t size = LoadU32(m_bytes, position + 4);
            // Groups count as well as records, to match the count declared in HEDR.
            ++m_file.m_unitCount;
            if (type == MakeFourCC("GRUP"))
            {
                // A size below the header length would send the nested walk backwards or, at 0,
                // leave the position where it is. Comparing with the space left avoids adding to
                // the position first.
                if (size < kHeaderSize || size > aEnd - position)
                    return Fault(position, fmt::format("group size {} does not fit its parent", size));
                const uint32_t label = LoadU32(m_bytes, position + 8);
                const int32_t groupType = int32_t(LoadU32(m_bytes, position + 12));
                // Type 0 belongs at the top level and nowhere else; the two conditions must agree.
                if (aGroups.empty() != (groupType == 0))
                    return Fault(position, "a top-level group is nested, or a nested group is top-level");
                std::vector<int32_t> groups = aGroups;
                groups.push_back(groupType);
                // Nested groups leave the label alone, so it stays that of the enclosing top-level
                // group.
                m_topLabel = aGroups.empty() ? label : m_topLabel;
                if (!WalkUnits(position + kHeaderSize, position + size, groups))
                    return false;
                position += size;
                continue;
            }
            // The header check above keeps this subtraction from wrapping. With 100 bytes left in
            // the parent, a record may hold at most 76.
            if (size > aEnd - position - kHeaderSize)
                return Fault(position, fmt::format("record size {} does not fit its parent", size));
            // Applies to records directly inside a top-level group. Those nested deeper, such as
            // REFR, may differ from its label.
            if (aGroups.size() == 1 && type != m_topLabel)
                return Fault(position, "a record sits in the top-level group of another type");
            WalkedRecord record;
            if (!ReadRecord(position, aGroups, record))
                return false;
            m_onRecord(record);
            position += kHeaderSize + size;
        }
        return true;
    }

    // The caller must have made sure that header and payload fit into the data, because subspan
    // does not check it.
    bool ReadRecord(size_t aPosition, std::vector<int32_t> aGroups, WalkedRecord& aRecord)
    {
        aRecord.m_type = LoadU32(m_bytes, aPosition);
        const uint32_t size = LoadU32(m_bytes, aPosition + 4);
        aRecord.m_flags = LoadU32(m_bytes, aPosition + 8);
        aRecord.m_formId = LoadU32(m_bytes, aPosition + 12);
        aRecord.m_groups = std::move(aGroups);
        std::span<const uint8_t> payload = m_bytes.subspan(aPosition + kHeaderSize, size);
        // Declared outside the branch because payload may point into it until ReadChunks is done.
        std::vector<uint8_t> inflated;
        if (aRecord.m_flags & kCompressed)
        {
            if (payload.size() < 4)
                return Fault(aPosition, "a compressed payload has no size");
            // The first four bytes give the unpacked size. uncompress takes the variable as the
            // buffer's capacity and writes the real length back, so both can be compared
            // afterwards.
            uLongf inflatedSize = LoadU32(payload, 0);
            inflated.resize(inflatedSize);
            const int result =
                uncompress(inflated.data(), &inflatedSize, payload.data() + 4, uLong(payload.size() - 4));
            if (result != Z_OK || inflatedSize != inflated.size())
                return Fault(aPosition,
                             fmt::format("inflating gives {} ({} bytes of {})", result, inflatedSize, inflated.size()));
            payload = inflated;
        }
        return ReadChunks(aPosition, payload, aRecord);
    }

    // An XXXX chunk is not stored; it passes its 32-bit size on to the next chunk. For 70000
    // bytes, XXXX holds 70000 and the chunk after it has 0 in its own size field.
    bool ReadChunks(size_t aPosition, std::span<const uint8_t> aPayload, WalkedRecord& aRecord)
    {
        size_t offset = 0;
        uint32_t pendingSize = 0;
        bool hasPendingSize = false;
        while (offset < aPayload.size())
        {
            if (aPayload.size() - offset < kChunkHeaderSize)
                return Fault(aPosition, "a chunk header is cut");
            const uint32_t id = LoadU32(aPayload, offset);
            size_t size = LoadU16(aPayload, offset + 4);
            // Remembered before the flag is cleared, for the chunk stored below.
            const bool usesExtension = hasPendingSize;
            if (hasPendingSize)
            {
                if (size != 0)
                    return Fault(aPosition, "the chunk after XXXX has a size of its own");
                size = pendingSize;
                hasPendingSize = false;
            }
            if (size > aPayload.size() - offset - kChunkHeaderSize)
                return Fault(aPosition, fmt::format("chunk of {} bytes runs past the payload", size));
            const std::span<const uint8_t> data = aPayload.subspan(offset + kChunkHeaderSize, size);
            offset += kChunkHeaderSize + size;
            if (id == MakeFourCC("XXXX"))
            {
                if (size != 4)
                    return Fault(aPosition, "an XXXX chunk is not 4 bytes");
                pendingSize = LoadU32(data, 0);
                hasPendingSize = true;
                continue;
            }
            // Copies the data, since the payload may be the buffer that ends with ReadRecord.
            aRecord.m_chunks.push_back({id, usesExtension, std::vector<uint8_t>(data.begin(), data.end())});
        }
        if (hasPendingSize)
            return Fault(aPosition, "XXXX ends the payload");
        return true;
    }

    // Returns false so that a caller can report and leave in one statement. Faults inside chunks
    // give the offset of their record, as an offset into unpacked data would not lead to a place
    // in the file.
    bool Fault(size_t aPosition, std::string_view aText)
    {
        m_file.m_faults.push_back(fmt::format("at {}: {}", aPosition, aText));
        return false;
    }

    std::span<const uint8_t> m_bytes;
    const std::function<void(const WalkedRecord&)>& m_onRecord;
    WalkedFile m_file;
    uint32_t m_topLabel = 0;
};
} // namespace

// Little-endian: the bytes 34 12 give 0x1234. The caller must make sure that the bytes exist;
// LoadU32 likewise needs four of them.
uint16_t LoadU16(std::span<const uint8_t> aBytes, size_t aOffset)
{
    return uint16_t(aBytes[aOffset] | aBytes[aOffset + 1] << 8);
}

uint32_t LoadU32(std::span<const uint8_t> aBytes, size_t aOffset)
{
    return uint32_t(LoadU16(aBytes, aOffset)) | uint32_t(LoadU16(aBytes, aOffset + 2)) << 16;
}

std::vector<uint8_t> WalkedRecord::Chunk(uint32_t aId) const
{
    for (const WalkedChunk& chunk : m_chunks)
        if (chunk.m_id == aId)
            return chunk.m_data;
    return {};
}

size_t WalkedRecord::CountChunks(uint32_t aId) const
{
    size_t count = 0;
    for (const WalkedChunk& chunk : m_chunks)
        count += chunk.m_id == aId ? 1 : 0;
    return count;
}

WalkedFile WalkPlugin(std::span<const uint8_t> aBytes, const std::function<void(const WalkedRecord&)>& aOnRecord)
{
    return Walker(aBytes, aOnRecord).Run();
}
} // namespace SampleDataTesting
