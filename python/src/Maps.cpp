/*
 * Builds the Python types for a map, its views and its iterators directly on the C API, with one
 * implementation for every record type. A map object pairs an untyped pointer with a MapOps table,
 * and all access to the entries goes through that table. Lookups pass from Find to NewRecord,
 * while iteration advances a cursor and hands each entry to EntryPart, which shapes it as a key,
 * value or pair. References run from iterator or view to map and from map to owner, which keeps
 * the untyped pointer valid. BindMaps has to succeed before NewRecordMap is called, since it
 * creates the types.
 */
#include "Maps.h"

namespace KestrelPython
{
namespace
{
// Chosen when a view or iterator is made and carried along until EntryPart. The order matters, as
// MapViewRepr uses the value as an index into its names.
enum class Part
{
    kKeys,
    kValues,
    kItems,
};

// The Python object header comes first so that a PyObject pointer can be cast to this struct.
// m_owner is a counted reference; m_map is a bare pointer that is good only as long as the owner
// lives, and m_ops points to a table with static lifetime.
struct MapObject
{
    PyObject ob_base;
    PyObject* m_owner;
    const void* m_map;
    const MapOps* m_ops;
};

// keys(), values() and items().
struct MapViewObject
{
    PyObject ob_base;
    PyObject* m_map;
    Part m_part;
};

// Owns m_cursor, which came from the map's m_begin and must go back to the m_free of the same
// table. The reference to the map keeps both that table and the entries under the cursor
// reachable.
struct IteratorObject
{
    PyObject ob_base;
    PyObject* m_map;
    void* m_cursor;
    Part m_part;
};

PyTypeObject* s_mapType = nullptr;
PyTypeObject* s_mapViewType = nullptr;
PyTypeObject* s_iteratorType = nullptr;

const MapObject& AsMap(PyObject* aObject)
{
    return *reinterpret_cast<const MapObject*>(aObject);
}

// A form id is an int from 0 to 2^32 - 1; any other key is in no map.
bool ToFormId(PyObject* aKey, uint32_t& aFormId)
{
    // Python's bool is a subclass of int, so True passes here and looks up form id 1.
    if (!PyLong_Check(aKey))
        return false;
    const unsigned long long value = PyLong_AsUnsignedLongLong(aKey);
    // The value -1 cast to unsigned is also a legal result (2^64 - 1), so only a pending exception
    // tells a failure. A negative or larger key raises OverflowError, which is cleared to make the
    // key simply absent. 2^32 converts without error and is turned away by the range check.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred())
    {
        PyErr_Clear();
        return false;
    }
    if (value > UINT32_MAX)
        return false;
    aFormId = uint32_t(value);
    return true;
}

// Null covers both an unsuitable key and an id that is not stored, with no Python error set by the
// key check. aFormId is written only for a suitable key.
const void* Find(const MapObject& aMap, PyObject* aKey, uint32_t& aFormId)
{
    return ToFormId(aKey, aFormId) ? aMap.m_ops->m_find(aMap.m_map, aFormId) : nullptr;
}

// The record is given the map's owner and not the map, so it can outlive the RecordMap it was
// taken from.
PyObject* NewRecord(const MapObject& aMap, uint32_t aFormId, const void* aRecord)
{
    return NewView(aMap.m_ops->m_valueType(), aRecord, {aMap.m_owner, aFormId});
}

// What an iterator or a view gives for one entry.
PyObject* EntryPart(const MapObject& aMap, Part aPart, uint32_t aFormId, const void* aRecord)
{
    switch (aPart)
    {
    case Part::kKeys:
        return PyLong_FromUnsignedLong(aFormId);
    case Part::kValues:
        return NewRecord(aMap, aFormId, aRecord);
    case Part::kItems:
        break;
    }
    PyObject* key = PyLong_FromUnsignedLong(aFormId);
    // The value is not attempted when the key failed, so one test of value covers both failures,
    // and key may be null in the clean-up.
    PyObject* value = key ? NewRecord(aMap, aFormId, aRecord) : nullptr;
    if (!value)
    {
        Py_XDECREF(key);
        return nullptr;
    }
    PyObject* item = PyTuple_New(2);
    if (!item)
    {
        Py_DECREF(key);
        Py_DECREF(value);
        return nullptr;
    }
    // PyTuple_SET_ITEM takes over the references to key and value, so they are not released here
    // afterwards.
    PyTuple_SET_ITEM(item, 0, key);
    PyTuple_SET_ITEM(item, 1, value);
    return item;
}

PyObject* NewIterator(PyObject* aMap, Part aPart)
{
    const MapObject& map = AsMap(aMap);
    // The cursor is made before the Python object, so DeallocIterator never meets an iterator
    // without one. If the object then cannot be allocated, the cursor has to be freed by hand.
    void* cursor = map.m_ops->m_begin(map.m_map);
    if (!cursor)
        return PyErr_NoMemory();
    IteratorObject* iterator = PyObject_New(IteratorObject, s_iteratorType);
    if (!iterator)
    {
        map.m_ops->m_free(cursor);
        return nullptr;
    }
    Py_INCREF(aMap);
    iterator->m_map = aMap;
    iterator->m_cursor = cursor;
    iterator->m_part = aPart;
    return reinterpret_cast<PyObject*>(iterator);
}

PyObject* NewMapView(PyObject* aMap, Part aPart)
{
    MapViewObject* view = PyObject_New(MapViewObject, s_mapViewType);
    if (!view)
        return nullptr;
    Py_INCREF(aMap);
    view->m_map = aMap;
    view->m_part = aPart;
    return reinterpret_cast<PyObject*>(view);
}

void DeallocMap(PyObject* aSelf)
{
    // An instance of a heap type holds a reference to its type. The type is read first because
    // aSelf is gone after tp_free, and released last because tp_free is reached through it. The
    // other dealloc functions keep the same order.
    PyTypeObject* type = Py_TYPE(aSelf);
    Py_DECREF(AsMap(aSelf).m_owner);
    type->tp_free(aSelf);
    Py_DECREF(type);
}

Py_ssize_t MapLength(PyObject* aSelf)
{
    const MapObject& map = AsMap(aSelf);
    return Py_ssize_t(map.m_ops->m_size(map.m_map));
}

PyObject* MapSubscript(PyObject* aSelf, PyObject* aKey)
{
    const MapObject& map = AsMap(aSelf);
    uint32_t formId = 0;
    const void* record = Find(map, aKey, formId);
    if (!record)
        return RaiseKeyError(aKey);
    return NewRecord(map, formId, record);
}

// An unsuitable key counts as absent and raises nothing, so a string or a negative number gives
// False.
int MapContains(PyObject* aSelf, PyObject* aKey)
{
    uint32_t formId = 0;
    return Find(AsMap(aSelf), aKey, formId) ? 1 : 0;
}

PyObject* MapIterate(PyObject* aSelf)
{
    return NewIterator(aSelf, Part::kKeys);
}

PyObject* MapGet(PyObject* aSelf, PyObject* const* aArguments, Py_ssize_t aCount)
{
    // Must come first, as aArguments[0] is read below without another look at the count.
    if (!CheckGetArguments(aCount))
        return nullptr;
    const MapObject& map = AsMap(aSelf);
    uint32_t formId = 0;
    if (const void* record = Find(map, aArguments[0], formId))
        return NewRecord(map, formId, record);
    return GetDefault(aArguments, aCount);
}

PyObject* MapKeys(PyObject* aSelf, PyObject*)
{
    return NewMapView(aSelf, Part::kKeys);
}

PyObject* MapValues(PyObject* aSelf, PyObject*)
{
    return NewMapView(aSelf, Part::kValues);
}

PyObject* MapItems(PyObject* aSelf, PyObject*)
{
    return NewMapView(aSelf, Part::kItems);
}

PyObject* MapRepr(PyObject* aSelf)
{
    const MapObject& map = AsMap(aSelf);
    return PyUnicode_FromFormat("<kestrel.RecordMap of %zd %s>", MapLength(aSelf), map.m_ops->m_valueType()->tp_name);
}

// Python calls each function by the signature its flag stands for, not by the type it is cast to,
// so METH_FASTCALL has to stay paired with MapGet's array and count parameters.
PyMethodDef s_mapMethods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(MapGet)), METH_FASTCALL,
     "get(form_id, default=None): the record stored under form_id, else default."},
    {"keys", MapKeys, METH_NOARGS, "The form ids."},
    {"values", MapValues, METH_NOARGS, "The records."},
    {"items", MapItems, METH_NOARGS, "(form id, record) pairs."},
    {nullptr, nullptr, 0, nullptr},
};

