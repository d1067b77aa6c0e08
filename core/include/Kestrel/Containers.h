#pragma once

// Allocator-aware containers. Each captures the current allocator when it is
// constructed and keeps it for life; a copy-constructed container shares the
// source's allocator.

#include <Kestrel/StlAllocator.h>

#include <string>
#include <tsl/hopscotch_map.h>
#include <utility>
#include <vector>

namespace Kestrel
{
using String = std::basic_string<char, std::char_traits<char>, StlAllocator<char>>;

template <class T> using Vector = std::vector<T, StlAllocator<T>>;

template <class K, class V>
using Map = tsl::hopscotch_map<K, V, std::hash<K>, std::equal_to<K>, StlAllocator<std::pair<K, V>>>;
} // namespace Kestrel

// Lets Kestrel::String be a key of a Map.
template <> struct std::hash<Kestrel::String>
{
    size_t operator()(const Kestrel::String& aText) const noexcept
    {
        return std::hash<std::string_view>{}(std::string_view(aText.data(), aText.size()));
    }
};
