#pragma once

// The readable report of a load, for a person: the load order with indices and
// form-id prefixes, the record counts, then every selected record with its decoded
// fields. Form ids are written as the game's tools show them (0x00013480); record
// bytes outside printable ASCII as \xNN. Reads the collection only; one thread.

#include <plugin_dump/Selection.h>

#include <es_loader/ESLoader.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Containers.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace PluginDump
{
void WriteReport(std::ostream& aOut, const std::filesystem::path& aDirectory,
                 const Kestrel::Vector<PluginData>& aLoadOrder, const RecordCollection& aCollection,
                 const Selection& aSelection);

// aBytes with '"' and '\' escaped by a backslash and bytes outside 0x20-0x7E as \xNN.
std::string EscapeBytes(std::string_view aBytes);
// EscapeBytes in double quotes.
std::string QuoteBytes(std::string_view aBytes);
} // namespace PluginDump