void DeallocMapView(PyObject* aSelf)
{
    PyTypeObject* type = Py_TYPE(aSelf);
    Py_DECREF(reinterpret_cast<MapViewObject*>(aSelf)->m_map);
    type->tp_free(aSelf);
    Py_DECREF(type);
}

Py_ssize_t MapViewLength(PyObject* aSelf)
{
    return MapLength(reinterpret_cast<MapViewObject*>(aSelf)->m_map);
}

// Each call starts a new iterator at the first entry, so one view can be walked repeatedly.
PyObject* MapViewIterate(PyObject* aSelf)
{
    const auto& view = *reinterpret_cast<MapViewObject*>(aSelf);
    return NewIterator(view.m_map, view.m_part);
}

// keys: the id is in the map; items: a (form id, record) pair stored so; values: the
// record is one of the map's (a walk, as for a dict's values).
int MapViewContains(PyObject* aSelf, PyObject* aValue)
{
    const auto& view = *reinterpret_cast<MapViewObject*>(aSelf);
    if (view.m_part == Part::kKeys)
        return MapContains(view.m_map, aValue);
    if (view.m_part == Part::kItems)
    {
        if (!PyTuple_Check(aValue) || PyTuple_GET_SIZE(aValue) != 2)
            return 0;
        // Goes through MapSubscript, so an absent or unsuitable id arrives as KeyError and means
        // "not contained". Any other error is passed on as -1.
        PyObject* stored = PyObject_GetItem(view.m_map, PyTuple_GET_ITEM(aValue, 0));
        if (!stored)
        {
            if (!PyErr_ExceptionMatches(PyExc_KeyError))
                return -1;
            PyErr_Clear();
            return 0;
        }
        const int equal = PyObject_RichCompareBool(stored, PyTuple_GET_ITEM(aValue, 1), Py_EQ);
        Py_DECREF(stored);
        return equal;
    }
    PyObject* iterator = NewIterator(view.m_map, Part::kValues);
    if (!iterator)
        return -1;
    int found = 0;
    // A match (1) and a failed comparison (-1) both end the walk. Each record is a new view made
    // for this comparison and released right after it.
    while (PyObject* record = PyIter_Next(iterator))
    {
        found = PyObject_RichCompareBool(record, aValue, Py_EQ);
        Py_DECREF(record);
        if (found != 0)
            break;
    }
    Py_DECREF(iterator);
    // PyIter_Next gives null both at the end and on an error, so a walk that found nothing must
    // check for a pending exception before it answers 0.
    return found == 0 && PyErr_Occurred() ? -1 : found;
}

