#pragma once

// The settings that the ini fuzz targets load into: one of every type, under the default
// section, under sections of their own and under a name with several colons; one text
// setting is hidden and locked.

#include <console/ConsoleRegistry.h>

#include <cstdint>

namespace Fuzzing
{
inline void AddEverySettingType(Console::ConsoleRegistry& aRegistry)
{
    aRegistry.RegisterSetting<bool>("b", "", false);
    aRegistry.RegisterSetting<int32_t>("i", "", 1);
    aRegistry.RegisterSetting<int64_t>("section:i64", "", -2);
    aRegistry.RegisterSetting<uint32_t>("u", "", 3);
    aRegistry.RegisterSetting<uint64_t>("section:u64", "", 4);
    aRegistry.RegisterSetting<float>("f", "", 0.1f);
    aRegistry.RegisterSetting<float>("other:g", "", -1.5f);
    aRegistry.RegisterSetting<const char*>("text", "", "text");
    aRegistry.RegisterSetting<const char*>("a:b:text", "", "",
                                           Console::SettingBase::kHidden | Console::SettingBase::kLocked);
}
} // namespace Fuzzing
