#pragma once

// Test support: how googletest prints Kestrel's own types in a failed check. Found by
// argument-dependent lookup, so a failed comparison of strings shows the text rather
// than a list of characters.

#include <Kestrel/Containers.h>

#include <ostream>
#include <string_view>

namespace Kestrel
{
inline void PrintTo(const String& aText, std::ostream* aStream)
{
    *aStream << '"' << std::string_view(aText) << '"';
}
} // namespace Kestrel
