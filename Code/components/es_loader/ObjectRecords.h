#pragma once

// Base-object records: the container CONT with its items, and the actor NPC (type
// code NPC_) with base statistics, default outfit and scripts. Filled by
// ParseChunks from the source record as the file walk found it (see Record.h).
// Plain values, copyable.

#include <es_loader/Chunks.h>
#include <es_loader/FormId.h>
#include <es_loader/Record.h>
#include <es_loader/ScriptData.h>

#include <Kestrel/Containers.h>

class CONT : public Record
{
public:
    static constexpr uint32_t kType = RecordType::kCONT;

    // One m_objects entry per CNTO, item ids as stored, each resolved to load-order
    // numbering beside it.
    void ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes);

    Kestrel::String m_editorId;
    Kestrel::Vector<Chunks::ContainerObject> m_objects;
};

class NPC : public Record
{
public:
    static constexpr uint32_t kType = RecordType::kNPC;

    // A repeated chunk replaces the earlier value; DOFT and VMAD ids are remapped.
    void ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes);

    Kestrel::String m_editorId;
    Chunks::BaseStats m_baseStats;
    Chunks::DefaultOutfit m_defaultOutfit;
    Chunks::ScriptData m_scriptData;
};
