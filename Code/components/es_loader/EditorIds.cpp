/*
 * Builds a hash index from editor ids to form ids in one pass over the stored records, then
 * answers lookups from it. The constructor hands each editor id it can read to Add, and both Add
 * and Find go through Slot, which probes the table. Table slots hold entry numbers, and entries
 * locate their text by offset in one shared buffer.
 */
#include <es_loader/EditorIds.h>

#include <es_loader/EditorIdReader.h>
#include <es_loader/FileNames.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{
// FNV-1a over the folded bytes: editor ids are short, and any hash of them does.
uint64_t FoldedHash(std::string_view aText) noexcept
{
    constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
    constexpr uint64_t kPrime = 0x100000001B3ull;
    uint64_t hash = kOffsetBasis;
    // Folded just as EqualFolded folds, so that "IronSword" and "ironsword" start probing at the
    // same slot.
    for (const char letter : aText)
        hash = (hash ^ uint8_t(FoldAsciiLetter(letter))) * kPrime;
    return hash;
}

bool EqualFolded(std::string_view aLeft, std::string_view aRight) noexcept
{
    return aLeft.size() == aRight.size() &&
           std::equal(aLeft.begin(), aLeft.end(), aRight.begin(),
                      [](char aA, char aB) { return FoldAsciiLetter(aA) == FoldAsciiLetter(aB); });
}
} // namespace

EditorIdIndex::EditorIdIndex(RecordReader& aReader)
{
    const RecordCollection& collection = aReader.GetCollection();
    struct Kept
    {
        uint32_t m_definition;
        uint32_t m_formId;
    };
    Kestrel::Vector<Kept> kept;
    kept.reserve(collection.m_allRecords.size());
    for (const auto& [formId, record] : collection.m_allRecords)
    {
        if (record.m_definition != kNoDefinition)
            kept.push_back({record.m_definition, formId});
    }
    // In the order read, so that a later match replaces an earlier one; ReadEach visits
    // them in that order too.
    std::sort(kept.begin(), kept.end(),
              [](const Kept& aLeft, const Kept& aRight) { return aLeft.m_definition < aRight.m_definition; });
    Kestrel::Vector<uint32_t> definitions(kept.size());
    std::transform(kept.begin(), kept.end(), definitions.begin(), [](const Kept& aKept) { return aKept.m_definition; });

    // Twice as many slots as records, at least: probes stay short.
    m_table.assign(std::bit_ceil(std::max<size_t>(2 * kept.size(), 16)), kEmpty);
    m_entries.reserve(kept.size());
    size_t next = 0;
    EditorIdReader editorIds;
    aReader.ReadEachStored(definitions, [&](const StoredRecord& aRecord) {
        // Advanced before the result is checked: a record that fails to read still uses up its
        // place, or later editor ids would be paired with the wrong form ids.
        const uint32_t formId = kept[next++].m_formId;
        if (aRecord.m_result != ReadResult::kRead)
            return;
        if (const std::optional<std::string_view> editorId = editorIds.Read(aRecord.m_header, aRecord.m_payload))
            Add(*editorId, formId);
    });
}

std::optional<uint32_t> EditorIdIndex::Find(std::string_view aEditorId) const noexcept
{
    const uint32_t entry = m_table[Slot(aEditorId, FoldedHash(aEditorId))];
    if (entry == kEmpty)
        return std::nullopt;
    return m_entries[entry].m_formId;
}

// The probe ends at a match or an empty slot. At least 16 slots, at most half of them filled,
// leave an empty one even when no record was indexed.
size_t EditorIdIndex::Slot(std::string_view aEditorId, uint64_t aHash) const noexcept
{
    // Works as a wrap-around because the length is a power of two: with 32 slots the mask is 31,
    // and slot 31 is followed by 0.
    const size_t mask = m_table.size() - 1;
    for (size_t slot = size_t(aHash) & mask;; slot = (slot + 1) & mask)
    {
        const uint32_t entry = m_table[slot];
        if (entry == kEmpty || EqualFolded(GetEditorId(entry), aEditorId))
            return slot;
    }
}

void EditorIdIndex::Add(std::string_view aEditorId, uint32_t aFormId)
{
    const size_t slot = Slot(aEditorId, FoldedHash(aEditorId));
    // An offset stays valid when m_text moves its storage to grow.
    const Entry entry{m_text.size(), uint32_t(aEditorId.size()), aFormId};
    m_text.insert(m_text.end(), aEditorId.begin(), aEditorId.end());
    if (m_table[slot] != kEmpty)
    {
        // The later record wins, with its own spelling.
        m_entries[m_table[slot]] = entry;
        return;
    }
    m_table[slot] = uint32_t(m_entries.size());
    m_entries.push_back(entry);
}
