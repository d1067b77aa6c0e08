/*
 * Answers the questions about a record that need its plugin file again after the load has
 * finished. A read of one record finds its LoadResult through the owner object, goes through that
 * load's reader, lets RaiseForFile turn a changed or unreadable file into OSError, and copies the
 * result into new Python objects. The load also holds shared state: one RecordContents buffer that
 * each read of chunks overwrites, and the placement reader and editor id index, each built on
 * first use. BindOnDemand must run before a Placement or EditorIds object is made, since it fills
 * the two static type pointers.
 */
#include "OnDemand.h"

#include "Load.h"
#include "NewReference.h"

#include <es_loader/EditorIds.h>
#include <es_loader/Placement.h>
#include <es_loader/RecordReader.h>

#include <fmt/format.h>

#include <Kestrel/Containers.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace py = pybind11;

namespace KestrelPython
{
// Only kFileChanged selects ESTALE; every other result becomes EIO, even one that is no file
// failure, so callers filter first, as RaiseForFile does.
void SetFileReadError(const Kestrel::String& aName, const std::filesystem::path& aPath, ReadResult aResult)
{
    const std::string name(aName.data(), aName.size());
    const bool changed = aResult == ReadResult::kFileChanged;
    const std::string message = changed
                                    ? name + " has changed since it was loaded: load the data again to read its records"
                                    : name + " cannot be read again";
    SetOSError(changed ? ESTALE : EIO, message, aPath);
}

namespace
{
const ViewObject& AsView(PyObject* aSelf)
{
    return *reinterpret_cast<const ViewObject*>(aSelf);
}

// Maps each byte to the code point of the same number, so no byte sequence fails to decode and
// KeyText can get the same bytes back: 0xE9 becomes U+00E9.
PyObject* Latin1(std::string_view aText)
{
    return PyUnicode_DecodeLatin1(aText.data(), Py_ssize_t(aText.size()), nullptr);
}

// The four letters of a chunk's type, made once for each type met.
PyObject* ChunkType(uint32_t aType)
{
    // The map owns one reference to each string and is never emptied, so the strings live as long
    // as the process. The interpreter lock that callers hold guards it.
    static Kestrel::Map<uint32_t, PyObject*> s_types;
    const auto found = s_types.find(aType);
    if (found != s_types.end())
    {
        Py_INCREF(found->second);
        return found->second;
    }
    // Takes the four bytes in memory order: on a little-endian machine 0x44494445 lies as 45 44 49
    // 44 and reads EDID.
    PyObject* text = Latin1(std::string_view(reinterpret_cast<const char*>(&aType), sizeof(aType)));
    if (!text)
        return nullptr;
    // Interning may swap text for an equal string that already exists, so it comes before the
    // pointer goes into the map.
    PyUnicode_InternInPlace(&text);
    s_types.emplace(aType, text);
    Py_INCREF(text);
    return text;
}

// Raises for a file that cannot be read again; true when aResult is such a failure.
bool RaiseForFile(const LoadResult& aLoad, ReadResult aResult, uint32_t aDefinition)
{
    // Other results, such as that of a record whose bytes are broken, raise nothing here: the
    // caller goes on and returns None or an empty list.
    if (aResult != ReadResult::kFileChanged && aResult != ReadResult::kFileUnreadable)
        return false;
    const SourceFile& file = aLoad.m_collection->GetSources().GetFileOf(aDefinition);
    SetFileReadError(file.m_entry.m_filename, file.m_path, aResult);
    return true;
}

// The chunks of aContents as a list of (type, bytes).
PyObject* ChunkList(const RecordContents& aContents)
{
    const std::span<const RecordChunk> chunks = aContents.GetChunks();
    PyObject* list = PyList_New(Py_ssize_t(chunks.size()));
    if (!list)
        return nullptr;
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        const std::span<const uint8_t> data = aContents.GetData(chunks[i]);
        PyObject* type = ChunkType(chunks[i].m_type);
        // A failure at any step leaves the later pointers null, so the one test of pair covers all
        // three allocations and Py_XDECREF accepts whichever is missing. PyBytes_FromStringAndSize
        // copies, which lets the next read reuse aContents.
        PyObject* bytes =
            type ? PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()), Py_ssize_t(data.size()))
                 : nullptr;
        PyObject* pair = bytes ? PyTuple_New(2) : nullptr;
        if (!pair)
        {
            Py_XDECREF(type);
            Py_XDECREF(bytes);
            Py_DECREF(list);
            return nullptr;
        }
        // The SET_ITEM macros take over the references, so type, bytes and pair are not released
        // after this.
        PyTuple_SET_ITEM(pair, 0, type);
        PyTuple_SET_ITEM(pair, 1, bytes);
        PyList_SET_ITEM(list, Py_ssize_t(i), pair);
    }
    return list;
}

