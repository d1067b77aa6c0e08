#include <es_loader/PluginHeader.h>

#include <es_loader/HeaderRecords.h>

#include <Kestrel/Files.h>

#include <algorithm>
#include <cstring>

namespace
{
// A header record is a few hundred bytes, a few kilobytes with a long master list;
// one read of this much takes nearly every one whole.
constexpr size_t kPeekSize = size_t(64) << 10;
// A header record longer than this is read no further: a peek never buys more.
constexpr size_t kMaxPeekSize = kRecordHeaderSize + kMaxDecompressedSize;

// A peek that reads the first aFirstRead bytes, and then the whole header record when aWhole.
bool PeekStart(const std::filesystem::path::value_type* aPath, size_t aFirstRead, bool aWhole, PluginHeader& aHeader)
{
    aHeader = PluginHeader();
    Kestrel::Buffer start;
    uint64_t fileSize = 0;
    if (!Kestrel::ReadFileStart(aPath, aFirstRead, start, fileSize))
        return false;

    // A header record longer than the first read is read again whole, when the file holds it.
    Kestrel::Buffer::Reader reader(&start);
    Record record;
    if (aWhole && reader.Read(record))
    {
        const uint64_t whole = kRecordHeaderSize + uint64_t(record.m_dataSize);
        if (record.m_type == TES4::kType && whole > start.GetSize() && whole <= fileSize && whole <= kMaxPeekSize &&
            !Kestrel::ReadFileStart(aPath, size_t(whole), start, fileSize))
            return false;
    }
    aHeader = PluginHeader::Read(start, fileSize);
    return true;
}
} // namespace

bool PluginHeader::BeginsPlugin(const uint8_t* aData, size_t aSize) noexcept
{
    Record record;
    if (aSize < kRecordHeaderSize)
        return false;
    std::memcpy(&record, aData, kRecordHeaderSize);
    return record.m_type == TES4::kType;
}

PluginHeader PluginHeader::Read(const Kestrel::Buffer& aBytes, uint64_t aFileSize)
{
    PluginHeader header;
    header.m_bytesRead = std::min(aBytes.GetSize(), kRecordHeaderSize);
    if (!BeginsPlugin(aBytes.GetData(), aBytes.GetSize()))
        return header;
    header.m_isPlugin = true;
    Kestrel::Buffer::Reader reader(const_cast<Kestrel::Buffer*>(&aBytes));
    Record record;
    reader.Read(record);
    // By value: the members of a packed Record may be misaligned.
    const uint32_t flags = record.m_flags;
    const uint32_t size = record.m_dataSize;
    header.m_isLight = (flags & TES4::kLightFlag) != 0;
    header.m_isMaster = (flags & TES4::kMasterFlag) != 0;
    if (size > reader.GetBytesLeft())
        return header;
    header.m_bytesRead += size;

    // A compressed header is taken only when it inflates without a word: the walk
    // reads it again and logs what is wrong with it, once.
    const uint8_t* payload = reader.GetDataAtPosition();
    Kestrel::Buffer inflated;
    if (flags & Record::kCompressed)
    {
        inflated = InflateQuietly(payload, size);
        if (inflated.GetSize() == 0)
            return header;
    }
    TES4 tes4;
    tes4.ParseChunks(SourceRecord(record, payload, (flags & Record::kCompressed) ? &inflated : nullptr),
                     FormIdPrefixMap());
    header.m_masters = std::move(tes4.m_masters);
    header.m_declaredUnits = std::min<uint64_t>(tes4.m_declaredUnits, aFileSize / kRecordHeaderSize);
    return header;
}

bool PluginHeader::Peek(const std::filesystem::path::value_type* aPath, PluginHeader& aHeader)
{
    return PeekStart(aPath, kPeekSize, true, aHeader);
}

bool PluginHeader::PeekFlags(const std::filesystem::path::value_type* aPath, PluginHeader& aHeader)
{
    return PeekStart(aPath, kRecordHeaderSize, false, aHeader);
}
