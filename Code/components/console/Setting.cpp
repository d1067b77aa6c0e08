/*
 * Keeps a setting's value in the m_value member that its type tag selects, and changes it from
 * text. AssignNumber serves the numeric kinds and AssignText the string kind; each leaves settings
 * of other kinds untouched. Announce links a setting into the pending list, from which a registry
 * binds it.
 */
#include <console/Setting.h>

#include <Kestrel/Assert.h>

#include <charconv>
#include <system_error>

namespace Console
{
namespace
{
// from_chars reports both a missing number and one out of range, and never writes the
// target on failure, so no value is ever truncated or wrapped.
template <class T> bool ParseInto(std::string_view aText, T& aTarget) noexcept
{
    T value{};
    const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
    if (error != std::errc())
        return false;
    aTarget = value;
    return true;
}
} // namespace

const char* TypeName(Type aType) noexcept
{
    switch (aType)
    {
    case Type::kBoolean:
        return "bool";
    case Type::kInt:
        return "int32";
    case Type::kInt64:
        return "int64";
    case Type::kUInt:
        return "uint32";
    case Type::kUInt64:
        return "uint64";
    case Type::kFloat:
        return "float";
    case Type::kString:
        return "text";
    }
    return "?";
}

SettingBase::SettingBase(Type aType, const char* aName, const char* aDescription, uint8_t aFlags, size_t aSize) noexcept
    : m_flags(aFlags)
    , m_type(aType)
    , m_name(aName)
    , m_description(aDescription)
    , m_size(aSize)
    , m_value{}
    , m_next(nullptr)
{
}

void SettingBase::Announce() noexcept
{
    m_next = s_pendingSettings;
    s_pendingSettings = this;
}

const char* SettingBase::GetString() const noexcept
{
    const Type type = m_type;
    Assert(type == Type::kString, "Must be a string");
    if (type != Type::kString)
        return "";
    return m_value.m_string;
}

void SettingBase::AssignText(std::string_view aText)
{
    if (m_type != Type::kString)
        return;

    auto& text = static_cast<Setting<const char*>&>(*this);
    text.m_storage.assign(aText.data(), aText.size());
    m_size = text.m_storage.size();
    // Fetched again after each assign, since a longer text can move the buffer; a pointer obtained
    // earlier from GetString must not be kept across this call.
    m_value.m_string = text.m_storage.c_str();
}

bool SettingBase::AssignNumber(std::string_view aText) noexcept
{
    // The target type sets the range: "3000000000" is refused for kInt but fits kUInt, and "-5" is
    // refused for the unsigned kinds. A refused text leaves the old value in place.
    switch (m_type)
    {
    case Type::kInt:
        return ParseInto(aText, m_value.m_int);
    case Type::kInt64:
        return ParseInto(aText, m_value.m_int64);
    case Type::kUInt:
        return ParseInto(aText, m_value.m_uint);
    case Type::kUInt64:
        return ParseInto(aText, m_value.m_uint64);
    case Type::kFloat:
        return ParseInto(aText, m_value.m_float);
    default:
        return false;
    }
}

Setting<const char*>::Setting(const char* aName, const char* aDescription, const char* aInitialValue, uint8_t aFlags)
    : SettingBase(Type::kString, aName, aDescription, aFlags, 0)
{
    // The text is set before Announce, so the setting enters the pending list with its value
    // ready; a null initial value counts as empty.
    AssignText(aInitialValue ? aInitialValue : "");
    Announce();
}
} // namespace Console
