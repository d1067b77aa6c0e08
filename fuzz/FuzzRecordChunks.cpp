// Feeds arbitrary bytes to every typed record's ParseChunks as a record payload.
// The first byte picks the flags (bit 0: compressed), the rest is the payload.
#include "FuzzSupport.h"

#include <es_loader/HeaderRecords.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Buffer.h>

#include <cstring>
#include <type_traits>

namespace
{
template <class T> void Parse(const Record& aSource, const FormIdPrefixMap& aPrefixes)
{
    T record;
    record.CopyRecordData(aSource);
    record.ParseChunks(SourceRecord::InPlace(aSource), aPrefixes);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize == 0)
        return 0;
    static const bool s_quiet = (Fuzzing::Silence(), true);
    (void)s_quiet;

    Record header;
    header.m_dataSize = uint32_t(aSize - 1);
    header.m_flags = (aData[0] & 1) ? Record::kCompressed : 0;

    // The header followed directly by its payload, as in a file buffer.
    Kestrel::Buffer bytes(sizeof(Record) + aSize - 1);
    std::memcpy(bytes.GetWriteData(), &header, sizeof(Record));
    if (aSize > 1)
        std::memcpy(bytes.GetWriteData() + sizeof(Record), aData + 1, aSize - 1);
    const Record& source = *reinterpret_cast<const Record*>(bytes.GetData());

    FormIdPrefixMap prefixes;
    prefixes[0] = 0;
    prefixes[1] = 0x01000000;

    // The file header, then every type the collection stores.
    Parse<TES4>(source, prefixes);
    RecordCollection::ForEachDecodedType([&]<class T>(std::type_identity<T>) { Parse<T>(source, prefixes); });
    return 0;
}
