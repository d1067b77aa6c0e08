#pragma once

// The result of a load: one map per decoded record type from load-order form id to
// record, and the header of every record read. A stored value's m_formId equals its
// key, except for default records that an accessor or LinkNavMeshes inserted.
// Worlds point into the navigation-mesh map, so that map is read-only to everyone
// but TESFile, which fills it before LinkNavMeshes runs. One thread.

#include <es_loader/HeaderRecords.h>
#include <es_loader/ObjectRecords.h>
#include <es_loader/Record.h>
#include <es_loader/WorldRecords.h>

#include <Kestrel/Containers.h>

#include <cstdint>
#include <utility>

class TESFile;

// Stores aRecord under its form id, replacing whole whatever was stored there before:
// the last record read wins.
template <class T> void PutRecord(Kestrel::Map<uint32_t, T>& aMap, T&& aRecord)
{
    // By value: a reference to a member of the packed Record may be misaligned.
    const uint32_t formId = aRecord.m_formId;
    aMap.insert_or_assign(formId, std::move(aRecord));
}

class RecordCollection
{
public:
    RecordCollection() = default;
    // m_navMeshes names this object's own map, and worlds point into it.
    RecordCollection(const RecordCollection&) = delete;
    RecordCollection& operator=(const RecordCollection&) = delete;

    // Find-or-insert: an absent id gets a default record (form id 0) and the map grows.
    REFR& GetObjectRefById(uint32_t aFormId) { return m_objectReferences[aFormId]; }
    CLMT& GetClimateById(uint32_t aFormId) { return m_climates[aFormId]; }
    NPC& GetNpcById(uint32_t aFormId) { return m_npcs[aFormId]; }
    CONT& GetContainerById(uint32_t aFormId) { return m_containers[aFormId]; }
    GMST& GetGameSettingById(uint32_t aFormId) { return m_gameSettings[aFormId]; }
    WRLD& GetWorldById(uint32_t aFormId) { return m_worlds[aFormId]; }

    // Appends every navigation mesh with a parent world to that world's m_navMeshRefs,
    // creating a default world for an id no file defined. Run once, after loading.
    void LinkNavMeshes();

private:
    friend class TESFile;

    Kestrel::Map<uint32_t, NAVM> m_navMeshStore;

public:
    Kestrel::Map<uint32_t, Record> m_allRecords;
    Kestrel::Map<uint32_t, REFR> m_objectReferences;
    Kestrel::Map<uint32_t, CLMT> m_climates;
    Kestrel::Map<uint32_t, NPC> m_npcs;
    Kestrel::Map<uint32_t, CONT> m_containers;
    Kestrel::Map<uint32_t, GMST> m_gameSettings;
    Kestrel::Map<uint32_t, WRLD> m_worlds;
    // Read-only: inserting would move the meshes that m_navMeshRefs points to.
    const Kestrel::Map<uint32_t, NAVM>& m_navMeshes = m_navMeshStore;
};
