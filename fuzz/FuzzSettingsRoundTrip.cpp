// The settings ini round trip as a property: arbitrary text is loaded into a registry
// holding settings of every type and saved; the saved text, loaded into a fresh registry
// and saved again, must give the same text, and no setting may differ between the two
// registries. A broken property is printed and aborts, which the fuzzer reports.
#include "FuzzSettings.h"
#include "FuzzSupport.h"

#include <console/SettingsPersistence.h>

#include <Kestrel/Files.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace
{
using Console::SettingBase;
using Console::Type;

constexpr const char* kOutputLogger = "FuzzRoundTrip";

// Floats compare by their bits; any two NaNs of one sign are alike, since the text of a
// NaN does not keep its payload.
bool SameValue(const SettingBase& aFirst, const SettingBase& aSecond)
{
    if (aFirst.m_type == Type::kString)
        return std::string_view(aFirst.GetString()) == aSecond.GetString();
    if (aFirst.m_type == Type::kFloat && std::isnan(aFirst.m_value.m_float))
        return std::isnan(aSecond.m_value.m_float) &&
               std::signbit(aFirst.m_value.m_float) == std::signbit(aSecond.m_value.m_float);
    return std::memcmp(&aFirst.m_value, &aSecond.m_value, aFirst.m_size) == 0;
}

[[noreturn]] void Fail(const char* aWhat, std::string_view aFirst, std::string_view aSecond)
{
    std::fprintf(stderr, "Settings round trip broken: %s\n--- first\n%.*s\n--- second\n%.*s\n", aWhat,
                 int(aFirst.size()), aFirst.data(), int(aSecond.size()), aSecond.data());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static const std::filesystem::path s_input = [] {
        Fuzzing::Silence(kOutputLogger);
        return Fuzzing::ScratchPath("-roundtrip.ini");
    }();
    static const std::filesystem::path s_first = Fuzzing::ScratchPath("-roundtrip-first.ini");
    static const std::filesystem::path s_second = Fuzzing::ScratchPath("-roundtrip-second.ini");
    Fuzzing::WriteInput(s_input, aData, aSize);

    Console::ConsoleRegistry first(kOutputLogger);
    Fuzzing::AddEverySettingType(first);
    Console::LoadSettingsFromIni(first, s_input);
    Console::SaveSettingsToIni(first, s_first);

    Console::ConsoleRegistry second(kOutputLogger);
    Fuzzing::AddEverySettingType(second);
    Console::LoadSettingsFromIni(second, s_first);
    Console::SaveSettingsToIni(second, s_second);

    const Kestrel::String firstText = Kestrel::ReadWholeFile(s_first);
    const Kestrel::String secondText = Kestrel::ReadWholeFile(s_second);
    if (firstText != secondText)
        Fail("the saved texts differ", firstText, secondText);

    const auto& firstSettings = first.GetSettings();
    const auto& secondSettings = second.GetSettings();
    for (size_t i = 0; i < firstSettings.size(); ++i)
    {
        if (!SameValue(*firstSettings[i], *secondSettings[i]))
            Fail(firstSettings[i]->m_name, firstText, secondText);
    }
    return 0;
}
