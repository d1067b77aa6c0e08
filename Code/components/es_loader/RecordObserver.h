#pragma once

// What a load can show of every record it reads, beyond the winner the collection
// keeps: an observer set on the loader is called once per record other than TES4, in
// file order, file after file in load order, on the loading thread, before the record
// is stored. What it is handed lies in the file being read and lives only for the
// call: whatever the observer keeps, it copies. Of a file another program cuts short
// while it is read, the observer may be shown the one record at which the walk finds
// the cut, which is then not stored (TESFile.h). Unset, a load pays one test per record.

#include <es_loader/FormId.h>
#include <es_loader/Record.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

struct PluginData;

struct ObservedRecord
{
    // The load-order entry of the file being read.
    const PluginData& m_file;
    // The header as stored and the payload (ReadPayload inflates it; nothing is
    // inflated unless asked).
    const SourceRecord& m_source;
    // The file's prefix map: entries below m_masterCount are its masters' load-order
    // prefixes, in the order its header lists them.
    const FormIdPrefixMap& m_formIdPrefixes;
    size_t m_masterCount;
    // What each master of the file stands for in the load order, in the order its
    // header lists them (none before its TES4): only a kListed one is a load-order
    // entry; an unlisted one's records are read at prefix 0 whichever file is there.
    std::span<const MasterLookup> m_masters;
    // The load-order form id the record is stored under.
    uint32_t m_formId;
    // The number its definition gets among the collection's sources once stored
    // (RecordSources.h), by which RecordReader reads it again after the load. The record
    // at which the walk finds a cut is not stored: the next record stored gets its number.
    uint32_t m_definition;
    uint32_t m_type;
    uint32_t m_flags;
    // The stored id's top byte names one of the file's masters.
    bool m_isOverride;
};

using RecordObserver = std::function<void(const ObservedRecord&)>;
