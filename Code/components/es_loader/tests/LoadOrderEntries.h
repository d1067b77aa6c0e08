#pragma once

// The loader's tests: a load order's entries as plain values, to compare whole lists.

#include <es_loader/ESLoader.h>

#include <ostream>
#include <string>
#include <vector>

struct LoadOrderEntry
{
    std::string name;
    bool isLight;
    // The light index when isLight.
    unsigned id;

    bool operator==(const LoadOrderEntry&) const = default;
    friend std::ostream& operator<<(std::ostream& aStream, const LoadOrderEntry& aEntry)
    {
        return aStream << aEntry.name << (aEntry.isLight ? " light " : " standard ") << aEntry.id;
    }
};

inline std::vector<LoadOrderEntry> LoadOrderEntries(const ESLoader& aLoader)
{
    std::vector<LoadOrderEntry> entries;
    for (const PluginData& plugin : aLoader.GetLoadOrder())
        entries.push_back({std::string(plugin.m_filename), plugin.m_isLight, plugin.GetIndex()});
    return entries;
}