PyObject* MapViewRepr(PyObject* aSelf)
{
    const auto& view = *reinterpret_cast<MapViewObject*>(aSelf);
    static const char* const s_names[] = {"keys", "values", "items"};
    return PyUnicode_FromFormat("<kestrel.RecordMap %s of %zd>", s_names[int(view.m_part)], MapLength(view.m_map));
}

void DeallocIterator(PyObject* aSelf)
{
    PyTypeObject* type = Py_TYPE(aSelf);
    auto& iterator = *reinterpret_cast<IteratorObject*>(aSelf);
    // The cursor is freed while the map is still referenced: m_free is found through the map, and
    // dropping that reference may free the collection the cursor points into.
    AsMap(iterator.m_map).m_ops->m_free(iterator.m_cursor);
    Py_DECREF(iterator.m_map);
    type->tp_free(aSelf);
    Py_DECREF(type);
}

PyObject* IteratorNext(PyObject* aSelf)
{
    auto& iterator = *reinterpret_cast<IteratorObject*>(aSelf);
    const MapObject& map = AsMap(iterator.m_map);
    uint32_t formId = 0;
    const void* record = nullptr;
    // Null with no exception set is how tp_iternext reports the end, so StopIteration need not be
    // raised. The cursor has already moved on when EntryPart runs, so an entry whose object cannot
    // be made is skipped by a further call.
    if (!map.m_ops->m_next(iterator.m_cursor, formId, record))
        return nullptr;
    return EntryPart(map, iterator.m_part, formId, record);
}

} // namespace

