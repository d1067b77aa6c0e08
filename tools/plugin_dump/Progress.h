#pragma once

// Progress of a load for a person watching a terminal: a line when reading starts,
// one line rewritten in place ("\r") with the files handled out of those listed and
// the bytes read, and a closing summary. The caller decides whether the stream is a
// terminal; nothing here checks. One thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

namespace PluginDump
{
class ProgressMeter
{
public:
    explicit ProgressMeter(std::ostream& aOut) noexcept : m_out(aOut) {}

    void Start(const std::filesystem::path& aDirectory);
    // Rewrites the progress line; a shorter line blanks what the longer one left.
    void Update(size_t aFilesRead, size_t aFilesListed, uint64_t aBytesRead);
    // Ends the progress line, if any, with a summary of the load.
    void Finish(size_t aFilesListed, size_t aRecords);

private:
    std::ostream& m_out;
    // Of the progress line on screen; 0 when there is none.
    size_t m_lineLength = 0;
};

// "512 bytes", "1.5 KiB", "12.0 MiB", "2.3 GiB".
std::string ByteCountText(uint64_t aBytes);
} // namespace PluginDump
