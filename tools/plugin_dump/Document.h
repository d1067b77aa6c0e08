#pragma once

// The JSON dump of a load (see the dump format): the accepted load order, the
// counts of the collection's maps, and one list per map, sorted by form id. The
// document is streamed: each record goes straight to a JsonWriter, with no JSON value
// built for it. Each object also has a tree form (nlohmann, written by DumpJson) for
// the documents that assemble their entries as values; both forms give the same text.
// Reads the collection only; one thread.

#include <plugin_dump/JsonText.h>
#include <plugin_dump/JsonWriter.h>
#include <plugin_dump/Selection.h>

#include <es_loader/ESLoader.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Containers.h>

#include <cstdint>
#include <ostream>

namespace PluginDump
{
Json LoadOrderToJson(const Kestrel::Vector<PluginData>& aLoadOrder);
// The sizes of m_allRecords and of each decoded type's map; a selection does not change them.
Json CountsToJson(const RecordCollection& aCollection);

// One object per record, aFormId being the key it is stored under. A header's "file" is
// the name of the entry its record was read for (null for a record no file gave).
Json HeaderToJson(uint32_t aFormId, const IndexedRecord& aRecord, const RecordSources& aSources);
Json RecordToJson(uint32_t aFormId, const REFR& aRecord);
Json RecordToJson(uint32_t aFormId, const CLMT& aRecord);
Json RecordToJson(uint32_t aFormId, const NPC& aRecord);
Json RecordToJson(uint32_t aFormId, const CONT& aRecord);
Json RecordToJson(uint32_t aFormId, const GMST& aRecord);
Json RecordToJson(uint32_t aFormId, const WRLD& aRecord);
Json RecordToJson(uint32_t aFormId, const NAVM& aRecord);

// The same objects written to aWriter, in the same text as DumpJson of the trees.
void WriteLoadOrder(JsonWriter& aWriter, const Kestrel::Vector<PluginData>& aLoadOrder);
void WriteCounts(JsonWriter& aWriter, const RecordCollection& aCollection);
void WriteHeader(JsonWriter& aWriter, uint32_t aFormId, const IndexedRecord& aRecord, const RecordSources& aSources);
void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const REFR& aRecord);
void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const CLMT& aRecord);
void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const NPC& aRecord);
void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const CONT& aRecord);
void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const GMST& aRecord);
void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const WRLD& aRecord);
void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const NAVM& aRecord);

// {"loadOrder", "counts"} only.
void WriteCountsDocument(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder,
                         const RecordCollection& aCollection);
// The whole document. Every list holds only the selected records, and is empty for
// a type that is not selected; loadOrder and counts describe the whole load.
void WriteDocument(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder,
                   const RecordCollection& aCollection, const Selection& aSelection);
} // namespace PluginDump
