#pragma once

// The JSON encoding of the dump: nlohmann's json with 32-bit floats, so every float
// keeps its own precision. Strings carry raw record bytes, each byte as the code
// point of the same value (JsonToBytes reads them back); DumpJson writes every byte
// outside 0x20-0x7E, and '"' and '\', as \u00XX (upper-case hex) and every float in
// its shortest form that reads back to the same 32-bit float. Names of files are text
// instead, as NameText.h says (NameToJson, JsonToName). Pure functions; any thread.

#include <Kestrel/Containers.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PluginDump
{
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

// The character of aByte's value (U+0000 to U+00FF), in UTF-8, appended to aOut: how the
// dump reads a byte of a record's string as text.
void AppendByteCharacter(unsigned char aByte, std::string& aOut);

// A JSON string that holds the bytes of aBytes, byte for byte.
Json BytesToJson(std::string_view aBytes);
// The bytes a JSON string made by BytesToJson holds; false when aValue is no string or
// holds a character above U+00FF, which no byte is written as.
bool JsonToBytes(const Json& aValue, Kestrel::String& aBytes);
// A JSON string that DumpJson writes as AppendNameJson writes aName. The tree holds
// the name's characters; a byte that is no UTF-8, which no JSON string of nlohmann's can
// hold, and U+FFFF are held as U+FFFF followed by U+00XX or by U+FFFF again.
Json NameToJson(std::string_view aName);
// The bytes of a name as NameToJson holds it, or as a JSON text parsed after
// AcceptNameBytes holds it; false when aValue is no string or malformed so.
bool JsonToName(const Json& aValue, Kestrel::String& aName);
// aText, a JSON text, with the escapes of names' bytes that are no UTF-8 (\uDC80 to
// \uDCFF alone), which nlohmann's parser refuses, and every U+FFFF written as
// NameToJson holds them, so that the parsed strings read with JsonToName. Nothing else
// changes: what is malformed stays so, for the parser to refuse.
std::string AcceptNameBytes(std::string_view aText);

// A JSON number, or the string "nan", "inf" or "-inf", which JSON has no number for.
Json FloatToJson(float aValue);

// The value, or null when absent.
template <class T, class Encode> Json OptionalToJson(const std::optional<T>& aValue, Encode aEncode)
{
    if (!aValue)
        return nullptr;
    return aEncode(*aValue);
}

// Compact text of aValue under the dump's encoding rules.
std::string DumpJson(const Json& aValue);

// Takes aValue apart from the leaves up, allocating nothing, and leaves it null. nlohmann's
// own destructor first moves a container's elements onto a vector of their own: an
// allocation inside a destructor, which ends the program when memory has run out.
// Recursion as deep as aValue nests.
void Dismantle(Json& aValue) noexcept;

// A JSON value that goes with Dismantle, however large it grew: the one holder of every
// document whose size comes from outside (a manifest read, a list written).
class JsonDocument
{
public:
    JsonDocument() = default;
    explicit JsonDocument(Json aValue) noexcept : m_value(std::move(aValue)) {}
    ~JsonDocument() { Dismantle(m_value); }
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    Json& Get() noexcept { return m_value; }
    const Json& Get() const noexcept { return m_value; }

private:
    Json m_value;
};

// How the dump writes a byte it escapes: \u00XX, upper-case hex.
inline constexpr size_t kByteEscapeLength = 6;
constexpr std::array<char, kByteEscapeLength> ByteEscape(unsigned char aByte) noexcept
{
    constexpr const char* kHexDigits = "0123456789ABCDEF";
    constexpr unsigned kNibbleBits = 4;
    constexpr unsigned kNibbleMask = 0xF;
    return {'\\', 'u', '0', '0', kHexDigits[aByte >> kNibbleBits], kHexDigits[aByte & kNibbleMask]};
}
} // namespace PluginDump
