// The module kestrel: the loader for Python scripts (docs/python.md).

#include "Load.h"
#include "Maps.h"
#include "OnDemand.h"
#include "Records.h"

#include <pybind11/pybind11.h>

// Builds the module when Python imports it: read-only types are bound first, load last, and a bind
// function that returns false has already set the Python error rethrown here.
PYBIND11_MODULE(kestrel, aModule)
{
    aModule.doc() = "Kestrel's plugin loader: kestrel.load(data_dir) reads a load order into read-only maps of "
                    "records.";
    aModule.attr("__version__") = KESTREL_VERSION;
    if (!KestrelPython::BindRecords(aModule.ptr()) || !KestrelPython::BindMaps(aModule.ptr()) ||
        !KestrelPython::BindOnDemand(aModule.ptr()))
        throw pybind11::error_already_set();
    KestrelPython::BindLoad(aModule);
}
