#pragma once

// Allocator-aware containers. Each captures the current allocator when it is
// constructed and keeps it for life; a copy-constructed container shares the
// source's allocator. Map mixes integer keys before taking a bucket from them.

#include <Kestrel/StlAllocator.h>

#include <cstdint>
#include <string>
#include <tsl/hopscotch_map.h>
#include <type_traits>
#include <utility>
#include <vector>

namespace Kestrel
{
// The map's hash: the standard one, except for integer keys (below).
template <class K> struct Hash : std::hash<K>
{
};

// The map takes a key's bucket from the low bits of its hash, and libstdc++ hashes
// an integer to itself: form ids that differ only in their top byte (the same object
// index in two masters) would share a bucket until the table had 2^24 of them, and
// the map would fall back to its slow overflow list. Every byte of the key is mixed
// into every bit of the hash instead (the SplitMix64 finaliser).
template <class K>
requires std::is_integral_v<K>
struct Hash<K>
{
    size_t operator()(K aKey) const noexcept
    {
        uint64_t mixed = uint64_t(aKey);
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
        return size_t(mixed ^ (mixed >> 31));
    }
};

using String = std::basic_string<char, std::char_traits<char>, StlAllocator<char>>;

template <class T> using Vector = std::vector<T, StlAllocator<T>>;

template <class K, class V> using Map =
    tsl::hopscotch_map<K, V, Hash<K>, std::equal_to<K>, StlAllocator<std::pair<K, V>>>;
} // namespace Kestrel

// Lets Kestrel::String be a key of a Map.
template <> struct std::hash<Kestrel::String>
{
    size_t operator()(const Kestrel::String& aText) const noexcept
    {
        return std::hash<std::string_view>{}(std::string_view(aText.data(), aText.size()));
    }
};
