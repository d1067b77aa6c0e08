#pragma once

// Editor ids. A record's editor id is its EDID chunk, which the format puts first: the
// data of its first chunk when that is an EDID, up to the first zero byte, whatever the
// record's type; a compressed payload is inflated only as far as that chunk
// (EditorIdReader.h). EditorIdIndex maps every editor id of a load to the form id of its
// record, read again from the files in one pass (a load keeps no editor id in its index).
// Editor ids match ignoring ASCII case, as the game matches them; of two records whose
// ids match, the one read later wins, as for form ids. An index is built once, then
// read-only: any thread.

#include <es_loader/RecordReader.h>

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

class EditorIdIndex
{
public:
    // Reads every record the collection of aReader keeps.
    explicit EditorIdIndex(RecordReader& aReader);

    // The form id whose record carries aEditorId, ignoring ASCII case; none when no record does.
    std::optional<uint32_t> Find(std::string_view aEditorId) const noexcept;
    size_t GetSize() const noexcept { return m_entries.size(); }
    // Entry aIndex (below GetSize), in the order read: its editor id as stored, and its form id.
    std::string_view GetEditorId(size_t aIndex) const noexcept
    {
        const Entry& entry = m_entries[aIndex];
        return {m_text.data() + entry.m_offset, entry.m_size};
    }
    uint32_t GetFormId(size_t aIndex) const noexcept { return m_entries[aIndex].m_formId; }

private:
    struct Entry
    {
        uint64_t m_offset;
        uint32_t m_size;
        uint32_t m_formId;
    };
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;

    // The slot of m_table where aEditorId is, or the empty one where it would go.
    size_t Slot(std::string_view aEditorId, uint64_t aHash) const noexcept;
    void Add(std::string_view aEditorId, uint32_t aFormId);

    // Every editor id, one after the other.
    Kestrel::Vector<char> m_text;
    Kestrel::Vector<Entry> m_entries;
    // Open addressing: entry numbers, kEmpty where none; a power of two long.
    Kestrel::Vector<uint32_t> m_table;
};
