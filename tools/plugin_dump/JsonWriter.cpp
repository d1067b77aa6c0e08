/*
 * Formats JSON values straight into m_buffer, where m_used marks the end of the text not yet
 * handed to the stream. A value asks for its room through BeginValue, which also writes the comma;
 * when the buffer is short, Room calls MakeRoom, which flushes and grows the buffer only if that
 * was not enough. Either step can move the write position, so no pointer into the buffer may be
 * kept across a request for room.
 */
#include <plugin_dump/JsonWriter.h>

#include <plugin_dump/JsonText.h>
#include <plugin_dump/NameText.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace PluginDump
{
namespace
{
constexpr unsigned char kFirstPlain = 0x20;
constexpr unsigned char kLastPlain = 0x7E;

// Writes aBytes escaped at aOut, which has room for kByteEscapeLength bytes per byte;
// returns the end of what was written.
char* Escape(std::string_view aBytes, char* aOut) noexcept
{
    for (const char c : aBytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= kFirstPlain && byte <= kLastPlain && c != '"' && c != '\\')
        {
            *aOut++ = c;
            continue;
        }
        const auto escape = ByteEscape(byte);
        std::memcpy(aOut, escape.data(), escape.size());
        aOut += escape.size();
    }
    return aOut;
}
} // namespace

JsonWriter::JsonWriter(std::ostream& aOut, size_t aBlockSize) : m_out(aOut), m_buffer(std::max<size_t>(aBlockSize, 1))
{
}

JsonWriter::~JsonWriter()
{
    Flush();
}

void JsonWriter::Bytes(std::string_view aBytes)
{
    BeginValue(1)[0] = '"';
    ++m_used;
    // A long string goes in pieces, so the buffer keeps its size.
    const size_t piece = std::max<size_t>(m_buffer.size() / kByteEscapeLength, 1);
    // With the default block of 1048576 bytes a piece is 174762 bytes, at most 1048572 once
    // escaped, so it fits a flushed buffer.
    while (!aBytes.empty())
    {
        const std::string_view part = aBytes.substr(0, piece);
        char* const end = Escape(part, Room(part.size() * kByteEscapeLength));
        m_used = size_t(end - m_buffer.data());
        aBytes.remove_prefix(part.size());
    }
    *Room(1) = '"';
    ++m_used;
}

void JsonWriter::Name(std::string_view aName)
{
    std::string text;
    AppendNameJson(aName, text);
    Literal(text);
}

void JsonWriter::Float(float aValue)
{
    // to_chars would write nan or inf bare, which is not JSON, so these go as strings.
    if (std::isnan(aValue))
        return Literal(R"("nan")");
    if (std::isinf(aValue))
        return Literal(aValue > 0 ? R"("inf")" : R"("-inf")");
    char* const start = BeginValue(kMaxNumberLength);
    m_used = size_t(std::to_chars(start, start + kMaxNumberLength, aValue).ptr - m_buffer.data());
}

void JsonWriter::MakeRoom(size_t aBytes)
{
    Flush();
    if (m_buffer.size() - m_used >= aBytes)
        return;
    // A value longer than a block.
    m_buffer.resize(m_used + aBytes);
}

void JsonWriter::Flush()
{
    if (m_used == 0)
        return;
    m_out.write(m_buffer.data(), std::streamsize(m_used));
    m_used = 0;
}
} // namespace PluginDump
