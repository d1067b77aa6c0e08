#pragma once

// Who changes what, as plain Python values, from the OverrideLog a load kept: the
// document plugin_dump --overrides writes (docs/overrides-format.md: the same keys and
// values, a winner as its record's to_dict()) and the definitions of one form id in
// the order read. With the interpreter lock held.

#include "Load.h"

#include <pybind11/pybind11.h>

#include <cstdint>

namespace KestrelPython
{
// aResult must hold an OverrideLog.
pybind11::dict OverridesDocument(const LoadResult& aResult);
// One dict per definition of aFormId, in the order read, as in the document's "files"
// lists; empty when no file defines it.
pybind11::list History(const LoadResult& aResult, uint32_t aFormId);
} // namespace KestrelPython
