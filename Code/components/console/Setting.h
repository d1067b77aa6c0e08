#pragma once

// A console setting: a named, typed value that "set" changes and the ini functions
// persist. Flags are fixed at construction: kHidden keeps a setting out of "help",
// kLocked keeps "set" from changing it. Like commands, every setting links itself at the
// front of s_pendingSettings once built (not locked) and is neither copied nor moved.
// Values are written without a lock by the thread that processes console commands.

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace Console
{
enum class Type : uint16_t
{
    kBoolean = 1,
    kInt = 2,
    kInt64 = 3,
    kUInt = 4,
    kUInt64 = 5,
    kFloat = 6,
    kString = 7,
};

// The name users see for a kind: "bool", "int32", "int64", "uint32", "uint64", "float",
// "text"; "?" for a value that names no kind.
const char* TypeName(Type aType) noexcept;

struct SettingBase
{
    enum Flags : uint8_t
    {
        kHidden = 1 << 0,
        kLocked = 1 << 1,
    };

    // The member in use is the one m_type names.
    union Value
    {
        bool m_bool;
        int32_t m_int;
        int64_t m_int64;
        uint32_t m_uint;
        uint64_t m_uint64;
        float m_float;
        const char* m_string;
    };

    SettingBase(const SettingBase&) = delete;
    SettingBase& operator=(const SettingBase&) = delete;

    // The characters of a text setting; reports an assertion and gives "" for other kinds.
    const char* GetString() const noexcept;
    // Replaces a text setting's characters (m_size and m_value follow); other kinds ignore it.
    void AssignText(std::string_view aText);
    // Reads a number of the setting's kind from the start of aText: an optional '-' for
    // the signed kinds, then digits (or a decimal float, "inf" or "nan"); what follows is
    // ignored. False, and the value unchanged, when nothing converts, the number does
    // not fit, or the setting is not numeric.
    bool AssignNumber(std::string_view aText) noexcept;

    uint8_t m_flags;
    Type m_type;
    // Not owned; compared byte for byte.
    const char* m_name;
    const char* m_description;
    // Bytes of the value; the length of the text for a text setting.
    size_t m_size;
    Value m_value;
    // Next older pending setting; null once bound.
    SettingBase* m_next;

    static inline SettingBase* s_pendingSettings = nullptr;

protected:
    // Only Setting<T> builds settings, so a kString setting is always a Setting<const char*>.
    SettingBase(Type aType, const char* aName, const char* aDescription, uint8_t aFlags, size_t aSize) noexcept;
    // Links the setting into s_pendingSettings; the last step of every constructor, so that
    // a constructor that throws leaves no pending link to a setting that never was.
    void Announce() noexcept;
};

// The setting kind of a value type: bool, 32- or 64-bit integers, float, const char* text.
template <class T> constexpr Type TypeOf()
{
    if constexpr (std::is_same_v<T, bool>)
        return Type::kBoolean;
    else if constexpr (std::is_same_v<T, float>)
        return Type::kFloat;
    else if constexpr (std::is_same_v<T, const char*>)
        return Type::kString;
    else
    {
        static_assert(std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8), "unsupported setting type");
        if constexpr (std::is_signed_v<T>)
            return sizeof(T) == 4 ? Type::kInt : Type::kInt64;
        else
            return sizeof(T) == 4 ? Type::kUInt : Type::kUInt64;
    }
}

template <class T> constexpr auto ValueMemberOf()
{
    constexpr Type type = TypeOf<T>();
    if constexpr (type == Type::kBoolean)
        return &SettingBase::Value::m_bool;
    else if constexpr (type == Type::kInt)
        return &SettingBase::Value::m_int;
    else if constexpr (type == Type::kInt64)
        return &SettingBase::Value::m_int64;
    else if constexpr (type == Type::kUInt)
        return &SettingBase::Value::m_uint;
    else if constexpr (type == Type::kUInt64)
        return &SettingBase::Value::m_uint64;
    else
        return &SettingBase::Value::m_float;
}

template <class T> struct Setting : SettingBase
{
    Setting(const char* aName, const char* aDescription, T aInitialValue, uint8_t aFlags = 0) noexcept
        : SettingBase(TypeOf<T>(), aName, aDescription, aFlags, sizeof(T))
    {
        m_value.*ValueMemberOf<T>() = aInitialValue;
        Announce();
    }

    T Get() const noexcept { return static_cast<T>(m_value.*ValueMemberOf<T>()); }
};

// The text kind owns its characters; m_value points at them.
template <> struct Setting<const char*> : SettingBase
{
    // A null aInitialValue is taken as "". Throws std::bad_alloc when the text cannot be stored.
    Setting(const char* aName, const char* aDescription, const char* aInitialValue, uint8_t aFlags = 0);

    const char* Get() const noexcept { return m_value.m_string; }

    Kestrel::String m_storage;
};
} // namespace Console
