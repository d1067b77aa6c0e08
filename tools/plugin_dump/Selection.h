#pragma once

// What the JSON document and the report share: which records a dump shows (a
// record is selected when its type is one of m_types and its form id one of
// m_formIds, an empty list selecting everything), the text forms of form ids and
// type codes, record lists sorted by form id, and views of stored values. Plain
// values; any thread.

#include <es_loader/Chunks.h>
#include <es_loader/Record.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Containers.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PluginDump
{
// The record types with a map of their own, in the order the dump lists them.
std::vector<uint32_t> DecodedTypes();

struct Selection
{
    bool IncludesType(uint32_t aType) const noexcept;
    bool IncludesFormId(uint32_t aFormId) const noexcept;
    bool Includes(uint32_t aType, uint32_t aFormId) const noexcept
    {
        return IncludesType(aType) && IncludesFormId(aFormId);
    }

    std::vector<uint32_t> m_types;
    std::vector<uint32_t> m_formIds;
};

// "0x13480" or "0X13480" (hexadecimal) or "78976" (decimal), the whole text, in 32
// bits; nothing for anything else.
std::optional<uint32_t> ParseFormId(std::string_view aText) noexcept;
// A four-character type code as the file stores it ("NPC_"); nothing for other lengths.
std::optional<uint32_t> ParseTypeCode(std::string_view aText) noexcept;
// The four bytes of a type code, in file order.
std::string TypeCodeText(uint32_t aType);

// The four stored bytes of a game setting's value seen both ways, whatever its type.
int32_t SettingInt(const Chunks::TypedValue& aValue) noexcept;
float SettingFloat(const Chunks::TypedValue& aValue) noexcept;

// The types of aSelection that aCollection neither decodes nor holds a record of.
std::vector<uint32_t> FindUnknownTypes(const Selection& aSelection, const RecordCollection& aCollection);
// Every type code in the record index, sorted by text.
std::vector<uint32_t> IndexedTypes(const RecordCollection& aCollection);

template <class T> struct Entry
{
    uint32_t m_formId;
    const T* m_record;
};

// The entries of aMap for which aKeep(formId, record) holds, sorted by form id.
template <class Map, class Keep, class T = typename Map::mapped_type>
std::vector<Entry<T>> SortedEntries(const Map& aMap, Keep aKeep)
{
    std::vector<Entry<T>> entries;
    entries.reserve(aMap.size());
    for (auto it = aMap.begin(); it != aMap.end(); ++it)
    {
        if (aKeep(it->first, it->second))
            entries.push_back({it->first, &it->second});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry<T>& aLeft, const Entry<T>& aRight) { return aLeft.m_formId < aRight.m_formId; });
    return entries;
}

// The selected entries of a decoded type's map.
template <class Map, class T = typename Map::mapped_type>
std::vector<Entry<T>> SelectedEntries(const Map& aMap, const Selection& aSelection)
{
    if (!aSelection.IncludesType(T::kType))
        return {};
    return SortedEntries(aMap, [&](uint32_t aFormId, const T&) { return aSelection.IncludesFormId(aFormId); });
}

// How many entries SelectedEntries would give, without sorting them.
template <class Map> size_t CountSelected(const Map& aMap, const Selection& aSelection)
{
    using T = typename Map::mapped_type;
    if (!aSelection.IncludesType(T::kType))
        return 0;
    return size_t(std::count_if(aMap.begin(), aMap.end(),
                                [&](const auto& aEntry) { return aSelection.IncludesFormId(aEntry.first); }));
}
} // namespace PluginDump
