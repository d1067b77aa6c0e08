#pragma once

// What the core library asks of the operating system beyond the standard library.
// Implemented in Platform.cpp, the one platform-specific file of the library.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace Kestrel::Platform
{
// Maps the whole of a regular file read-only. False when the path names no regular
// file that can be opened and mapped; an empty file succeeds with null data, size 0.
bool MapFile(const std::filesystem::path& aPath, uint8_t*& aData, size_t& aSize) noexcept;
// Undoes a MapFile that gave aData (not null) and aSize.
void UnmapFile(uint8_t* aData, size_t aSize) noexcept;

// Flushes aFrom to disk and renames it to aTo, replacing aTo in one step: a reader sees
// either the old file or the new one. False when either step fails; aTo is then untouched.
bool RenameOver(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) noexcept;
} // namespace Kestrel::Platform
