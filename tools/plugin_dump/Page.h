#pragma once

// plugin_dump --html: one self-contained page of a load order (docs/cleaning-format.md):
// the files as a table (id "files", a row per entry) with their records, overrides, ITM,
// UDR, NAV and CRC-32; who overrides whom as a heat map (id "overrides-matrix", a cell
// per pair of files that successions join, leading to the list of their records); a
// filter box. Its markup, style and script are the files of html/, compiled in; nothing
// on the page is fetched from elsewhere. Only pairs with records are drawn, as a grid
// while at most kMaxGridFiles files stand on either side and row by row beyond; each
// list is one block of text, shown only when its cell is followed. One thread.

#include <es_loader/Cleaning.h>
#include <es_loader/PluginData.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Containers.h>

#include <cstddef>
#include <ostream>

namespace PluginDump
{
inline constexpr size_t kMaxGridFiles = 60;

// aFiles: the cleaning scan's result for aLoadOrder; aSuccessions its successions;
// aCollection names the records of the decoded types by their editor ids.
void WritePage(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder,
               const Kestrel::Vector<FileCleaning>& aFiles, const Kestrel::Vector<Succession>& aSuccessions,
               const RecordCollection& aCollection);
} // namespace PluginDump
