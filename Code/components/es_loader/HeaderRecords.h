#pragma once

// The file header record TES4 (the master list) and the game setting GMST. Both
// are filled by ParseChunks from the source record as the file walk found it (see
// SourceRecord in Record.h). Plain values, copyable.

#include <es_loader/Chunks.h>
#include <es_loader/FormId.h>
#include <es_loader/Record.h>

#include <Kestrel/Containers.h>

class TES4 : public Record
{
public:
    static constexpr uint32_t kType = RecordType::kTES4;
    // In the header's flags: the file loads among the masters whatever its name.
    static constexpr uint32_t kMasterFlag = 0x00000001;
    // In the header's flags: the file is a light file whatever its name.
    static constexpr uint32_t kLightFlag = 0x00000200;

    // Appends every MAST name in chunk order and takes the HEDR's count; the prefix map is not used.
    void ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes);

    Kestrel::Vector<Kestrel::String> m_masters;
    // The groups and records the file says it holds (HEDR, after the format version).
    uint32_t m_declaredUnits = 0;
};

class GMST : public Record
{
public:
    static constexpr uint32_t kType = RecordType::kGMST;

    // EDID then DATA; the value's type comes from the editor id's first letter
    // (b, f, i), so a DATA before any EDID logs an error and is skipped.
    void ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes);

    Kestrel::String m_editorId;
    Chunks::TypedValue m_value;
};