// Reads the definition of aRecord into the load's reused contents; null with a Python
// error set when its file cannot be read again.
const RecordContents* ReadRecord(LoadResult& aLoad, uint32_t aDefinition)
{
    // Overwrites what the read before left, so the caller must turn the contents into Python
    // objects before it reads the next definition.
    const ReadResult result = aLoad.m_reader->ReadDefinition(aDefinition, aLoad.m_contents);
    if (RaiseForFile(aLoad, result, aDefinition))
        return nullptr;
    return &aLoad.m_contents;
}
} // namespace

PyObject* RecordFile(const IndexedRecord& aRecord, const Origin& aOrigin)
{
    // An Origin without an owner has no load to ask, as when Overrides.cpp turns a version's
    // header into a dict; that code then sets the file name itself.
    if (!aOrigin.m_owner)
        Py_RETURN_NONE;
    const RecordSources& sources = LoadOf(aOrigin.m_owner).m_collection->GetSources();
    // Definitions are numbered from 0, so an m_definition equal to the count already names none.
    if (aRecord.m_definition >= sources.GetDefinitionCount())
        Py_RETURN_NONE;
    const Kestrel::String& name = sources.GetFileOf(aRecord.m_definition).m_entry.m_filename;
    return FileNameToPython(std::string_view(name.data(), name.size()));
}

PyObject* RecordEditorId(const IndexedRecord& aRecord, const Origin& aOrigin)
{
    LoadResult& load = LoadOf(aOrigin.m_owner);
    ReadResult result = ReadResult::kRead;
    const std::optional<Kestrel::String> editorId = load.m_reader->ReadEditorId(aOrigin.m_formId, &result);
    // Tested before editorId, because an empty editorId alone cannot tell a record without an
    // editor id from a file that could not be read.
    if (RaiseForFile(load, result, aRecord.m_definition))
        return nullptr;
    if (!editorId)
        Py_RETURN_NONE;
    return Latin1(std::string_view(editorId->data(), editorId->size()));
}

PyObject* RecordChunks(PyObject* aSelf, PyObject*)
{
    const ViewObject& view = AsView(aSelf);
    const auto& record = *static_cast<const IndexedRecord*>(view.m_value);
    LoadResult& load = LoadOf(view.m_owner);
    // By its form id: the index knows its size, and it is read in one go.
    const ReadResult result = load.m_reader->Read(view.m_formId, load.m_contents);
    if (RaiseForFile(load, result, record.m_definition))
        return nullptr;
    return ChunkList(load.m_contents);
}

PyObject* RecordVersions(PyObject* aSelf, PyObject*)
{
    const ViewObject& view = AsView(aSelf);
    LoadResult& load = LoadOf(view.m_owner);
    const RecordSources& sources = load.m_collection->GetSources();
    if (!sources.KeepsVersions())
    {
        PyErr_SetString(PyExc_ValueError,
                        "this load did not keep the versions overrides replaced: load it with kestrel.load(..., "
                        "overrides=True)");
        return nullptr;
    }
    // Steal and the pybind11 containers report failure by throwing, but Python calls this function
    // through a C pointer that no exception may cross. The catch makes the error Python's current
    // one again and returns null.
    try
    {
        py::list versions;
        for (const uint32_t definition : sources.GetVersions(view.m_formId))
        {
            const RecordContents* contents = ReadRecord(load, definition);
            if (!contents)
                return nullptr;
            const Kestrel::String& name = sources.GetFileOf(definition).m_entry.m_filename;
            py::dict version;
            version["file"] = Steal(FileNameToPython(std::string_view(name.data(), name.size())));
            version["offset"] = sources.GetDefinition(definition).GetOffset();
            version["chunks"] = Steal(ChunkList(*contents));
            versions.append(version);
        }
        return versions.release().ptr();
    }
    catch (py::error_already_set& error)
    {
        error.restore();
        return nullptr;
    }
}
} // namespace KestrelPython

