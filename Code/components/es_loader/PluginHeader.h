#pragma once

// What the loader needs to know of a plugin file before it reads the rest: the facts
// of its first record, TES4. Read once per load-order entry, from the bytes the file
// reader brought in, or, for an entry looked at before its turn, from a peek at the
// start of its file that opens it as the file reader does (regular files only, never
// waiting on a pipe or device) and reads no more than the header record. Every count
// is bounded by what the file's size can hold. Plain value; one thread.

#include <Kestrel/Buffer.h>
#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

struct PluginHeader
{
    // The file begins with a TES4 record header, as every plugin file does: one that does
    // not (empty, all zeros, something else named as a plugin) is no plugin.
    bool m_isPlugin = false;
    // The first record is a TES4 record carrying the light flag: a light file whatever its name.
    bool m_isLight = false;
    // The first record is a TES4 record carrying the master flag: a master whatever its name.
    bool m_isMaster = false;
    // The groups and records the header declares, no more than the file's size can hold
    // (each takes a header's bytes at least).
    uint64_t m_declaredUnits = 0;
    // The masters the header names, in its order.
    Kestrel::Vector<Kestrel::String> m_masters;
    // How much of the file's start the header was read from.
    size_t m_bytesRead = 0;

    // Whether the aSize bytes at aData begin with a TES4 record header (m_isPlugin).
    static bool BeginsPlugin(const uint8_t* aData, size_t aSize) noexcept;
    // The header of a file of aFileSize bytes whose start (or the whole of it) aBytes
    // holds. A file whose first record is no whole TES4 record gives what its record
    // header shows (the light flag) and nothing more. Logs nothing.
    static PluginHeader Read(const Kestrel::Buffer& aBytes, uint64_t aFileSize);
    // The same from the file at aPath (native, null-terminated); false, with aHeader left
    // empty, when it is no regular file that can be opened and read.
    static bool Peek(const std::filesystem::path::value_type* aPath, PluginHeader& aHeader);
    // Only the flags of the header, from a read of the first record header alone: the
    // masters and counts stay empty. False as Peek.
    static bool PeekFlags(const std::filesystem::path::value_type* aPath, PluginHeader& aHeader);
};
