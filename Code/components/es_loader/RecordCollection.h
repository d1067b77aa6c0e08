#pragma once

// The result of a load: one map per decoded record type from load-order form id to
// record, and the record index: the header of every record read, with the definition
// the collection kept (where it came from, RecordSources.h). A stored value's m_formId
// equals its key, except for default records that an accessor or LinkNavMeshes inserted.
// Worlds point into the navigation-mesh map, so that map is read-only to everyone
// but TESFile, which fills it before LinkNavMeshes runs. The decoded types are
// listed once, in DecodedMaps; everything that goes over them uses that list. One
// thread.

#include <es_loader/FormId.h>
#include <es_loader/HeaderRecords.h>
#include <es_loader/ObjectRecords.h>
#include <es_loader/PluginData.h>
#include <es_loader/Record.h>
#include <es_loader/RecordSources.h>
#include <es_loader/WorldRecords.h>

#include <Kestrel/Containers.h>
#include <Kestrel/RegionAllocator.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

class TESFile;

// The map of a decoded type: its table is sized to what the files hold (Containers.h),
// rather than to the next power of two, as the placed objects' map would take twice
// the memory its records need. Where a pair is aligned to 4 bytes (the placed objects'
// is 36), the smaller neighbourhood's 4-byte bitmap keeps a bucket at 40 bytes where
// the larger's would pad it to 48.
template <class T> using DecodedMap = Kestrel::ExactMap<uint32_t, T, alignof(std::pair<uint32_t, T>) <= 4 ? 30 : 62>;

// Stores aRecord under its form id, replacing whole whatever was stored there before:
// the last record read wins. Returns where aMap now keeps it.
template <class M> const typename M::value_type& PutRecord(M& aMap, typename M::mapped_type&& aRecord)
{
    // By value: a reference to a member of the packed Record may be misaligned.
    const uint32_t formId = aRecord.m_formId;
    return *aMap.insert_or_assign(formId, std::move(aRecord)).first;
}

// Makes room in aMap for aCount records beyond those it holds, in one step: a map
// that grows as it fills moves every record at each doubling and first touches a
// table twice the size it ends with. Where those do not fit, the table is made for
// aLater more as well (those that files still to come are expected to add), and a
// table that held records before at least doubles, so that a long list of small
// files does not rebuild it once each. Only grows; a map that cannot have the room
// goes on growing as it fills.
template <class M> void ReserveRecords(M& aMap, size_t aCount, size_t aLater = 0) noexcept
{
    // A table sized to fit is filled only as far as the map places every key in it.
    if constexpr (Kestrel::MapTable<M>::kExact)
    {
        if (aMap.max_load_factor() != Kestrel::MapTable<M>::kReliableLoad)
            aMap.max_load_factor(Kestrel::MapTable<M>::kReliableLoad);
    }
    const double holds = double(aMap.bucket_count()) * double(aMap.max_load_factor());
    // Below the load factor's bound the table is not rebuilt: reserve would rebuild it
    // even at the same size.
    if (double(aMap.size()) + double(aCount) <= holds)
        return;
    const double wanted = std::max(double(aMap.size()) + double(aCount) + double(aLater), 2 * holds);
    try
    {
        aMap.reserve(size_t(std::min(wanted, double(aMap.max_size()))));
    }
    catch (const std::exception&)
    {
    }
}

// The typed record that aSource holds, its form id and the ids in its chunks converted
// with aFormIdPrefixes.
template <class T> T DecodeRecord(const SourceRecord& aSource, const FormIdPrefixMap& aFormIdPrefixes)
{
    T record;
    record.CopyRecordData(aSource.GetHeader());
    record.SetFormIdPrefix(GetFormIdPrefix(record.m_formId, aFormIdPrefixes));
    record.ParseChunks(aSource, aFormIdPrefixes);
    return record;
}

// Whether records of aType are decoded into one of the collection's maps.
bool IsDecodedType(uint32_t aType) noexcept;

class RecordCollection
{
    // The decoded types: one map per record class, in the order the dump lists them.
    // Defined before the members that call it, which need its return type.
    template <class Self> static auto DecodedMaps(Self& aSelf)
    {
        return std::tie(aSelf.m_objectReferences, aSelf.m_climates, aSelf.m_npcs, aSelf.m_containers,
                        aSelf.m_gameSettings, aSelf.m_worlds, aSelf.m_navMeshStore);
    }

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

    // Where the records came from: the files read and every definition.
    const RecordSources& GetSources() const noexcept { return m_sources; }
    // The load-order entry whose file gave the record the index keeps for aFormId; null
    // for an id the index lacks, or an entry no file gave.
    const PluginData* GetOrigin(uint32_t aFormId) const noexcept;
    // The definitions of aFormId: every one in the order read where the load kept versions,
    // else the one the index keeps; empty for an id the index lacks.
    Kestrel::Vector<uint32_t> GetDefinitions(uint32_t aFormId) const;

    // Appends every navigation mesh with a parent world to that world's m_navMeshRefs,
    // creating a default world for an id no file defined. Run once, after loading.
    void LinkNavMeshes();

    // Calls aVisit(map) for the map of each decoded type, in the order the dump lists
    // them. A map's record class T names its type code as T::kType.
    template <class Visit> void ForEachDecodedMap(Visit&& aVisit) const
    {
        std::apply([&](const auto&... aMaps) { (aVisit(aMaps), ...); }, DecodedMaps(*this));
    }
    // Calls aVisit(std::type_identity<T>()) for each decoded record class T, in the same order.
    template <class Visit> static void ForEachDecodedType(Visit&& aVisit)
    {
        using Maps = decltype(DecodedMaps(std::declval<const RecordCollection&>()));
        [&]<class... M>(std::type_identity<std::tuple<M&...>>) {
            (aVisit(std::type_identity<typename M::mapped_type>()), ...);
        }(std::type_identity<Maps>());
    }

private:
    friend class ESLoader;
    friend class TESFile;

    // As ForEachDecodedMap, with maps TESFile may fill.
    template <class Visit> void ForEachDecodedMapToFill(Visit&& aVisit)
    {
        std::apply([&](auto&... aMaps) { (aVisit(aMaps), ...); }, DecodedMaps(*this));
    }

    // Where the loader built the maps' tables and the records' strings and arrays, when it
    // did: declared first, so that it goes last, after every record.
    Kestrel::RegionPtr m_recordMemory;
    RecordSources m_sources;
    DecodedMap<NAVM> m_navMeshStore;

public:
    Kestrel::Map<uint32_t, IndexedRecord> m_allRecords;
    DecodedMap<REFR> m_objectReferences;
    DecodedMap<CLMT> m_climates;
    DecodedMap<NPC> m_npcs;
    DecodedMap<CONT> m_containers;
    DecodedMap<GMST> m_gameSettings;
    DecodedMap<WRLD> m_worlds;
    // Read-only: inserting would move the meshes that m_navMeshRefs points to.
    const DecodedMap<NAVM>& m_navMeshes = m_navMeshStore;
};
