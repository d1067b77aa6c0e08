/*
 * Both parsers hand IterateChunks a callback that picks out the chunks it knows by id and stores
 * their values in the record's own fields, passing over the rest.
 */
#include <es_loader/HeaderRecords.h>

#include <es_loader/RepeatedLines.h>

void TES4::ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap&)
{
    aSourceRecord.IterateChunks([this](ChunkId aChunkId, Kestrel::Buffer::Reader& aReader) {
        if (aChunkId == ChunkId::MAST)
            m_masters.push_back(Chunks::ReadZString(aReader));
        else if (aChunkId == ChunkId::HEDR)
        {
            // Read only to step past it; a HEDR too short for it leaves the count as it was.
            float version = 0.f;
            if (aReader.Read(version))
                aReader.Read(m_declaredUnits);
        }
    });
}

void GMST::ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap&)
{
    aSourceRecord.IterateChunks([this](ChunkId aChunkId, Kestrel::Buffer::Reader& aReader) {
        switch (aChunkId)
        {
        case ChunkId::EDID:
            m_editorId = Chunks::ReadZString(aReader);
            break;
        case ChunkId::DATA:
        {
            // Also catches an empty EDID: front() below needs at least one character.
            if (m_editorId.empty())
            {
                LogRepeated(RepeatedLine::kSettingWithoutEditorId, spdlog::level::err,
                            "Editor id was not parsed before trying to fetch typed value of game setting.");
                // Leaves the callback, not ParseChunks.
                return;
            }
            // The editor id's first letter names the value's type.
            using TYPE = Chunks::TypedValue::TYPE;
            switch (m_editorId.front())
            {
            case 'b':
                m_value.m_type = TYPE::BOOL;
                break;
            case 'f':
                m_value.m_type = TYPE::FLOAT;
                break;
            case 'i':
                m_value.m_type = TYPE::INT;
                break;
            // Case matters: an id starting with 'F' or 's' ends here, type and value untouched.
            default:
                return;
            }
            // The bits go in unconverted for all three types: a float setting of 1.0 arrives as
            // 0x3F800000.
            aReader.Read(m_value.m_int);
            break;
        }
        default:
            break;
        }
    });
}
