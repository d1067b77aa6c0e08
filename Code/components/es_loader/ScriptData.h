#pragma once

// The VMAD chunk: the scripts attached to a record, each with named, typed
// properties; array properties hold values decoded like single properties of the
// element type. Object ids are converted to load order. Counts are used as stored
// but never beyond what the remaining data can hold; an array of objects in an
// unknown format (values of no size) ends the data after it. Plain values.

#include <es_loader/FormId.h>

#include <Kestrel/Buffer.h>
#include <Kestrel/Containers.h>

#include <cstdint>

namespace Chunks
{
// One scalar of a property; which member matters follows from the property's type.
struct ScriptValue
{
    uint32_t m_formId = 0;
    Kestrel::String m_string;
    int32_t m_int = 0;
    float m_float = 0.f;
    bool m_bool = false;
};

struct ScriptProperty
{
    // The stored type byte, kept unchanged; an array type is its element type + 10.
    enum class TYPE : uint32_t
    {
        kObject = 1,
        kString = 2,
        kInt = 3,
        kFloat = 4,
        kBool = 5,
        kObjectArray = 11,
        kStringArray = 12,
        kIntArray = 13,
        kFloatArray = 14,
        kBoolArray = 15,
    };

    // The five single-value types, and the five array types.
    static bool IsScalarType(TYPE aType) noexcept;
    static bool IsArrayType(TYPE aType) noexcept;
    // The type of an array type's elements; meaningful for array types only.
    static TYPE ElementType(TYPE aArrayType) noexcept;

    // Reads the value that m_type calls for; types without a value read nothing.
    void ReadValue(Kestrel::Buffer::Reader& aReader, uint16_t aObjectFormat, const FormIdPrefixMap& aFormIdPrefixes);

    Kestrel::String m_name;
    TYPE m_type{};
    uint32_t m_status = 1;
    ScriptValue m_value;
    Kestrel::Vector<ScriptValue> m_array;
};

struct Script
{
    Kestrel::String m_name;
    uint8_t m_status = 0;
    uint16_t m_propertyCount = 0;
    Kestrel::Vector<ScriptProperty> m_properties;
};

struct ScriptData
{
    ScriptData() = default;
    ScriptData(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes);

    int16_t m_version = 0;
    int16_t m_objectFormat = 0;
    uint16_t m_scriptCount = 0;
    Kestrel::Vector<Script> m_scripts;
};
} // namespace Chunks
