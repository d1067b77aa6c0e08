#pragma once

// Whole-file helpers. Both work in binary mode; neither throws of its own.

#include <Kestrel/Containers.h>

#include <filesystem>

namespace Kestrel
{
// The file's bytes in a String on the current allocator. A file that cannot be
// opened or measured yields an empty String and an error line.
String ReadWholeFile(const std::filesystem::path& aPath);
// Replaces the file's content with aText; false when the file cannot be written.
bool WriteWholeFile(const std::filesystem::path& aPath, const String& aText);
} // namespace Kestrel
