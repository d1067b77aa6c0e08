#pragma once

// A new reference that a call of Python's C API returns, owned by a pybind11 object.
// With the interpreter lock held.

#include <pybind11/pybind11.h>

#include <Python.h>

namespace KestrelPython
{
// Owns aObject; a null one (the call failed and set a Python error) throws
// pybind11::error_already_set, which pybind11 turns back into that error.
inline pybind11::object Steal(PyObject* aObject)
{
    if (!aObject)
        throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(aObject);
}
} // namespace KestrelPython
