#pragma once

// Test support for the loader: written plugin bytes seen as the loader sees them, a
// Record named in place inside them, and a reader standing where a chunk callback's
// would. Record is packed (alignment 1), so a header may lie at any offset. One thread.

#include <es_loader/Record.h>

#include <plugin_writer/PluginWriter.h>

#include <Kestrel/Buffer.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace PluginFiles
{
using namespace PluginWriting;

// A reader over a copy of aBytes, standing where a chunk callback's reader would.
class ChunkData
{
public:
    explicit ChunkData(std::span<const uint8_t> aBytes) : m_buffer(aBytes.data(), aBytes.size()), m_reader(&m_buffer) {}
    ChunkData(const ChunkData&) = delete;
    ChunkData& operator=(const ChunkData&) = delete;

    Kestrel::Buffer::Reader& Reader() { return m_reader; }

private:
    Kestrel::Buffer m_buffer;
    Kestrel::Buffer::Reader m_reader;
};

// The Record at aOffset of aBytes, after checking that it and its payload lie inside;
// a failed check fails the test and names an empty record.
inline const Record& RecordAt(const Kestrel::Buffer& aBytes, size_t aOffset = 0)
{
    static const Record s_empty;
    Kestrel::Buffer::Reader reader(const_cast<Kestrel::Buffer*>(&aBytes));
    reader.Advance(aOffset);
    uint32_t header[2] = {};
    const bool fits = reader.GetBytesLeft() >= kRecordHeaderSize && reader.ReadArray(header, 2) &&
                      reader.GetBytesLeft() >= kRecordHeaderSize - sizeof(header) + header[1];
    EXPECT_TRUE(fits) << "no whole record at offset " << aOffset;
    if (!fits)
        return s_empty;
    return *reinterpret_cast<const Record*>(aBytes.GetData() + aOffset);
}
} // namespace PluginFiles
