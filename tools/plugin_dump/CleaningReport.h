#pragma once

// What plugin_dump --cleaning prints (docs/cleaning-format.md): one line per load-order
// entry, in the shape the load-order tools publish (name, CRC-32, ITM, UDR, NAV), or one
// JSON document with each file's ITM form ids as well. Pure functions of the scan's
// result; one thread.

#include <es_loader/Cleaning.h>

#include <Kestrel/Containers.h>

#include <ostream>

namespace PluginDump
{
// "Blank.esm  CRC 0A1B2C3D  ITM 4  UDR 0  NAV 0", the names as text (NameText.h) padded
// to one width; "CRC --------" for a file with none.
void WriteCleaningLines(std::ostream& aOut, const Kestrel::Vector<FileCleaning>& aFiles);
// {"files": [{"crc32": "0A1B2C3D" or null, "file", "itm", "itmFormIds", "nav", "udr"}, ...]}
// on one line, then "\n".
void WriteCleaningDocument(std::ostream& aOut, const Kestrel::Vector<FileCleaning>& aFiles);
} // namespace PluginDump
