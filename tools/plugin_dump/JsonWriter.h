#pragma once

// A streaming writer of the dump's JSON text: each value goes straight into an
// output buffer that is handed to the stream in blocks of aBlockSize bytes, so a
// large document is never held as a tree nor passed to the stream value by value.
// The text follows the dump's encoding rules, as DumpJson does for a tree: compact,
// every byte outside 0x20-0x7E, and '"' and '\', as \u00XX (upper-case hex), floats
// in their shortest form that reads back to the same 32-bit float, NaN and the
// infinities as the strings "nan", "inf" and "-inf". Separators are the writer's
// business; members come out in the order they are written (a tree sorts its keys,
// so a caller that must match a tree's text writes them in byte order). One thread;
// the stream outlives the writer.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>
#include <vector>

namespace PluginDump
{
class JsonWriter
{
public:
    static constexpr size_t kDefaultBlockSize = size_t(1) << 20;

    // A key or number longer than aBlockSize grows the buffer to hold it; a string
    // is written in pieces that fit.
    explicit JsonWriter(std::ostream& aOut, size_t aBlockSize = kDefaultBlockSize);
    // Hands what is left to the stream.
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void BeginObject() { Punctuate('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Punctuate('['); }
    void EndArray() { Close(']'); }

    // The name of the member whose value comes next. aKey is one of the document's
    // own names, printable ASCII without '"' or '\', and is written as it is.
    JsonWriter& Key(std::string_view aKey)
    {
        char* const name = BeginKey(aKey.size());
        std::memcpy(name, aKey.data(), aKey.size());
        return EndKey(name + aKey.size());
    }
    // A literal name, whose length is known here, so that its copy is a few moves.
    template <size_t N> JsonWriter& Key(const char (&aKey)[N])
    {
        char* const name = BeginKey(N - 1);
        std::memcpy(name, aKey, N - 1);
        return EndKey(name + N - 1);
    }

    // A string holding the bytes of aBytes, byte for byte.
    void Bytes(std::string_view aBytes);
    // The name of a file, as text (NameText.h).
    void Name(std::string_view aName);
    void Float(float aValue);
    void Bool(bool aValue) { Literal(aValue ? std::string_view("true") : std::string_view("false")); }
    void Null() { Literal("null"); }

    template <std::integral T>
    requires(!std::same_as<T, bool>) void Number(T aValue)
    {
        char* const start = BeginValue(kMaxNumberLength);
        m_used = size_t(std::to_chars(start, start + kMaxNumberLength, aValue).ptr - m_buffer.data());
    }

    // Ends the document's line; the text stays in the buffer until a flush.
    void EndLine()
    {
        *Room(1) = '\n';
        ++m_used;
    }

    // Hands the buffer to the stream; a stream that fails keeps its failed state
    // for the caller to see.
    void Flush();

private:
    // Room for the longest integer (-9223372036854775808) and the longest float in its
    // shortest form (-1.1754942e-38).
    static constexpr size_t kMaxNumberLength = 24;

    // Room for aBytes more bytes, flushing first when the buffer has not got it.
    char* Room(size_t aBytes)
    {
        if (m_buffer.size() - m_used < aBytes)
            MakeRoom(aBytes);
        return m_buffer.data() + m_used;
    }
    void MakeRoom(size_t aBytes);

    // Room for a value of at most aLength bytes after its separator, which is
    // written; the value is the one after which the next needs a separator.
    char* BeginValue(size_t aLength)
    {
        char* out = Room(aLength + 1);
        if (m_needSeparator)
            *out++ = ',';
        m_needSeparator = true;
        m_used = size_t(out - m_buffer.data());
        return out;
    }

    // ,"name": with room for a name of aLength bytes, which goes where this returns.
    char* BeginKey(size_t aLength)
    {
        char* const out = BeginValue(aLength + 3);
        *out = '"';
        ++m_used;
        return out + 1;
    }
    JsonWriter& EndKey(char* aNameEnd)
    {
        aNameEnd[0] = '"';
        aNameEnd[1] = ':';
        m_used = size_t(aNameEnd + 2 - m_buffer.data());
        m_needSeparator = false;
        return *this;
    }

    void Punctuate(char aOpen)
    {
        BeginValue(1)[0] = aOpen;
        ++m_used;
        m_needSeparator = false;
    }

    void Close(char aClose)
    {
        *Room(1) = aClose;
        ++m_used;
        m_needSeparator = true;
    }

    void Literal(std::string_view aText)
    {
        char* const start = BeginValue(aText.size());
        std::memcpy(start, aText.data(), aText.size());
        m_used += aText.size();
    }

    std::ostream& m_out;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    // A value or member was written at this level, so the next one needs a comma.
    bool m_needSeparator = false;
};
} // namespace PluginDump