PyObject* NewRecordMap(PyObject* aOwner, const void* aMap, const MapOps& aOps)
{
    MapObject* map = PyObject_New(MapObject, s_mapType);
    if (!map)
        return nullptr;
    Py_INCREF(aOwner);
    map->m_owner = aOwner;
    map->m_map = aMap;
    map->m_ops = &aOps;
    return reinterpret_cast<PyObject*>(map);
}

bool BindMaps(PyObject* aModule)
{
    // There is no slot for item assignment, so Python itself refuses to set or delete an entry
    // with TypeError.
    PyType_Slot mapSlots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(DeallocMap)},
        {Py_mp_length, reinterpret_cast<void*>(MapLength)},
        {Py_mp_subscript, reinterpret_cast<void*>(MapSubscript)},
        {Py_sq_contains, reinterpret_cast<void*>(MapContains)},
        {Py_tp_iter, reinterpret_cast<void*>(MapIterate)},
        {Py_tp_methods, s_mapMethods},
        {Py_tp_repr, reinterpret_cast<void*>(MapRepr)},
        {Py_tp_doc, const_cast<char*>("A read-only mapping from form id to record.")},
        {0, nullptr},
    };
    PyType_Slot viewSlots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(DeallocMapView)},
        {Py_sq_length, reinterpret_cast<void*>(MapViewLength)},
        {Py_sq_contains, reinterpret_cast<void*>(MapViewContains)},
        {Py_tp_iter, reinterpret_cast<void*>(MapViewIterate)},
        {Py_tp_repr, reinterpret_cast<void*>(MapViewRepr)},
        {Py_tp_doc, const_cast<char*>("The keys, values or items of a RecordMap.")},
        {0, nullptr},
    };
    // Returning itself from tp_iter lets an iterator be used in a for loop, which continues from
    // where the cursor stands.
    PyType_Slot iteratorSlots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(DeallocIterator)},
        {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
        {Py_tp_iternext, reinterpret_cast<void*>(IteratorNext)},
        {0, nullptr},
    };
    s_mapType = MakeReadOnlyType("kestrel.RecordMap", sizeof(MapObject), mapSlots);
    s_mapViewType = MakeReadOnlyType("kestrel.RecordMapView", sizeof(MapViewObject), viewSlots);
    s_iteratorType = MakeReadOnlyType("kestrel.RecordMapIterator", sizeof(IteratorObject), iteratorSlots);
    // The types are checked for null before any is added to the module, and the first failure ends
    // the chain with the remaining types not added.
    return s_mapType && s_mapViewType && s_iteratorType && AddType(aModule, s_mapType, "Mapping") &&
           AddType(aModule, s_mapViewType, nullptr) && AddType(aModule, s_iteratorType, nullptr);
}
} // namespace KestrelPython
