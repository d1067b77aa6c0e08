/*
 * Decides which records pass the type and form-id filters, parses form ids, converts type codes to
 * and from text, and reads a setting's stored bytes as an int or a float. ParseTypeCode and
 * TypeCodeText agree on the byte order, so each undoes the other. FindUnknownTypes builds on
 * IndexedTypes to name the selected types that a load knows nothing of.
 */
#include <plugin_dump/Selection.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>
#include <type_traits>

namespace PluginDump
{
namespace
{
constexpr size_t kTypeCodeLength = 4;
constexpr unsigned kBitsPerByte = 8;
constexpr int kHexBase = 16;
constexpr int kDecimalBase = 10;

bool Contains(const std::vector<uint32_t>& aValues, uint32_t aValue) noexcept
{
    return std::find(aValues.begin(), aValues.end(), aValue) != aValues.end();
}
} // namespace

std::vector<uint32_t> DecodedTypes()
{
    std::vector<uint32_t> types;
    RecordCollection::ForEachDecodedType([&]<class T>(std::type_identity<T>) { types.push_back(T::kType); });
    return types;
}

bool Selection::IncludesType(uint32_t aType) const noexcept
{
    return m_types.empty() || Contains(m_types, aType);
}

bool Selection::IncludesFormId(uint32_t aFormId) const noexcept
{
    return m_formIds.empty() || Contains(m_formIds, aFormId);
}

std::optional<uint32_t> ParseFormId(std::string_view aText) noexcept
{
    int base = kDecimalBase;
    if (aText.size() > 2 && aText[0] == '0' && (aText[1] == 'x' || aText[1] == 'X'))
    {
        // from_chars accepts no "0x" prefix, so it is cut off first. A bare "0x" fails the length
        // test, stays decimal and is refused because parsing stops at the x.
        aText.remove_prefix(2);
        base = kHexBase;
    }
    // Unsigned from_chars takes no sign and no blank, and reports overflow.
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), value, base);
    // The end test refuses trailing characters: "12ab" parses as 12 but stops before the a. Empty
    // text gives an error.
    if (error != std::errc() || end != aText.data() + aText.size())
        return std::nullopt;
    return value;
}

std::optional<uint32_t> ParseTypeCode(std::string_view aText) noexcept
{
    if (aText.size() != kTypeCodeLength)
        return std::nullopt;
    uint32_t code = 0;
    // The first character goes into the lowest byte: "NPC_" becomes 0x5F43504E.
    for (size_t i = 0; i < kTypeCodeLength; ++i)
        code |= uint32_t(static_cast<unsigned char>(aText[i])) << (kBitsPerByte * i);
    return code;
}

std::string TypeCodeText(uint32_t aType)
{
    std::string text(kTypeCodeLength, '\0');
    for (size_t i = 0; i < kTypeCodeLength; ++i)
        text[i] = char((aType >> (kBitsPerByte * i)) & 0xFF);
    return text;
}

int32_t SettingInt(const Chunks::TypedValue& aValue) noexcept
{
    int32_t bits = 0;
    std::memcpy(&bits, &aValue.m_int, sizeof(bits));
    return bits;
}

float SettingFloat(const Chunks::TypedValue& aValue) noexcept
{
    const int32_t bits = SettingInt(aValue);
    float value = 0.f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::vector<uint32_t> FindUnknownTypes(const Selection& aSelection, const RecordCollection& aCollection)
{
    // The index, a pass over every record, is looked through only for a type selected that
    // is not decoded.
    std::optional<std::vector<uint32_t>> indexed;
    std::vector<uint32_t> unknown;
    for (const uint32_t type : aSelection.m_types)
    {
        // Skipping types already in the result reports a repeated selection once, in the order
        // selected.
        if (IsDecodedType(type) || Contains(unknown, type))
            continue;
        if (!indexed)
            indexed = IndexedTypes(aCollection);
        if (!Contains(*indexed, type))
            unknown.push_back(type);
    }
    return unknown;
}

std::vector<uint32_t> IndexedTypes(const RecordCollection& aCollection)
{
    // The set drops duplicates but orders by number, where the last character weighs most: "BAAA"
    // comes before "ABCD". Hence the second sort, by text.
    std::set<uint32_t> distinct;
    for (const auto& [formId, record] : aCollection.m_allRecords)
        distinct.insert(record.m_type);

    std::vector<uint32_t> types(distinct.begin(), distinct.end());
    std::sort(types.begin(), types.end(),
              [](uint32_t aLeft, uint32_t aRight) { return TypeCodeText(aLeft) < TypeCodeText(aRight); });
    return types;
}
} // namespace PluginDump
