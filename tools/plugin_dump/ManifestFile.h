#pragma once

// The manifest as a JSON document (docs/manifest-format.md): plugin_dump --manifest
// writes one, --compare reads two and prints their differences. A manifest file is
// untrusted input: it is read only when it is a regular file of at most kMaxManifestBytes
// holding at most kMaxManifestValues JSON values nested at most kMaxManifestDepth deep and
// at most kMaxManifestFiles entries, and every key is checked for its type and range
// before anything is built from it; whatever is wrong gives one line naming the key.
// Pure functions of their streams; one thread.

#include <es_loader/Manifest.h>

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace PluginDump
{
inline constexpr size_t kMaxManifestBytes = size_t(32) << 20;
inline constexpr size_t kMaxManifestValues = size_t(2) << 20;
inline constexpr size_t kMaxManifestDepth = 16;
// Far more than a load order can load (254 standard and 4,096 light files), and than
// any real list of plugins.
inline constexpr size_t kMaxManifestFiles = 65536;

// --compare's exit statuses: the manifests agree, differ, or one cannot be read.
inline constexpr int kExitManifestsAgree = 0;
inline constexpr int kExitManifestsDiffer = 1;
inline constexpr int kExitManifestUnreadable = 2;

// A CRC-32 as the manifest and the mod managers write it: 8 upper-case hexadecimal digits.
std::string Crc32Text(uint32_t aCrc32);

// {"digest": "...", "files": [{"file", "found", "loaded", "light", "index", "size",
// "crc32", "xxh128", "masters", "records"}, ...]} on one line, then "\n".
void WriteManifestDocument(std::ostream& aOut, const Manifest& aManifest);

// The manifest aText holds; false, with the reason in aError, when it holds none.
// The "digest" key is not needed: the digest is always computed afresh.
bool ReadManifestDocument(std::string_view aText, Manifest& aManifest, std::string& aError);

// Reads the manifests at aA and aB and writes their differences to aOut, one line each
// (DescribeDifference's) or, with aJson, as {"same": bool, "differences": [...]}; a file
// that cannot be read is named on aErr. The exit status.
int CompareManifestFiles(const std::filesystem::path& aA, const std::filesystem::path& aB, bool aJson,
                         std::ostream& aOut, std::ostream& aErr);
} // namespace PluginDump
