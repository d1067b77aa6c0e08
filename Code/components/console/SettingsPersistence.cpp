#include <console/SettingsPersistence.h>

#include <console/ConsoleRegistry.h>

#include <Kestrel/Assert.h>
#include <Kestrel/Files.h>

// Settings are narrow text throughout, so no wide-character converter is needed (and
// the generic one wants a header that not every SimpleIni package ships). Some packages
// hide the template bodies behind SI_IMPLEMENTATION and ship a compiled library instead;
// asking for the bodies keeps SimpleIni out of what the console's users must link.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

namespace Console
{
namespace
{
// SimpleIni 4.19 returns plain ints where older releases had an enum SI_Error; this
// keeps the checks spelled SI_Error::SI_OK, and so reported alike, against either.
struct SI_Error
{
    static constexpr auto SI_OK = ::SI_OK;
};

using IniDocument = CSimpleIniTempl<char, SI_NoCase<char>, SI_ConvertA<char>>;

constexpr const char* kDefaultSection = "general";
// Numeric values this long are no number a setting can hold; they are not read.
constexpr size_t kMaxNumericText = 64;

void ConfigureDocument(IniDocument& aIni)
{
    aIni.SetUnicode(false);
    aIni.SetMultiKey(false);
    aIni.SetMultiLine(false);
    aIni.SetSpaces(false);
}

template <class T> std::string NumberToText(T aValue)
{
    std::array<char, kMaxNumericText> text{};
    // Without a format, to_chars gives the shortest text that reads back to the same value.
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), aValue);
    return std::string(text.data(), end);
}

void ReadValue(const IniDocument& aIni, const char* aSection, const char* aKey, SettingBase& aSetting)
{
    switch (aSetting.m_type)
    {
    case Type::kBoolean:
        aSetting.m_value.m_bool = aIni.GetBoolValue(aSection, aKey, aSetting.m_value.m_bool);
        return;
    case Type::kString:
        aSetting.AssignText(aIni.GetValue(aSection, aKey, aSetting.GetString()));
        return;
    default:
        break;
    }

    const char* text = aIni.GetValue(aSection, aKey, nullptr);
    if (!text)
        return;
    const std::string_view view(text);
    if (view.empty() || view.size() >= kMaxNumericText)
        return;
    aSetting.AssignNumber(view);
}
} // namespace

std::optional<std::string> SettingValueText(const SettingBase& aSetting)
{
    const SettingBase::Value& value = aSetting.m_value;
    switch (aSetting.m_type)
    {
    case Type::kBoolean:
        return value.m_bool ? "true" : "false";
    case Type::kInt:
        return NumberToText(value.m_int);
    case Type::kInt64:
        return NumberToText(value.m_int64);
    case Type::kUInt:
        return NumberToText(value.m_uint);
    case Type::kUInt64:
        return NumberToText(value.m_uint64);
    case Type::kFloat:
        return NumberToText(value.m_float);
    case Type::kString:
        return aSetting.GetString();
    }
    return std::nullopt;
}

std::pair<std::string, std::string> SplitSettingName(const SettingBase& aSetting)
{
    const std::string_view name(aSetting.m_name);
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos)
        return {kDefaultSection, std::string(name)};
    return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

bool SaveSettingsToIni(const ConsoleRegistry& aRegistry, const std::filesystem::path& aPath)
{
    IniDocument ini;
    ConfigureDocument(ini);

    for (const SettingBase* setting : aRegistry.GetSettings())
    {
        const std::optional<std::string> text = SettingValueText(*setting);
        if (!text)
            continue;
        const auto [section, key] = SplitSettingName(*setting);
        ini.SetValue(section.c_str(), key.c_str(), text->c_str());
    }

    std::string text;
    const auto error = ini.Save(text, true);
    Assert(error == SI_Error::SI_OK, "Saving the ini failed");

    const Kestrel::String file(text.data(), text.size());
    // A crash or a full disk part way must not cost the settings saved before.
    return Kestrel::ReplaceWholeFile(aPath, file);
}

void LoadSettingsFromIni(ConsoleRegistry& aRegistry, const std::filesystem::path& aPath)
{
    IniDocument ini;
    ConfigureDocument(ini);

    const Kestrel::String file = Kestrel::ReadWholeFile(aPath);
    const std::string buf(file.c_str());
    Assert(ini.LoadData(buf.c_str()) == SI_Error::SI_OK, "Failed to load ini data");

    for (SettingBase* setting : aRegistry.GetSettings())
    {
        const auto [section, key] = SplitSettingName(*setting);
        ReadValue(ini, section.c_str(), key.c_str(), *setting);
    }
}
} // namespace Console
