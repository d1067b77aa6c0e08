#pragma once

// RecordMap: a read-only Python mapping from form id to record view over one map of a
// loaded collection: len, in, [form_id] (KeyError for an absent id; nothing is
// inserted), get, iteration over ids, and keys(), values(), items(). Iteration follows
// the map's own order, not the ids'. A RecordMap, its iterators and the records they
// give hold a reference to the collection's owner. With the interpreter lock held.

#include "Views.h"

#include <Python.h>

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace KestrelPython
{
// How a RecordMap reaches the map it shows.
struct MapOps
{
    size_t (*m_size)(const void* aMap);
    // The record stored under aFormId; null when there is none.
    const void* (*m_find)(const void* aMap, uint32_t aFormId);
    // A cursor at the first entry; null when it cannot be allocated.
    void* (*m_begin)(const void* aMap);
    // The entry at aCursor, moving it on; false at the end.
    bool (*m_next)(void* aCursor, uint32_t& aFormId, const void*& aRecord);
    void (*m_free)(void* aCursor);
    PyTypeObject* (*m_valueType)();
};

// For a Kestrel::Map from form id to record of type Map.
template <class Map> const MapOps& MapOpsOf()
{
    using T = typename Map::mapped_type;
    struct Cursor
    {
        typename Map::const_iterator m_at;
        typename Map::const_iterator m_end;
    };
    static const MapOps s_ops = {
        [](const void* aMap) { return static_cast<const Map*>(aMap)->size(); },
        [](const void* aMap, uint32_t aFormId) -> const void* {
            const Map& map = *static_cast<const Map*>(aMap);
            const auto found = map.find(aFormId);
            return found != map.end() ? &found->second : nullptr;
        },
        [](const void* aMap) -> void* {
            const Map& map = *static_cast<const Map*>(aMap);
            return new (std::nothrow) Cursor{map.begin(), map.end()};
        },
        [](void* aCursor, uint32_t& aFormId, const void*& aRecord) {
            Cursor& cursor = *static_cast<Cursor*>(aCursor);
            if (cursor.m_at == cursor.m_end)
                return false;
            aFormId = cursor.m_at->first;
            aRecord = &cursor.m_at->second;
            ++cursor.m_at;
            return true;
        },
        [](void* aCursor) { delete static_cast<Cursor*>(aCursor); },
        [] { return ViewType<T>::s_type; },
    };
    return s_ops;
}

// A new RecordMap over aMap, which aOwner keeps alive. Null with a Python error set on failure.
PyObject* NewRecordMap(PyObject* aOwner, const void* aMap, const MapOps& aOps);

template <class Map> PyObject* NewRecordMap(PyObject* aOwner, const Map& aMap)
{
    return NewRecordMap(aOwner, &aMap, MapOpsOf<Map>());
}

// Makes the RecordMap type, its iterator and its views. False with a Python error set on failure.
bool BindMaps(PyObject* aModule);
} // namespace KestrelPython
