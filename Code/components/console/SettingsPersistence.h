#pragma once

// Saves every setting of a registry as ini text and reads such text back. A name "x:y"
// is key y of section x; any other name is a key of section "general". Section and key
// names match case-insensitively. Neither function locks: call them on the thread that
// processes console commands, or while none runs.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace Console
{
class ConsoleRegistry;
struct SettingBase;

// Hidden and locked settings are written too. The file is replaced whole or not at all:
// when it cannot be, an error line names it, the old file stays as it was, and the result
// is false, so that a host can tell the user the settings were not kept.
bool SaveSettingsToIni(const ConsoleRegistry& aRegistry, const std::filesystem::path& aPath);
// Sets every registered setting found in the file, locked ones included; values that do
// not read back, and settings missing from the file, stay. A file that cannot be read
// changes nothing (the read logs an error).
void LoadSettingsFromIni(ConsoleRegistry& aRegistry, const std::filesystem::path& aPath);
// The text a setting's value is saved as; nothing for a type that is not saved.
std::optional<std::string> SettingValueText(const SettingBase& aSetting);
// Section and key of a setting; only the first ':' splits.
std::pair<std::string, std::string> SplitSettingName(const SettingBase& aSetting);
} // namespace Console
