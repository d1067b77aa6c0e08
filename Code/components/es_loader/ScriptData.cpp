#include <es_loader/ScriptData.h>

#include <es_loader/Chunks.h>

#include <utility>

namespace Chunks
{
namespace
{
using TYPE = ScriptProperty::TYPE;

// An array type is its element type plus this.
constexpr uint32_t kArrayTypeOffset = 10;
constexpr uint16_t kObjectFormatIdFirst = 1;
constexpr uint16_t kObjectFormatIdLast = 2;
// Both object formats hold a form id and two 16-bit fields (alias, unused).
constexpr size_t kObjectValueSize = 8;
constexpr size_t kObjectIdSize = 4;
// The fewest bytes a script (name length, status, property count) and a property
// (name length, type, status) can take; they bound the counts by the data left.
constexpr size_t kMinScriptSize = 5;
constexpr size_t kMinPropertySize = 4;

// The bytes one value of aType takes at least.
size_t MinValueSize(TYPE aType, uint16_t aObjectFormat)
{
    switch (aType)
    {
    case TYPE::kObject:
        return aObjectFormat == kObjectFormatIdFirst || aObjectFormat == kObjectFormatIdLast ? kObjectValueSize : 0;
    case TYPE::kString:
        return sizeof(uint16_t);
    case TYPE::kInt:
        return sizeof(int32_t);
    case TYPE::kFloat:
        return sizeof(float);
    case TYPE::kBool:
        return sizeof(uint8_t);
    default:
        return 0;
    }
}

void ReadObject(Kestrel::Buffer::Reader& aReader, uint16_t aObjectFormat, const FormIdPrefixMap& aFormIdPrefixes,
                ScriptValue& aValue)
{
    if (aObjectFormat == kObjectFormatIdLast)
    {
        aReader.Advance(kObjectValueSize - kObjectIdSize);
        aValue.m_formId = ReadFormId(aReader, aFormIdPrefixes);
        return;
    }
    if (aObjectFormat == kObjectFormatIdFirst)
    {
        aValue.m_formId = ReadFormId(aReader, aFormIdPrefixes);
        aReader.Advance(kObjectValueSize - kObjectIdSize);
    }
}
} // namespace

bool ScriptProperty::IsScalarType(TYPE aType) noexcept
{
    return aType >= TYPE::kObject && aType <= TYPE::kBool;
}

bool ScriptProperty::IsArrayType(TYPE aType) noexcept
{
    return aType >= TYPE::kObjectArray && aType <= TYPE::kBoolArray;
}

TYPE ScriptProperty::ElementType(TYPE aArrayType) noexcept
{
    return TYPE(uint32_t(aArrayType) - kArrayTypeOffset);
}

void ScriptProperty::ReadValue(Kestrel::Buffer::Reader& aReader, uint16_t aObjectFormat,
                               const FormIdPrefixMap& aFormIdPrefixes)
{
    if (IsArrayType(m_type))
    {
        uint32_t count = 0;
        aReader.Read(count);
        const TYPE elementType = ElementType(m_type);
        const size_t elementSize = MinValueSize(elementType, aObjectFormat);
        const size_t taken = CountThatFits(aReader, count, elementSize);
        m_array.reserve(taken);
        for (size_t i = 0; i < taken; ++i)
        {
            ScriptProperty element;
            element.m_type = elementType;
            element.ReadValue(aReader, aObjectFormat, aFormIdPrefixes);
            m_array.push_back(std::move(element.m_value));
        }
        // Objects of an unknown format read no bytes, so nothing tells where the
        // next property starts; reading on would let every later property claim
        // the same bytes for another array of empty values.
        if (taken < count || (elementSize == 0 && taken > 0))
            SkipToEnd(aReader);
        return;
    }

    switch (m_type)
    {
    case TYPE::kObject:
        ReadObject(aReader, aObjectFormat, aFormIdPrefixes, m_value);
        break;
    case TYPE::kString:
        m_value.m_string = ReadSizedString(aReader);
        break;
    case TYPE::kInt:
        aReader.Read(m_value.m_int);
        break;
    case TYPE::kFloat:
        aReader.Read(m_value.m_float);
        break;
    case TYPE::kBool:
    {
        uint8_t stored = 0;
        aReader.Read(stored);
        m_value.m_bool = stored != 0;
        break;
    }
    default:
        break;
    }
}

ScriptData::ScriptData(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes)
{
    aReader.Read(m_version);
    aReader.Read(m_objectFormat);
    aReader.Read(m_scriptCount);
    const uint16_t objectFormat = uint16_t(m_objectFormat);

    // Counts the data cannot hold are cut; the reader then ends so nothing later is read.
    const size_t scriptCount = CountThatFits(aReader, m_scriptCount, kMinScriptSize);
    m_scripts.reserve(scriptCount);
    for (size_t i = 0; i < scriptCount; ++i)
    {
        Script script;
        script.m_name = ReadSizedString(aReader);
        aReader.Read(script.m_status);
        aReader.Read(script.m_propertyCount);

        const size_t propertyCount = CountThatFits(aReader, script.m_propertyCount, kMinPropertySize);
        script.m_properties.reserve(propertyCount);
        for (size_t j = 0; j < propertyCount; ++j)
        {
            ScriptProperty property;
            property.m_name = ReadSizedString(aReader);
            uint8_t type = 0;
            aReader.Read(type);
            property.m_type = TYPE(type);
            if (uint8_t status = 0; aReader.Read(status))
                property.m_status = status;
            property.ReadValue(aReader, objectFormat, aFormIdPrefixes);
            script.m_properties.push_back(std::move(property));
        }
        if (propertyCount < script.m_propertyCount)
            SkipToEnd(aReader);
        m_scripts.push_back(std::move(script));
    }
    if (scriptCount < m_scriptCount)
        SkipToEnd(aReader);
}
} // namespace Chunks
