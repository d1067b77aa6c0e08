#pragma once

// The real plugin files that ship beside the repository, by other people: the "blank"
// load order under KESTREL_CORPUS_DIR (which es_loader_testing defines). The folder is
// shared and read-only, so a test reads a copy; a test skips when it is not there.

#include <filesystem>

namespace PluginFiles
{
inline const std::filesystem::path kCorpus = std::filesystem::path(KESTREL_CORPUS_DIR) / "blank";

// Copies every file of kCorpus into the folder aData.
inline void CopyCorpus(const std::filesystem::path& aData)
{
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus))
        std::filesystem::copy_file(entry.path(), aData / entry.path().filename());
}
} // namespace PluginFiles
