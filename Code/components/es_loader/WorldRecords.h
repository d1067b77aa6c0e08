#pragma once

// World records: the placed object REFR, the world space WRLD, the navigation mesh
// NAVM and the climate CLMT. Filled by ParseChunks from the source record as the
// file walk found it (see Record.h); a repeated chunk replaces the earlier
// value. Plain values, copyable; WRLD::m_navMeshRefs points into the collection's
// navmesh map and is filled only by the collection.

#include <es_loader/Chunks.h>
#include <es_loader/FormId.h>
#include <es_loader/NavMeshData.h>
#include <es_loader/Record.h>

#include <Kestrel/Containers.h>

#include <cstdint>
#include <optional>

class NAVM;

class REFR : public Record
{
public:
    static constexpr uint32_t kType = RecordType::kREFR;

    // NAME is remapped; XMRK, TNAM, FNAM fill the marker data; EDID is ignored.
    void ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes);

    Chunks::BasicObject m_basicObject;
    Chunks::MapMarkerData m_markerData;
};

class WRLD : public Record
{
public:
    static constexpr uint32_t kType = RecordType::kWRLD;

    // The ids of CNAM, WNAM and ZNAM are kept as stored, and resolved to load-order
    // numbering beside them; an optional is present once its chunk was met, even when
    // its read failed (it then holds 0).
    void ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes);

    Kestrel::String m_editorId;
    std::optional<Chunks::CenterCell> m_centerCell;
    std::optional<uint32_t> m_climateId;
    std::optional<Chunks::LandData> m_landData;
    std::optional<uint32_t> m_parentWorldId;
    uint32_t m_musicId = 0;
    float m_distantLodMultiplier = 0.f;
    // The three ids in load-order numbering (ResolveFormId).
    std::optional<uint32_t> m_resolvedClimateId;
    std::optional<uint32_t> m_resolvedParentWorldId;
    uint32_t m_resolvedMusicId = 0;
    // Not owned; valid while the collection's navmesh map is left unchanged.
    Kestrel::Vector<const NAVM*> m_navMeshRefs;
};

class NAVM : public Record
{
public:
    static constexpr uint32_t kType = RecordType::kNAVM;

    // The mesh's parent world is kept as stored, and resolved in m_resolvedParentWorld.
    void ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes);

    Chunks::NavMeshData m_navMesh;
};

class CLMT : public Record
{
public:
    static constexpr uint32_t kType = RecordType::kCLMT;

    // WLST keeps its first entry only, remapped.
    void ParseChunks(const SourceRecord& aSourceRecord, const FormIdPrefixMap& aFormIdPrefixes);

    Kestrel::String m_editorId;
    Chunks::WeatherList m_weatherList;
    Kestrel::String m_sunTexture;
    Kestrel::String m_glareTexture;
    Chunks::ClimateTiming m_timing;
};