namespace KestrelPython
{
namespace
{
PyTypeObject* s_placementType = nullptr;
PyTypeObject* s_editorIdsType = nullptr;

// Holds its own copy of the values and no reference to the load, unlike EditorIdsObject.
// DeallocPlain runs no destructor, so m_placement must stay a type that needs none.
struct PlacementObject
{
    PyObject ob_base;
    Placement m_placement;
};

// Borrows the index that the load owns; m_owner is a counted reference that keeps the load, and so
// m_index, alive while Python still has this object.
struct EditorIdsObject
{
    PyObject ob_base;
    PyObject* m_owner;
    const EditorIdIndex* m_index;
};

const Placement& PlacementOf(PyObject* aSelf)
{
    return reinterpret_cast<const PlacementObject*>(aSelf)->m_placement;
}

PyObject* Triple(const std::array<float, 3>& aValues)
{
    return Py_BuildValue("(ddd)", double(aValues[0]), double(aValues[1]), double(aValues[2]));
}

PyObject* PlacementPosition(PyObject* aSelf, void*)
{
    return Triple(PlacementOf(aSelf).m_position);
}

PyObject* PlacementRotation(PyObject* aSelf, void*)
{
    return Triple(PlacementOf(aSelf).m_rotation);
}

PyObject* PlacementCell(PyObject* aSelf, void*)
{
    return PyLong_FromUnsignedLong(PlacementOf(aSelf).m_parentCell);
}

PyObject* PlacementWorld(PyObject* aSelf, void*)
{
    const std::optional<uint32_t>& world = PlacementOf(aSelf).m_world;
    if (!world)
        Py_RETURN_NONE;
    return PyLong_FromUnsignedLong(*world);
}

PyObject* PlacementRepr(PyObject* aSelf)
{
    const Placement& placement = PlacementOf(aSelf);
    const std::string text =
        fmt::format("<kestrel.Placement at ({}, {}, {}) in cell 0x{:08X}{}>", placement.m_position[0],
                    placement.m_position[1], placement.m_position[2], placement.m_parentCell,
                    placement.m_world ? fmt::format(" of world 0x{:08X}", *placement.m_world) : std::string());
    return PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size()));
}

PyObject* PlacementCompare(PyObject* aLeft, PyObject* aRight, int aOperation)
{
    // Ordering and a foreign type give NotImplemented. Unless the other operand has an answer,
    // Python then makes == False and lets < raise TypeError.
    if ((aOperation != Py_EQ && aOperation != Py_NE) || Py_TYPE(aLeft) != Py_TYPE(aRight))
        Py_RETURN_NOTIMPLEMENTED;
    const bool same = PlacementOf(aLeft) == PlacementOf(aRight);
    // Equal values under == compare true with true, unequal values under != compare false with
    // false: both give True, the other two pairings False.
    return PyBool_FromLong(same == (aOperation == Py_EQ) ? 1 : 0);
}

// An instance of a heap type holds a reference to its type. The type is read before tp_free, since
// the object's memory is gone afterwards, and released last.
void DeallocPlain(PyObject* aSelf)
{
    PyTypeObject* type = Py_TYPE(aSelf);
    type->tp_free(aSelf);
    Py_DECREF(type);
}

const EditorIdsObject& AsEditorIds(PyObject* aSelf)
{
    return *reinterpret_cast<const EditorIdsObject*>(aSelf);
}

void DeallocEditorIds(PyObject* aSelf)
{
    PyTypeObject* type = Py_TYPE(aSelf);
    // Comes while aSelf can still be read. It may free the load and its index, which nothing below
    // touches.
    Py_DECREF(AsEditorIds(aSelf).m_owner);
    type->tp_free(aSelf);
    Py_DECREF(type);
}

