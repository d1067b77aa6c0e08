#pragma once

// Platform services the core library's own sources use; defined in Platform.cpp, the one
// file that differs between systems.

#include <filesystem>

namespace Kestrel
{
// Flushes aFrom to disk and renames it to aTo, replacing aTo in one step: a reader sees
// either the old file or the new one. False when either step fails; aTo is then untouched.
bool RenameOver(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) noexcept;
} // namespace Kestrel
