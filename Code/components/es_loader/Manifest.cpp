/*
 * Digests a manifest into one 128-bit hash and compares two manifests entry by entry. The digest
 * serialises each field in a fixed order and width, with names folded, and hashes the resulting
 * bytes. The comparison pairs entries by folded name and occurrence, finds the largest set of
 * files that kept their relative order, and reports the rest as moved, along with missing, extra
 * and changed files. Only when that yields nothing does AddConsequences look at the remaining
 * fields. Differences hold entry positions, so DescribeDifference needs the same two manifests, in
 * the same order, to put them into words.
 */
#include <es_loader/Manifest.h>

#include <es_loader/FileNames.h>

#include <spdlog/fmt/fmt.h>

// Compiled in from its header: the library needs no xxHash library at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace
{
// Changes whenever the digest's input changes, so that two versions never agree by chance.
constexpr std::string_view kDigestTag = "kestrel-manifest-2";
// Where an order difference's file stands when nothing is listed before it.
constexpr const char* kFirst = "first";

// Fixed-width little-endian integers and length-prefixed bytes: the digest's input
// reads the same on every system.
class DigestInput
{
public:
    // Appends the low aBytes bytes, lowest first, and drops any higher ones: 0x0102 in 2 bytes
    // becomes 02 01. Shifting the value instead of copying its memory makes the result independent
    // of the machine's byte order.
    void Integer(uint64_t aValue, unsigned aBytes)
    {
        for (unsigned i = 0; i < aBytes; ++i)
            m_bytes.push_back(char(uint8_t(aValue >> (8 * i))));
    }
    // The length in front keeps neighbouring texts apart: "ab", "c" and "a", "bc" would otherwise
    // give the same bytes.
    void Text(std::string_view aText)
    {
        Integer(aText.size(), sizeof(uint64_t));
        m_bytes.append(aText.data(), aText.size());
    }
    void FoldedText(std::string_view aText)
    {
        FoldAsciiCase(aText, m_folded);
        Text(m_folded);
    }
    const Kestrel::String& GetBytes() const noexcept { return m_bytes; }

private:
    Kestrel::String m_bytes;
    // Kept between calls as a scratch buffer for folding.
    Kestrel::String m_folded;
};

// Compares position by position, so the same masters in another order, or a different number of
// them, count as different.
bool SameMasters(const ManifestEntry& aA, const ManifestEntry& aB)
{
    return std::ranges::equal(aA.m_masters, aB.m_masters,
                              [](const Kestrel::String& aLeft, const Kestrel::String& aRight) {
                                  return FoldAsciiCase(aLeft) == FoldAsciiCase(aRight);
                              });
}

// Every field, names ignoring case.
bool EntriesAgree(const ManifestEntry& aA, const ManifestEntry& aB)
{
    return FoldAsciiCase(aA.m_file) == FoldAsciiCase(aB.m_file) && aA.m_found == aB.m_found &&
           aA.m_loaded == aB.m_loaded && aA.m_light == aB.m_light && aA.m_index == aB.m_index &&
           aA.m_content == aB.m_content && SameMasters(aA, aB) && aA.m_records == aB.m_records;
}

// Each entry's name folded, behind how many entries before it share that name: the
// key that matches entries across two manifests.
Kestrel::Vector<Kestrel::String> MatchKeys(const Manifest& aManifest)
{
    Kestrel::Map<Kestrel::String, uint64_t> seen;
    Kestrel::Vector<Kestrel::String> keys;
    keys.reserve(aManifest.m_files.size());
    for (const ManifestEntry& entry : aManifest.m_files)
    {
        const Kestrel::String folded = FoldAsciiCase(entry.m_file);
        // Yields the count before this entry and then raises it: the first entry of a name gets 0,
        // the second 1. That makes the keys within one manifest distinct.
        const uint64_t occurrence = seen[folded]++;
        // The count takes a fixed number of bytes, so it cannot run into the name behind it. Its
        // byte order does not matter, as the keys are only compared within one CompareManifests
        // call.
        Kestrel::String key(reinterpret_cast<const char*>(&occurrence), sizeof(occurrence));
        key += folded;
        keys.push_back(std::move(key));
    }
    return keys;
}

// Which elements of aSequence (distinct values) make up one longest increasing run
// of them, not necessarily adjacent: O(n log n), as lists may be long.
Kestrel::Vector<bool> LongestIncreasing(const Kestrel::Vector<size_t>& aSequence)
{
    // tails[k] is the position of the smallest value that ends an increasing run of k + 1 elements
    // seen so far. For 2, 0, 1 it goes from {0} to {1} to {1, 2}, so the elements 0 and 1 are kept
    // and 2 is not.
    Kestrel::Vector<size_t> tails;
    Kestrel::Vector<size_t> previous(aSequence.size(), kNoEntry);
    for (size_t i = 0; i < aSequence.size(); ++i)
    {
        // The values behind tails are in increasing order, which the binary search relies on; it
        // finds the first one not below the new value.
        const auto at =
            std::ranges::lower_bound(tails, aSequence[i], {}, [&](size_t aTail) { return aSequence[aTail]; });
        // Links to the end of the run one shorter, which this element extends. The link stays
        // right when that slot of tails is replaced later.
        if (at != tails.begin())
            previous[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    Kestrel::Vector<bool> kept(aSequence.size(), false);
    // Follows the links back from the end of the longest run. kNoEntry marks a run's first element
    // and also ends the loop at once for an empty sequence.
    for (size_t i = tails.empty() ? kNoEntry : tails.back(); i != kNoEntry; i = previous[i])
        kept[i] = true;
    return kept;
}

// With the XXH3-128 when aOther has the same size and CRC-32, which then tell nothing.
std::string ContentText(const ManifestEntry& aEntry, const ManifestEntry& aOther)
{
    if (!aEntry.m_found)
        return "not found";
    if (!aEntry.m_content)
        return "not readable";
    const ManifestContent& content = *aEntry.m_content;
    std::string text = fmt::format("{} bytes, CRC-32 {:08X}", content.m_size, content.m_crc32);
    if (aOther.m_content && aOther.m_content->m_size == content.m_size && aOther.m_content->m_crc32 == content.m_crc32)
    {
        const Kestrel::String hash = FormatDigest(content.m_xxh128);
        text.append(", XXH3-128 ").append(hash.data(), hash.size());
    }
    return text;
}

std::string MastersText(const ManifestEntry& aEntry)
{
    if (aEntry.m_masters.empty())
        return "none";
    std::string text;
    for (const Kestrel::String& master : aEntry.m_masters)
        text.append(text.empty() ? "" : ", ").append(master.data(), master.size());
    return text;
}

std::string PlaceText(const Manifest& aManifest, size_t aEntry)
{
    if (aEntry == 0)
        return kFirst;
    const Kestrel::String& before = aManifest.m_files[aEntry - 1].m_file;
    return "after " + std::string(before.data(), before.size());
}

std::string IndexText(const ManifestEntry& aEntry)
{
    return aEntry.m_index ? std::to_string(*aEntry.m_index) : "none";
}

std::string LoadText(const ManifestEntry& aEntry)
{
    return fmt::format("{}, records read: {}", aEntry.m_loaded ? "loaded" : "not loaded", aEntry.m_records);
}

std::string KindText(const ManifestEntry& aEntry)
{
    return aEntry.m_light ? "light" : "standard";
}

// The differences of files listed in both, in the same relative order, and both
// readable alike: what follows from the others, named when nothing else differs.
void AddConsequences(const Manifest& aA, const Manifest& aB, const Kestrel::Vector<size_t>& aBOfA,
                     Kestrel::Vector<ManifestDifference>& aDifferences)
{
    // Needs every entry of A to have a match, as aBOfA[a] is used as an index unchecked; the
    // caller ensures it by calling only when no difference was found.
    for (size_t a = 0; a < aA.m_files.size(); ++a)
    {
        const ManifestEntry& left = aA.m_files[a];
        const ManifestEntry& right = aB.m_files[aBOfA[a]];
        if (EntriesAgree(left, right))
            continue;
        // Content stands for whatever the tests below do not claim, such as another loaded state
        // or record count. For files found on both sides the caller has already compared content,
        // masters and kind, so differences in those can only come from files found in neither.
        ManifestDifferenceKind kind = ManifestDifferenceKind::kContent;
        if (left.m_light != right.m_light)
            kind = ManifestDifferenceKind::kLight;
        else if (!SameMasters(left, right))
            kind = ManifestDifferenceKind::kMasters;
        else if (left.m_content == right.m_content && left.m_loaded == right.m_loaded &&
                 left.m_records == right.m_records)
            kind = ManifestDifferenceKind::kOrder;
        aDifferences.push_back({kind, a, aBOfA[a]});
    }
}
} // namespace

ManifestDigest DigestManifest(const Manifest& aManifest)
{
    // The order and width of the fields below are part of the digest: changing either gives other
    // digests for the same manifest.
    DigestInput input;
    input.Text(kDigestTag);
    input.Integer(aManifest.m_files.size(), sizeof(uint64_t));
    for (const ManifestEntry& entry : aManifest.m_files)
    {
        input.FoldedText(entry.m_file);
        input.Integer(entry.m_found, 1);
        input.Integer(entry.m_loaded, 1);
        input.Integer(entry.m_light, 1);
        // The flag tells index 0 from no index, since value_or writes 0 for both: the bytes are 1,
        // 0, 0 against 0, 0, 0.
        input.Integer(entry.m_index.has_value(), 1);
        input.Integer(entry.m_index.value_or(0), sizeof(uint16_t));
        input.Integer(entry.m_content.has_value(), 1);
        // An entry without content still writes all content fields, from a default value, so each
        // entry keeps the same layout; the flag before them marks the difference.
        const ManifestContent content = entry.m_content.value_or(ManifestContent());
        input.Integer(content.m_size, sizeof(uint64_t));
        input.Integer(content.m_crc32, sizeof(uint32_t));
        input.Integer(content.m_xxh128.m_high, sizeof(uint64_t));
        input.Integer(content.m_xxh128.m_low, sizeof(uint64_t));
        // The count shows where the masters end and the record count begins.
        input.Integer(entry.m_masters.size(), sizeof(uint64_t));
        for (const Kestrel::String& master : entry.m_masters)
            input.FoldedText(master);
        input.Integer(entry.m_records, sizeof(uint64_t));
    }
    const Kestrel::String& bytes = input.GetBytes();
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    return {hash.high64, hash.low64};
}

Kestrel::String FormatDigest(const Hash128& aDigest)
{
    // Each half is padded with zeros to 16 digits, so the text is always 32 digits long, the high
    // half first.
    const std::string text = fmt::format("{:016x}{:016x}", aDigest.m_high, aDigest.m_low);
    return Kestrel::String(text.data(), text.size());
}

Kestrel::Vector<ManifestDifference> CompareManifests(const Manifest& aA, const Manifest& aB)
{
    // Matching by occurrence pairs the second entry of a repeated name in A with the second in B,
    // not with the first again.
    const Kestrel::Vector<Kestrel::String> keysA = MatchKeys(aA);
    const Kestrel::Vector<Kestrel::String> keysB = MatchKeys(aB);
    Kestrel::Map<Kestrel::String, size_t> entryOfB;
    entryOfB.reserve(keysB.size());
    for (size_t b = 0; b < keysB.size(); ++b)
        entryOfB.emplace(keysB[b], b);

    // Each entry of A's match in B, and B's places of the common files in A's order.
    Kestrel::Vector<size_t> bOfA(keysA.size(), kNoEntry);
    Kestrel::Vector<bool> inA(keysB.size(), false);
    Kestrel::Vector<size_t> common;
    for (size_t a = 0; a < keysA.size(); ++a)
    {
        const auto found = entryOfB.find(keysA[a]);
        if (found == entryOfB.end())
            continue;
        bOfA[a] = found->second;
        inA[found->second] = true;
        // Each place of B appears here at most once because keys are distinct on both sides, as
        // LongestIncreasing requires.
        common.push_back(found->second);
    }
    // Marks the fewest files as moved. With x, y, z in A and z, x, y in B, common is 1, 2, 0; x
    // and y are in place and only z is reported.
    const Kestrel::Vector<bool> inPlace = LongestIncreasing(common);

    Kestrel::Vector<ManifestDifference> differences;
    size_t nextCommon = 0;
    for (size_t a = 0; a < keysA.size(); ++a)
    {
        const size_t b = bOfA[a];
        if (b == kNoEntry)
        {
            differences.push_back({ManifestDifferenceKind::kMissing, a, kNoEntry});
            continue;
        }
        // nextCommon counts matched entries only, in step with the filling of common. Advancing it
        // for a missing entry too would shift every later answer.
        if (!inPlace[nextCommon++])
            differences.push_back({ManifestDifferenceKind::kOrder, a, b});

        const ManifestEntry& left = aA.m_files[a];
        const ManifestEntry& right = aB.m_files[b];
        // A file found on one side only has nothing to compare it with. Both positions are
        // recorded, which is how DescribeDifference tells this case from a file that is not
        // listed.
        if (left.m_found != right.m_found)
        {
            differences.push_back(
                {left.m_found ? ManifestDifferenceKind::kMissing : ManifestDifferenceKind::kExtra, a, b});
            continue;
        }
        // Found in neither: a move has been reported above, and any other difference is left to
        // AddConsequences.
        if (!left.m_found)
            continue;
        // These three tests are independent, so one file can give several differences.
        if (left.m_content != right.m_content)
            differences.push_back({ManifestDifferenceKind::kContent, a, b});
        if (!SameMasters(left, right))
            differences.push_back({ManifestDifferenceKind::kMasters, a, b});
        if (left.m_light != right.m_light)
            differences.push_back({ManifestDifferenceKind::kLight, a, b});
    }
    // Files only B lists come last, in B's order.
    for (size_t b = 0; b < keysB.size(); ++b)
    {
        if (!inA[b])
            differences.push_back({ManifestDifferenceKind::kExtra, kNoEntry, b});
    }

    // Nothing above differs: both list the same files in the same order.
    if (differences.empty())
        AddConsequences(aA, aB, bOfA, differences);
    return differences;
}

const char* GetDifferenceKindName(ManifestDifferenceKind aKind) noexcept
{
    switch (aKind)
    {
    case ManifestDifferenceKind::kMissing:
        return "missing";
    case ManifestDifferenceKind::kExtra:
        return "extra";
    case ManifestDifferenceKind::kOrder:
        return "order";
    case ManifestDifferenceKind::kContent:
        return "content";
    case ManifestDifferenceKind::kMasters:
        return "masters";
    case ManifestDifferenceKind::kLight:
        return "light";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

Kestrel::String DescribeDifference(const Manifest& aA, const Manifest& aB, const ManifestDifference& aDifference)
{
    // At least one position must be set, as the name is taken from the right entry when there is
    // no left one.
    const ManifestEntry* left = aDifference.m_inA == kNoEntry ? nullptr : &aA.m_files[aDifference.m_inA];
    const ManifestEntry* right = aDifference.m_inB == kNoEntry ? nullptr : &aB.m_files[aDifference.m_inB];
    const Kestrel::String& name = left ? left->m_file : right->m_file;
    std::string text(name.data(), name.size());
    text += ": ";
    switch (aDifference.m_kind)
    {
    case ManifestDifferenceKind::kMissing:
        text += right ? "in A's data directory, not in B's" : "listed in A, not in B";
        break;
    case ManifestDifferenceKind::kExtra:
        text += left ? "in B's data directory, not in A's" : "listed in B, not in A";
        break;
    case ManifestDifferenceKind::kOrder:
    {
        const std::string placeA = PlaceText(aA, aDifference.m_inA);
        const std::string placeB = PlaceText(aB, aDifference.m_inB);
        // A moved file can still follow the same file in both. With a, b, c, d against c, d, a, b,
        // the files a and b count as moved, yet b comes after a on both sides, so the indices are
        // given instead. Differences of this kind carry both positions, so both entries can be
        // dereferenced.
        if (FoldAsciiCase(placeA) != FoldAsciiCase(placeB))
            text += fmt::format("at another place in the order: {} in A, {} in B", placeA, placeB);
        else
            text += fmt::format("another index: {} in A, {} in B", IndexText(*left), IndexText(*right));
        break;
    }
    case ManifestDifferenceKind::kContent:
        // Equal content under this kind comes from AddConsequences, so the loaded state and record
        // counts are shown instead.
        if (left->m_content != right->m_content)
            text += fmt::format("content differs: {} in A; {} in B", ContentText(*left, *right),
                                ContentText(*right, *left));
        else
            text += fmt::format("read differently: {} in A; {} in B", LoadText(*left), LoadText(*right));
        break;
    case ManifestDifferenceKind::kMasters:
        text += fmt::format("masters differ: {} in A; {} in B", MastersText(*left), MastersText(*right));
        break;
    case ManifestDifferenceKind::kLight:
        text += fmt::format("{} in A, {} in B", KindText(*left), KindText(*right));
        break;
    }
    return Kestrel::String(text.data(), text.size());
}