// The bytes of a str key, one per character (as the text of records); false for a key
// that is no str or holds a character above U+00FF: no editor id is that.
bool KeyText(PyObject* aKey, std::string& aText)
{
    if (!PyUnicode_Check(aKey))
        return false;
    PyObject* bytes = PyUnicode_AsLatin1String(aKey);
    if (!bytes)
    {
        // A character such as U+0141 makes the encoding raise UnicodeEncodeError. It is cleared
        // because the caller reports a plain miss, and a normal result must not leave an error
        // pending.
        PyErr_Clear();
        return false;
    }
    aText.assign(PyBytes_AS_STRING(bytes), size_t(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return true;
}

// The one lookup behind [], in and get(), so all three treat a key that is no str as absent rather
// than raise TypeError.
std::optional<uint32_t> FindEditorId(PyObject* aSelf, PyObject* aKey)
{
    std::string text;
    if (!KeyText(aKey, text))
        return std::nullopt;
    return AsEditorIds(aSelf).m_index->Find(text);
}

Py_ssize_t EditorIdsLength(PyObject* aSelf)
{
    return Py_ssize_t(AsEditorIds(aSelf).m_index->GetSize());
}

PyObject* EditorIdsSubscript(PyObject* aSelf, PyObject* aKey)
{
    if (const std::optional<uint32_t> formId = FindEditorId(aSelf, aKey))
        return PyLong_FromUnsignedLong(*formId);
    return RaiseKeyError(aKey);
}

int EditorIdsContains(PyObject* aSelf, PyObject* aKey)
{
    return FindEditorId(aSelf, aKey) ? 1 : 0;
}

// A list of every editor id (aPart 0), form id (1) or (editor id, form id) pair (2).
PyObject* EditorIdsList(PyObject* aSelf, int aPart)
{
    const EditorIdIndex& index = *AsEditorIds(aSelf).m_index;
    // A failed allocation skips the loop through its test of list, and null is returned with the
    // error set.
    PyObject* list = PyList_New(Py_ssize_t(index.GetSize()));
    for (size_t i = 0; list && i < index.GetSize(); ++i)
    {
        PyObject* item = nullptr;
        if (aPart == 0)
            item = Latin1(index.GetEditorId(i));
        else if (aPart == 1)
            item = PyLong_FromUnsignedLong(index.GetFormId(i));
        else
        {
            PyObject* name = Latin1(index.GetEditorId(i));
            // N hands name's reference to the tuple, so it is not released here. k reads an
            // unsigned long from the variable arguments, hence the cast: a uint32_t is narrower
            // where long has 64 bits.
            item = name ? Py_BuildValue("(Nk)", name, static_cast<unsigned long>(index.GetFormId(i))) : nullptr;
        }
        if (!item)
        {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, Py_ssize_t(i), item);
    }
    return list;
}

PyObject* EditorIdsIterate(PyObject* aSelf)
{
    // Each loop over the mapping builds the whole list of ids first. The iterator holds its own
    // reference to that list, so ours can go at once.
    PyObject* list = EditorIdsList(aSelf, 0);
    if (!list)
        return nullptr;
    PyObject* iterator = PyObject_GetIter(list);
    Py_DECREF(list);
    return iterator;
}

PyObject* EditorIdsGet(PyObject* aSelf, PyObject* const* aArguments, Py_ssize_t aCount)
{
    if (!CheckGetArguments(aCount))
        return nullptr;
    if (const std::optional<uint32_t> formId = FindEditorId(aSelf, aArguments[0]))
        return PyLong_FromUnsignedLong(*formId);
    return GetDefault(aArguments, aCount);
}

PyObject* EditorIdsRepr(PyObject* aSelf)
{
    return PyUnicode_FromFormat("<kestrel.EditorIds of %zd>", EditorIdsLength(aSelf));
}

// Static because the descriptors that Python makes from a getter table keep pointers into it. A
// null setter makes the attribute read-only, and the row of nulls ends the table.
PyGetSetDef s_placementGetters[] = {
    {"position", PlacementPosition, nullptr, const_cast<char*>("(x, y, z), as stored."), nullptr},
    {"rotation", PlacementRotation, nullptr, const_cast<char*>("(x, y, z) in radians, as stored."), nullptr},
    {"parent_cell", PlacementCell, nullptr, const_cast<char*>("The load-order id of the cell it stands in."), nullptr},
    {"world", PlacementWorld, nullptr, const_cast<char*>("The load-order id of its world; None in an interior cell."),
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef s_editorIdsMethods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(EditorIdsGet)), METH_FASTCALL,
     "get(editor_id, default=None): the form id of the record with that editor id (ASCII case ignored)."},
    {"keys", [](PyObject* aSelf, PyObject*) { return EditorIdsList(aSelf, 0); }, METH_NOARGS,
     "Every editor id, as its record spells it."},
    {"values", [](PyObject* aSelf, PyObject*) { return EditorIdsList(aSelf, 1); }, METH_NOARGS,
     "The form ids, in the order of keys()."},
    {"items", [](PyObject* aSelf, PyObject*) { return EditorIdsList(aSelf, 2); }, METH_NOARGS,
     "(editor id, form id) pairs."},
    {nullptr, nullptr, 0, nullptr},
};

// Both placement and references_in come through here, so a load has at most one PlacementReader at
// a time, made when the first of them needs it.
PlacementReader& PlacementsOf(LoadResult& aLoad)
{
    if (!aLoad.m_placements)
        aLoad.m_placements = std::make_unique<PlacementReader>(*aLoad.m_reader);
    return *aLoad.m_placements;
}
} // namespace

