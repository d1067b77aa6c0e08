/*
 * Fills the world records in one pass over a source record's chunks, switching on the chunk id;
 * ids without a case are skipped. REFR and CLMT pass the prefix map to chunk readers during the
 * pass, while WRLD and NAVM keep the stored ids and resolve them into separate fields afterwards.
 */
#include <es_loader/WorldRecords.h>

void REFR::ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes)
{
    aSourceRecord.IterateChunks([this, &aFormIdPrefixes](ChunkId aChunkId, Kestrel::Buffer::Reader& aReader) {
        switch (aChunkId)
        {
        case ChunkId::NAME:
            m_basicObject = Chunks::BasicObject(aReader, aFormIdPrefixes);
            break;
        case ChunkId::XMRK:
            m_markerData.m_isMarker = true;
            break;
        case ChunkId::FNAM:
            // Taken without regard to XMRK, before or after it; m_isMarker alone records that one
            // was met.
            aReader.Read(m_markerData.m_flags);
            break;
        case ChunkId::TNAM:
            aReader.Read(m_markerData.m_marker);
            break;
        default:
            break;
        }
    });
}

void WRLD::ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes)
{
    aSourceRecord.IterateChunks([this](ChunkId aChunkId, Kestrel::Buffer::Reader& aReader) {
        // An optional is present once its chunk is met, holding 0 when the read fails.
        const auto readId = [&aReader](std::optional<uint32_t>& aTarget) {
            uint32_t id = 0;
            aReader.Read(id);
            aTarget = id;
        };
        switch (aChunkId)
        {
        case ChunkId::EDID:
            m_editorId = Chunks::ReadZString(aReader);
            break;
        case ChunkId::WCTR:
            m_centerCell = Chunks::CenterCell(aReader);
            break;
        case ChunkId::CNAM:
            readId(m_climateId);
            break;
        case ChunkId::DNAM:
            m_landData = Chunks::LandData(aReader);
            break;
        case ChunkId::WNAM:
            readId(m_parentWorldId);
            break;
        case ChunkId::ZNAM:
            aReader.Read(m_musicId);
            break;
        case ChunkId::NAMA:
            aReader.Read(m_distantLodMultiplier);
            break;
        default:
            break;
        }
    });
    // An absent id stays absent, while a present 0, as left by a failed read, still goes through
    // ResolveFormId.
    const auto resolve = [&aFormIdPrefixes](const std::optional<uint32_t>& aFormId) -> std::optional<uint32_t> {
        if (!aFormId)
            return std::nullopt;
        return ResolveFormId(*aFormId, aFormIdPrefixes);
    };
    // Done after the pass, so a repeated CNAM or WNAM is resolved once, from its last value.
    m_resolvedClimateId = resolve(m_climateId);
    m_resolvedParentWorldId = resolve(m_parentWorldId);
    // Not optional: without a ZNAM the default 0 is resolved, so a missing chunk and a stored 0
    // give the same result.
    m_resolvedMusicId = ResolveFormId(m_musicId, aFormIdPrefixes);
}

void NAVM::ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes)
{
    aSourceRecord.IterateChunks([this](ChunkId aChunkId, Kestrel::Buffer::Reader& aReader) {
        if (aChunkId == ChunkId::NVNM)
            m_navMesh = Chunks::NavMeshData(aReader);
    });
    // Follows the pass because NVNM replaces the whole mesh, this field included; it also runs
    // when no NVNM was met.
    m_navMesh.m_resolvedParentWorld = ResolveFormId(m_navMesh.m_parentWorld, aFormIdPrefixes);
}

void CLMT::ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes)
{
    aSourceRecord.IterateChunks([this, &aFormIdPrefixes](ChunkId aChunkId, Kestrel::Buffer::Reader& aReader) {
        switch (aChunkId)
        {
        case ChunkId::EDID:
            m_editorId = Chunks::ReadZString(aReader);
            break;
        case ChunkId::WLST:
            m_weatherList = Chunks::WeatherList(aReader, aFormIdPrefixes);
            break;
        // Here FNAM is a string and TNAM the timing; in REFR the same ids fill the marker data.
        case ChunkId::FNAM:
            m_sunTexture = Chunks::ReadZString(aReader);
            break;
        case ChunkId::GNAM:
            m_glareTexture = Chunks::ReadZString(aReader);
            break;
        case ChunkId::TNAM:
            m_timing = Chunks::ClimateTiming(aReader);
            break;
        default:
            break;
        }
    });
}
