#pragma once

// The readable report of a load, for a person: the summary (Summary.h), then every
// selected record with its decoded fields. Form ids are written as the game's tools
// show them (0x00013480); record bytes outside printable ASCII as \xNN. Reads the
// collection only; one thread.

#include <plugin_dump/LoadLog.h>
#include <plugin_dump/Selection.h>

#include <es_loader/ESLoader.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Containers.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace PluginDump
{
// Of a line inside a section.
inline constexpr const char* kIndent = "  ";

void WriteReport(std::ostream& aOut, const std::filesystem::path& aDirectory,
                 const Kestrel::Vector<PluginData>& aLoadOrder, const RecordCollection& aCollection,
                 const LogTally& aLog, const Selection& aSelection);

// A load-order entry's index: "4", or "light 0" for a light file.
std::string IndexText(const PluginData& aPlugin);
// As the game's tools show a form id: 0x00013480.
std::string FormIdText(uint32_t aFormId);
// aBytes with '"' and '\' escaped by a backslash and bytes outside 0x20-0x7E as \xNN.
std::string EscapeBytes(std::string_view aBytes);
// EscapeBytes in double quotes.
std::string QuoteBytes(std::string_view aBytes);

// A record's header line, headed by aType rather than its own (a default world that
// LinkNavMeshes created, its header all zero, still reads as a WRLD).
void WriteHeader(std::ostream& aOut, uint32_t aType, uint32_t aFormId, const Record& aRecord);
// A decoded record's fields, one line each (lists one line per element), indented.
void WriteFields(std::ostream& aOut, const REFR& aRecord);
void WriteFields(std::ostream& aOut, const CLMT& aRecord);
void WriteFields(std::ostream& aOut, const NPC& aRecord);
void WriteFields(std::ostream& aOut, const CONT& aRecord);
void WriteFields(std::ostream& aOut, const GMST& aRecord);
void WriteFields(std::ostream& aOut, const WRLD& aRecord);
void WriteFields(std::ostream& aOut, const NAVM& aRecord);
} // namespace PluginDump