PyObject* RecordPlacement(const IndexedRecord& aRecord, const Origin& aOrigin)
{
    // Decided by the type in the header, so asking a record of another type costs no read.
    if (!IsPlacedType(aRecord.m_type))
        Py_RETURN_NONE;
    LoadResult& load = LoadOf(aOrigin.m_owner);
    ReadResult result = ReadResult::kRead;
    const std::optional<Placement> placement = PlacementsOf(load).Read(aOrigin.m_formId, &result);
    if (RaiseForFile(load, result, aRecord.m_definition))
        return nullptr;
    if (!placement)
        Py_RETURN_NONE;
    PlacementObject* object = PyObject_New(PlacementObject, s_placementType);
    if (!object)
        return nullptr;
    // PyObject_New sets up only the object header; m_placement holds nothing usable until this
    // copy.
    object->m_placement = *placement;
    return reinterpret_cast<PyObject*>(object);
}

PyObject* EditorIds(PyObject* aOwner)
{
    LoadResult& load = LoadOf(aOwner);
    // The first call pays for the index over the load; later calls make only a small object that
    // points to the same index.
    if (!load.m_editorIds)
        load.m_editorIds = std::make_unique<EditorIdIndex>(*load.m_reader);
    EditorIdsObject* object = PyObject_New(EditorIdsObject, s_editorIdsType);
    if (!object)
        return nullptr;
    Py_INCREF(aOwner);
    object->m_owner = aOwner;
    object->m_index = load.m_editorIds.get();
    return reinterpret_cast<PyObject*>(object);
}

PyObject* ReferencesIn(PyObject* aOwner, uint32_t aCell)
{
    const std::span<const uint32_t> references = PlacementsOf(LoadOf(aOwner)).ReferencesIn(aCell);
    PyObject* tuple = PyTuple_New(Py_ssize_t(references.size()));
    for (size_t i = 0; tuple && i < references.size(); ++i)
    {
        PyObject* formId = PyLong_FromUnsignedLong(references[i]);
        if (!formId)
        {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, Py_ssize_t(i), formId);
    }
    return tuple;
}

bool BindOnDemand(PyObject* aModule)
{
    PyType_Slot placementSlots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(DeallocPlain)},
        {Py_tp_getset, s_placementGetters},
        {Py_tp_repr, reinterpret_cast<void*>(PlacementRepr)},
        {Py_tp_richcompare, reinterpret_cast<void*>(PlacementCompare)},
        {Py_tp_doc, const_cast<char*>("Where a placed object stands: position, rotation, parent_cell and world.")},
        {0, nullptr},
    };
    // The contains slot matters: without it, in would fall back to the iterator, build the full
    // list for each test and compare with Python's ==, which does not ignore case.
    PyType_Slot editorIdSlots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(DeallocEditorIds)},
        {Py_mp_length, reinterpret_cast<void*>(EditorIdsLength)},
        {Py_mp_subscript, reinterpret_cast<void*>(EditorIdsSubscript)},
        {Py_sq_contains, reinterpret_cast<void*>(EditorIdsContains)},
        {Py_tp_iter, reinterpret_cast<void*>(EditorIdsIterate)},
        {Py_tp_methods, s_editorIdsMethods},
        {Py_tp_repr, reinterpret_cast<void*>(EditorIdsRepr)},
        {Py_tp_doc, const_cast<char*>("A read-only mapping from editor id to form id, ASCII case ignored.")},
        {0, nullptr},
    };
    s_placementType = MakeReadOnlyType("kestrel.Placement", sizeof(PlacementObject), placementSlots);
    s_editorIdsType = MakeReadOnlyType("kestrel.EditorIds", sizeof(EditorIdsObject), editorIdSlots);
    return s_placementType && s_editorIdsType && AddType(aModule, s_placementType, nullptr) &&
           AddType(aModule, s_editorIdsType, "Mapping");
}
} // namespace KestrelPython
