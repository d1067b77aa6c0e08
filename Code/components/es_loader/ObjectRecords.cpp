/*
 * Fills containers and actors from their source records. IterateChunks hands over one chunk at a
 * time, a switch on its id stores the value, and other ids are passed over. The file's prefix map
 * turns stored form ids into load-order ones on the way.
 */
#include <es_loader/ObjectRecords.h>

void CONT::ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes)
{
    aSourceRecord.IterateChunks([this, &aFormIdPrefixes](ChunkId aChunkId, Kestrel::Buffer::Reader& aReader) {
        switch (aChunkId)
        {
        case ChunkId::EDID:
            m_editorId = Chunks::ReadZString(aReader);
            break;
        case ChunkId::CNTO:
        {
            // Items are appended, not replaced, so parsing twice into one object would list them
            // twice. The reference is used at once, before another append can move the items.
            Chunks::ContainerObject& object = m_objects.emplace_back(aReader);
            object.m_resolvedFormId = ResolveFormId(object.m_formId, aFormIdPrefixes);
            break;
        }
        default:
            break;
        }
    });
}

void NPC::ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes)
{
    aSourceRecord.IterateChunks([this, &aFormIdPrefixes](ChunkId aChunkId, Kestrel::Buffer::Reader& aReader) {
        switch (aChunkId)
        {
        case ChunkId::EDID:
            m_editorId = Chunks::ReadZString(aReader);
            break;
        case ChunkId::ACBS:
            m_baseStats = Chunks::BaseStats(aReader);
            break;
        case ChunkId::DOFT:
            m_defaultOutfit = Chunks::DefaultOutfit(aReader, aFormIdPrefixes);
            break;
        case ChunkId::VMAD:
            m_scriptData = Chunks::ScriptData(aReader, aFormIdPrefixes);
            break;
        default:
            break;
        }
    });
}
