#pragma once

// What a record shows beyond its header, read again from its file when asked (the
// loader's RecordReader): its file, editor id and chunks, and the versions an override
// replaced. A file changed since the load raises OSError (errno ESTALE, the file named);
// a record whose bytes are broken gives an error line on the logger "kestrel" and an
// empty result. With the interpreter lock held.

#include "Views.h"

#include <es_loader/RecordIndex.h>
#include <es_loader/RecordReader.h>
#include <es_loader/RecordSources.h>

#include <filesystem>

#include <Python.h>

namespace KestrelPython
{
// The name of the entry the record's file was read for (str), None for a record no
// file gave.
PyObject* RecordFile(const IndexedRecord& aRecord, const Origin& aOrigin);
// Its editor id (str) or None.
PyObject* RecordEditorId(const IndexedRecord& aRecord, const Origin& aOrigin);
// records[id].chunks(): a list of (type, bytes).
PyObject* RecordChunks(PyObject* aSelf, PyObject* aUnused);
// records[id].versions(): one dict per definition in the order read ({"file", "offset",
// "chunks"}); ValueError unless the load kept versions.
PyObject* RecordVersions(PyObject* aSelf, PyObject* aUnused);
// records[id].placement: a kestrel.Placement, or None.
PyObject* RecordPlacement(const IndexedRecord& aRecord, const Origin& aOrigin);

// loaded.editor_ids: a kestrel.EditorIds over aOwner's editor ids, found on first use.
PyObject* EditorIds(PyObject* aOwner);
// loaded.references_in(cell_id): the placed records standing in the cell, ascending, as a
// tuple; found for every cell on first use.
PyObject* ReferencesIn(PyObject* aOwner, uint32_t aCell);

// Sets OSError for a file of the load that cannot be read again: ESTALE when it changed
// since the load, else EIO, naming the entry aName and the file aPath.
void SetFileReadError(const Kestrel::String& aName, const std::filesystem::path& aPath, ReadResult aResult);

// Makes the types kestrel.Placement and kestrel.EditorIds. False with a Python error set.
bool BindOnDemand(PyObject* aModule);
} // namespace KestrelPython
