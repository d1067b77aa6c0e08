#pragma once

// The view types of the loaded records: one per record class of the collection (and
// RecordHeader for every record's header, LoadOrderEntry for an entry of the load
// order), one per structure nested in them. Their fields are the keys of the JSON dump
// (docs/python.md lists them); nothing else here knows those keys. With the
// interpreter lock held.

#include <Python.h>

namespace KestrelPython
{
// Makes every view type and adds it to aModule. False with a Python error set on failure.
bool BindRecords(PyObject* aModule);
} // namespace KestrelPython
