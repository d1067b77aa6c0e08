#pragma once

// The record index of a load: every record the collection keeps, as its header and the
// definition it was read from (RecordSources.h), in one array in form-id order, 28 bytes
// a record. It reads like a map from load-order form id to IndexedRecord (find, at,
// count, contains, iteration as (id, record) pairs), in ascending id order. The load
// appends every record it reads and puts the array in order once its last file is read,
// keeping of each id the definition read last; until then the index shows what it
// showed before. Read-only afterwards, on any thread.

#include <es_loader/IndexedRecord.h>
#include <es_loader/Record.h>
#include <es_loader/RecordSources.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

class RecordIndex
{
public:
    using key_type = uint32_t;
    using mapped_type = IndexedRecord;
    // What iteration gives: the form id and the record, as a map's pair.
    using value_type = std::pair<uint32_t, const IndexedRecord&>;
    class const_iterator;
    using iterator = const_iterator;

    // Its array comes from the allocator current now.
    RecordIndex() noexcept = default;
    explicit RecordIndex(Kestrel::Allocator* aAllocator) noexcept
        : m_records(Kestrel::StlAllocator<IndexedRecord>(aAllocator))
    {
    }

    size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    // The entry of aFormId; end() for an id the index lacks.
    const_iterator find(uint32_t aFormId) const noexcept;
    bool contains(uint32_t aFormId) const noexcept { return Find(aFormId) != nullptr; }
    size_t count(uint32_t aFormId) const noexcept { return contains(aFormId) ? 1 : 0; }
    // The record of aFormId; throws std::out_of_range for an id the index lacks, as a
    // map's at does.
    const IndexedRecord& at(uint32_t aFormId) const;
    // The record of aFormId; null for an id the index lacks.
    const IndexedRecord* Find(uint32_t aFormId) const noexcept;
    // The records its array has room for, those appended and not yet ordered included.
    size_t capacity() const noexcept { return m_records.capacity(); }
    Kestrel::StlAllocator<IndexedRecord> get_allocator() const noexcept { return m_records.get_allocator(); }

private:
    friend class TESFile;

    // Makes room for aMore records beyond those appended, growing at least by half, so
    // that many small files do not each move the whole array.
    void Reserve(size_t aMore);
    // Appends a record read, its header with aFormId for its id, behind those appended
    // before, for Order. Built where it stays: a copy built first and then moved would be
    // read back before its last fields were written.
    void Append(const Record& aHeader, uint32_t aFormId, uint32_t aDefinition)
    {
        IndexedRecord& record = m_records.emplace_back();
        record.CopyRecordData(aHeader);
        record.m_formId = aFormId;
        record.m_definition = aDefinition;
    }
    // The record appended last, before Order; there must be one.
    const IndexedRecord& GetLastAppended() const noexcept { return m_records.back(); }
    // Takes it back: it was not read whole from its file.
    void RemoveLastAppended() noexcept { m_records.pop_back(); }
    // Puts every record appended in form-id order, keeping of each id the one with the
    // highest definition (the one read last); the index then shows them all.
    void Order();

    // The first m_size are in order; the rest were appended since.
    Kestrel::Vector<IndexedRecord> m_records;
    size_t m_size = 0;
};

// Gives (form id, record) pairs, by value; a structured binding or -> reads them as a
// map's.
class RecordIndex::const_iterator
{
public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = RecordIndex::value_type;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    // What -> reaches through.
    struct pointer
    {
        value_type m_pair;
        const value_type* operator->() const noexcept { return &m_pair; }
    };

    const_iterator() noexcept = default;
    explicit const_iterator(const IndexedRecord* aAt) noexcept : m_at(aAt) {}

    reference operator*() const noexcept { return {m_at->m_formId, *m_at}; }
    pointer operator->() const noexcept { return {**this}; }
    reference operator[](difference_type aOffset) const noexcept { return *(*this + aOffset); }
    // The record itself, where the pair is not wanted.
    const IndexedRecord* GetRecord() const noexcept { return m_at; }

    const_iterator& operator++() noexcept { return ++m_at, *this; }
    const_iterator operator++(int) noexcept { return const_iterator(m_at++); }
    const_iterator& operator--() noexcept { return --m_at, *this; }
    const_iterator operator--(int) noexcept { return const_iterator(m_at--); }
    const_iterator& operator+=(difference_type aOffset) noexcept { return m_at += aOffset, *this; }
    const_iterator& operator-=(difference_type aOffset) noexcept { return m_at -= aOffset, *this; }
    friend const_iterator operator+(const_iterator aAt, difference_type aOffset) noexcept { return aAt += aOffset; }
    friend const_iterator operator+(difference_type aOffset, const_iterator aAt) noexcept { return aAt += aOffset; }
    friend const_iterator operator-(const_iterator aAt, difference_type aOffset) noexcept { return aAt -= aOffset; }
    friend difference_type operator-(const_iterator aLeft, const_iterator aRight) noexcept
    {
        return aLeft.m_at - aRight.m_at;
    }
    friend bool operator==(const_iterator aLeft, const_iterator aRight) noexcept = default;
    friend auto operator<=>(const_iterator aLeft, const_iterator aRight) noexcept = default;

private:
    const IndexedRecord* m_at = nullptr;
};

inline RecordIndex::const_iterator RecordIndex::begin() const noexcept
{
    return const_iterator(m_records.data());
}

inline RecordIndex::const_iterator RecordIndex::end() const noexcept
{
    return const_iterator(m_records.data() + m_size);
}

inline RecordIndex::const_iterator RecordIndex::find(uint32_t aFormId) const noexcept
{
    const IndexedRecord* found = Find(aFormId);
    return found ? const_iterator(found) : end();
}
