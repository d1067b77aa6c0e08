#pragma once

// Progress of a load for a person watching a terminal: a line when reading starts,
// one line rewritten in place ("\r") with the files handled out of those listed and
// the bytes read, and a closing summary. A message printed meanwhile goes between
// Clear, which blanks the progress line, and Redraw, which draws it again below the
// message. The caller decides whether the stream is a terminal; nothing here checks.
// One thread.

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
    // How far the walk of a file goes between two updates: a large file moves the line
    // many times, at no cost a load can measure.
    static constexpr uint64_t kWalkStep = uint64_t(4) << 20;

    explicit ProgressMeter(std::ostream& aOut) noexcept : m_out(aOut) {}
    // Clears a progress line still drawn, as when the load ends in an exception.
    ~ProgressMeter() { Clear(); }
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    void Start(const std::filesystem::path& aDirectory);
    // Rewrites the progress line; a shorter line blanks what the longer one left.
    void Update(size_t aFilesRead, size_t aFilesListed, uint64_t aBytesRead);
    // Blanks the progress line, if one is drawn, and leaves the cursor at its start.
    void Clear();
    // Draws the last progress line again after Clear.
    void Redraw();
    // Ends the progress line, if any, with a summary of the load.
    void Finish(size_t aFilesListed, size_t aRecords);

private:
    void Draw();

    std::ostream& m_out;
    // The last progress line; empty before the first.
    std::string m_line;
    // Of the progress line on screen; 0 when there is none.
    size_t m_lineLength = 0;
};

// "512 bytes", "1.5 KiB", "12.0 MiB", "2.3 GiB".
std::string ByteCountText(uint64_t aBytes);
} // namespace PluginDump
