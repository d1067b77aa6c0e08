#pragma once

// Writes a data directory: the plugin files of a load order, each built in load
// order by the caller, then "loadorder.txt". Shared by the check set and the
// full-size master set.

#include "PluginBuilder.h"
#include "SampleData.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>

namespace SampleData
{
// Fills the body of the file at aIndex of the load order.
using BuildFile = std::function<void(size_t aIndex, PluginBuilder& aBuilder)>;

// Creates aDirectory when missing and writes every file of aFiles, then aLoadOrderText
// as "loadorder.txt". The summary counts files, bytes and records; its navigation mesh
// counts are the caller's. Empty, after an error line, when anything cannot be written.
std::optional<Summary> WriteDataDirectory(const std::filesystem::path& aDirectory, std::span<const FileSpec> aFiles,
                                          std::string_view aLoadOrderText, const BuildFile& aBuild);
// Fills the navigation mesh counts of aSummary from aMeshWorlds (each mesh written,
// with the world its data names): all of them, and those in aMainWorld.
void CountNavMeshes(Summary& aSummary, const std::map<uint32_t, uint32_t>& aMeshWorlds, uint32_t aMainWorld);
} // namespace SampleData
