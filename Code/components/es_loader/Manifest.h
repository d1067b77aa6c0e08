#pragma once

// What a load order holds, as a value two installations can compare: for every entry of
// "loadorder.txt", in order, whether its file was found and loaded, its kind and index,
// its size, CRC-32 and XXH3-128, the masters its header names and the records read from it. The
// loader makes one while it loads, when asked (ESLoader::SetManifest). Names are compared
// ignoring ASCII case, as the game does. The digest is equal for two manifests exactly
// when they agree (up to a 128-bit hash collision); the comparison names each difference
// in terms a user acts on. Plain values and pure functions; any thread.

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

// 128 bits: small enough to send in one message, wide enough that two values that
// differ do not share one by chance. The high half first, as xxhsum writes it.
struct Hash128
{
    uint64_t m_high = 0;
    uint64_t m_low = 0;

    bool operator==(const Hash128&) const = default;
};

struct ManifestContent
{
    uint64_t m_size = 0;
    // CRC-32 of the whole file, zlib's polynomial, as mod managers and load-order tools
    // show it. Linear: two files can share it on purpose, or by chance once in 2^32.
    uint32_t m_crc32 = 0;
    // XXH3-128 of the whole file, as xxh128sum gives it: what tells two files apart.
    Hash128 m_xxh128;

    bool operator==(const ManifestContent&) const = default;
};

// The size, CRC-32 and XXH3-128 of aSize bytes at aData, read once; at memory speed.
ManifestContent MeasureContent(const uint8_t* aData, size_t aSize) noexcept;

struct ManifestEntry
{
    // The line of "loadorder.txt" as read.
    Kestrel::String m_file;
    // The data directory holds its file.
    bool m_found = false;
    // Its records were read into the collection.
    bool m_loaded = false;
    // Light by its name or by its header's flag, whether it was loaded or not.
    bool m_light = false;
    // The index of its kind, as the load gave it; none when it took none (not loaded for a
    // limit or a master). A missing file keeps an index, as the load gives it one.
    std::optional<uint16_t> m_index;
    // Of the whole file; none when it was not found or could not be read.
    std::optional<ManifestContent> m_content;
    // The masters its header names, in its order; empty when its file was not read.
    Kestrel::Vector<Kestrel::String> m_masters;
    // The records other than TES4 read from it; 0 when it was not loaded.
    uint64_t m_records = 0;
};

struct Manifest
{
    Kestrel::Vector<ManifestEntry> m_files;
};

using ManifestDigest = Hash128;

// XXH3-128 of every field of every entry, in order, names and masters folded to lower
// case: a name's case changes nothing, anything else does, a file's bytes through their
// own XXH3-128. It tells installations apart; it proves nothing (see
// docs/manifest-format.md): whoever runs a machine can make it report any digest.
ManifestDigest DigestManifest(const Manifest& aManifest);
// 32 lower-case hexadecimal digits, the high half first.
Kestrel::String FormatDigest(const Hash128& aDigest);

enum class ManifestDifferenceKind : uint8_t
{
    // Listed in A and not in B, or in A's data directory and not in B's.
    kMissing,
    // The same, from B to A.
    kExtra,
    // At another place among the files both list.
    kOrder,
    // Another size, CRC-32 or XXH3-128, or readable in one only.
    kContent,
    kMasters,
    // Light in one, standard in the other.
    kLight,
};

inline constexpr size_t kNoEntry = std::numeric_limits<size_t>::max();

struct ManifestDifference
{
    ManifestDifferenceKind m_kind = ManifestDifferenceKind::kMissing;
    // The file's entry in each manifest's list; kNoEntry where that manifest does not list it.
    size_t m_inA = kNoEntry;
    size_t m_inB = kNoEntry;

    bool operator==(const ManifestDifference&) const = default;
};

// What differs from aA to aB, each file at most once per kind: first in aA's order, then
// the files only aB lists, in its order. Entries are matched by name ignoring ASCII case
// (a name listed twice: first with first). A file left out of one list shows as missing
// or extra, never as every later file moved: the order differences are the fewest files
// whose moving turns one order of the common files into the other. Content, masters and
// kind are compared for files both data directories hold; what follows from other
// differences (indices, whether a file was loaded, its records) is named only when
// nothing else differs. Empty exactly when the digests are equal (collisions aside).
Kestrel::Vector<ManifestDifference> CompareManifests(const Manifest& aA, const Manifest& aB);

// "missing", "extra", "order", "content", "masters" or "light".
const char* GetDifferenceKindName(ManifestDifferenceKind aKind) noexcept;
// One line for a user, naming the file and what to look at, e.g.
// "Beta.esp: content differs: 120 bytes, CRC-32 0A1B2C3D in A; 121 bytes, CRC-32 5E6F7A8B in B".
Kestrel::String DescribeDifference(const Manifest& aA, const Manifest& aB, const ManifestDifference& aDifference);
