#pragma once

// An entry of the record index (RecordIndex.h), which the index's ordering (IndexOrder.h)
// moves too: a record's header and the definition it was read from.

#include <es_loader/Record.h>
#include <es_loader/RecordSources.h>

#include <cstdint>

// An entry of the record index: the record's header as read, its m_formId the load-order
// id, and the definition the collection kept (numbered as RecordSources numbers them).
class IndexedRecord : public Record
{
public:
    uint32_t m_definition = kNoDefinition;
};
static_assert(sizeof(IndexedRecord) == 28, "an entry is the header and the definition, nothing more");
