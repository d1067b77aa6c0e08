#pragma once

// The summary of a load, for a person, and the head of the readable report: the data
// directory, the load order with each file's index, form-id prefix and kind, the record
// counts by type, and the loader's messages by kind, each with its first line. Names
// and messages are text (NameText.h). Reads the collection only; one thread.

#include <plugin_dump/LoadLog.h>

#include <es_loader/PluginData.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Containers.h>

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>

namespace PluginDump
{
// Kinds of messages listed, the most lines first; the others are counted.
inline constexpr size_t kLogKindsShown = 20;

void WriteSummary(std::ostream& aOut, const std::filesystem::path& aDirectory,
                  const Kestrel::Vector<PluginData>& aLoadOrder, const RecordCollection& aCollection,
                  const LogTally& aLog);

// "master", "plugin" or "light": the entry's kind as the load took it.
const char* KindText(const PluginData& aPlugin) noexcept;
} // namespace PluginDump
