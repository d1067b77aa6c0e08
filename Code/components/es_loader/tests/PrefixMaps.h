#pragma once

// The form id prefix maps that the tests of the record and chunk readers read with:
// where the file of the bytes sits in a load order, and where its masters sit.

#include <es_loader/FormId.h>

// A file at load-order index 2 with one master at index 0.
inline const FormIdPrefixMap kFileAtTwo{{0, 0x00000000}, {1, 0x02000000}};
// A file at load-order index 4 whose masters are the first two files of the load order.
inline const FormIdPrefixMap kPluginAtFour{{0, 0x00000000}, {1, 0x01000000}, {2, 0x04000000}};
