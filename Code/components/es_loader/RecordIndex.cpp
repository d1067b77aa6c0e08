/*
 * Finds records by binary search in the ordered front of the array, and merges in what the load
 * appended.
 */
#include <es_loader/RecordIndex.h>

#include <es_loader/IndexOrder.h>

#include <algorithm>
#include <stdexcept>

const IndexedRecord* RecordIndex::Find(uint32_t aFormId) const noexcept
{
    const IndexedRecord* const first = m_records.data();
    const IndexedRecord* const last = first + m_size;
    // The search needs the first m_size records in ascending id order; appended ones lie past last
    // and stay unseen until Order.
    const IndexedRecord* const found = std::partition_point(
        first, last, [aFormId](const IndexedRecord& aRecord) { return aRecord.m_formId < aFormId; });
    return found != last && found->m_formId == aFormId ? found : nullptr;
}

const IndexedRecord& RecordIndex::at(uint32_t aFormId) const
{
    const IndexedRecord* found = Find(aFormId);
    if (!found)
        throw std::out_of_range("The record index holds no such form id.");
    return *found;
}

void RecordIndex::Reserve(size_t aMore)
{
    Kestrel::ReserveMore(m_records, aMore);
}

void RecordIndex::Order()
{
    const size_t kept = OrderByFormId(m_records.data(), m_records.size(), m_records.get_allocator().GetAllocator());
    // The kept records stand at the front, so the tail can go.
    m_records.erase(m_records.begin() + ptrdiff_t(kept), m_records.end());
    m_size = kept;
}
