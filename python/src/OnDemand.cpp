#include "OnDemand.h"

#include "Load.h"
#include "NewReference.h"

#include <es_loader/RecordReader.h>

#include <Kestrel/Containers.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace py = pybind11;

namespace KestrelPython
{
namespace
{
const ViewObject& AsView(PyObject* aSelf)
{
    return *reinterpret_cast<const ViewObject*>(aSelf);
}

PyObject* Latin1(std::string_view aText)
{
    return PyUnicode_DecodeLatin1(aText.data(), Py_ssize_t(aText.size()), nullptr);
}

// The four letters of a chunk's type, made once for each type met.
PyObject* ChunkType(uint32_t aType)
{
    static Kestrel::Map<uint32_t, PyObject*> s_types;
    const auto found = s_types.find(aType);
    if (found != s_types.end())
    {
        Py_INCREF(found->second);
        return found->second;
    }
    PyObject* text = Latin1(std::string_view(reinterpret_cast<const char*>(&aType), sizeof(aType)));
    if (!text)
        return nullptr;
    PyUnicode_InternInPlace(&text);
    s_types.emplace(aType, text);
    Py_INCREF(text);
    return text;
}

// Raises for a file that cannot be read again; true when aResult is such a failure.
bool RaiseForFile(const LoadResult& aLoad, ReadResult aResult, uint32_t aDefinition)
{
    if (aResult != ReadResult::kFileChanged && aResult != ReadResult::kFileUnreadable)
        return false;
    const SourceFile& file = aLoad.m_collection->GetSources().GetFileOf(aDefinition);
    const std::string name(file.m_entry.m_filename.data(), file.m_entry.m_filename.size());
    const bool changed = aResult == ReadResult::kFileChanged;
    const std::string message = changed
                                    ? name + " has changed since it was loaded: load the data again to read its records"
                                    : name + " cannot be read again";
    SetOSError(changed ? ESTALE : EIO, message, file.m_path);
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
    const ReadResult result = aLoad.m_reader->ReadDefinition(aDefinition, aLoad.m_contents);
    if (RaiseForFile(aLoad, result, aDefinition))
        return nullptr;
    return &aLoad.m_contents;
}
} // namespace

PyObject* RecordFile(const IndexedRecord& aRecord, const Origin& aOrigin)
{
    if (!aOrigin.m_owner)
        Py_RETURN_NONE;
    const RecordSources& sources = LoadOf(aOrigin.m_owner).m_collection->GetSources();
    if (aRecord.m_definition >= sources.GetDefinitionCount())
        Py_RETURN_NONE;
    const Kestrel::String& name = sources.GetFileOf(aRecord.m_definition).m_entry.m_filename;
    return Latin1(std::string_view(name.data(), name.size()));
}

PyObject* RecordEditorId(const IndexedRecord& aRecord, const Origin& aOrigin)
{
    const RecordContents* contents = ReadRecord(LoadOf(aOrigin.m_owner), aRecord.m_definition);
    if (!contents)
        return nullptr;
    const RecordChunk* chunk = contents->Find(ChunkId::EDID);
    if (!chunk)
        Py_RETURN_NONE;
    return Latin1(EditorIdText(contents->GetData(*chunk)));
}

PyObject* RecordChunks(PyObject* aSelf, PyObject*)
{
    const ViewObject& view = AsView(aSelf);
    const auto& record = *static_cast<const IndexedRecord*>(view.m_value);
    const RecordContents* contents = ReadRecord(LoadOf(view.m_owner), record.m_definition);
    return contents ? ChunkList(*contents) : nullptr;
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
            version["file"] = Steal(Latin1(std::string_view(name.data(), name.size())));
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
