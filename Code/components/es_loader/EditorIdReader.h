#pragma once

// A record's editor id, read from its payload as stored: the data of its first chunk when
// that is an EDID, up to the first zero byte, whatever the record's type; a compressed
// payload is inflated only as far as that chunk. A reader belongs to one thread.

#include <es_loader/Record.h>

#include <Kestrel/Containers.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

// The text of an EDID chunk's data: its bytes up to the first zero byte.
std::string_view EditorIdText(std::span<const uint8_t> aData) noexcept;

class EditorIdReader
{
public:
    EditorIdReader();
    ~EditorIdReader();
    EditorIdReader(const EditorIdReader&) = delete;
    EditorIdReader& operator=(const EditorIdReader&) = delete;

    // The editor id of the record with aHeader and aPayload as stored; none when its first
    // chunk is no EDID, or its compressed payload does not inflate that far. Valid until
    // the next call.
    std::optional<std::string_view> Read(const Record& aHeader, std::span<const uint8_t> aPayload);

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    Kestrel::Vector<uint8_t> m_inflated;
};
