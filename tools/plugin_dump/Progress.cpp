/*
 * Keeps one terminal line up to date by returning to its start and overwriting it. The text and
 * its length on screen are kept apart: Clear resets only the length, so Redraw can bring the text
 * back, while Finish drops both.
 */
#include <plugin_dump/Progress.h>

#include <plugin_dump/PluginDump.h>

#include <Kestrel/Files.h>

#include <fmt/format.h>

#include <array>

namespace PluginDump
{
namespace
{
constexpr uint64_t kUnitStep = 1024;
} // namespace

void ProgressMeter::Start(const std::filesystem::path& aDirectory)
{
    m_out << kMessagePrefix << "reading the load order in " << Kestrel::ToUtf8(aDirectory) << '\n' << std::flush;
}

void ProgressMeter::Update(size_t aFilesRead, size_t aFilesListed, uint64_t aBytesRead)
{
    m_line =
        fmt::format("{}{} of {} files read, {}", kMessagePrefix, aFilesRead, aFilesListed, ByteCountText(aBytesRead));
    Draw();
}

void ProgressMeter::Draw()
{
    std::string line = m_line;
    const size_t length = line.size();
    // If 50 characters were on screen and the new line has 46, four spaces cover the old end.
    if (length < m_lineLength)
        line.append(m_lineLength - length, ' ');
    m_lineLength = length;
    m_out << '\r' << line << std::flush;
}

void ProgressMeter::Clear()
{
    if (m_lineLength == 0)
        return;
    m_out << '\r' << std::string(m_lineLength, ' ') << '\r' << std::flush;
    m_lineLength = 0;
}

void ProgressMeter::Redraw()
{
    // Does nothing while a line is on screen or before the first Update.
    if (m_lineLength == 0 && !m_line.empty())
        Draw();
}

void ProgressMeter::Finish(size_t aFilesListed, size_t aRecords)
{
    // The last progress line stays visible, with the summary below it.
    if (m_lineLength > 0)
        m_out << '\n';
    m_lineLength = 0;
    m_line.clear();
    m_out << kMessagePrefix << aFilesListed << " files listed, " << aRecords << " records loaded\n" << std::flush;
}

std::string ByteCountText(uint64_t aBytes)
{
    if (aBytes < kUnitStep)
        return fmt::format("{} bytes", aBytes);

    constexpr std::array<const char*, 3> kUnits = {"KiB", "MiB", "GiB"};
    double value = double(aBytes) / double(kUnitStep);
    size_t unit = 0;
    // Stops at the last unit, so 5 TiB reads "5120.0 GiB".
    while (value >= double(kUnitStep) && unit + 1 < kUnits.size())
    {
        value /= double(kUnitStep);
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}
} // namespace PluginDump
