#pragma once

// Checks that vet user text before the console acts on it. Stateless, allocation-free,
// callable from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace Console
{
// Structural UTF-8 check: lead and continuation bytes only, and no encoded UTF-16
// surrogates. Overlong forms and code points past U+10FFFF pass.
bool CheckIsValidUTF8(const std::string& aText);
// True when the text is made only of '0'-'9' and '.'; no sign, no exponent. False for
// an empty text, which is no number.
bool IsNumber(std::string_view aText);
// "true", "TRUE", "1" and "false", "FALSE", "0", case-sensitive; nothing else has a value.
std::optional<bool> ParseBool(std::string_view aText);
} // namespace Console
