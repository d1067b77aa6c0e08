/*
 * Writes the head of the report in a fixed order: data directory, load order, record counts,
 * loader messages. WriteSummary puts a blank line between the sections, and each helper writes its
 * own heading and rows. The count table merges the record index with the sizes of the decoded
 * maps, and the message table is sorted by line count and cut at kLogKindsShown.
 */
#include <plugin_dump/Summary.h>

#include <plugin_dump/NameText.h>
#include <plugin_dump/Report.h>
#include <plugin_dump/Selection.h>

#include <Kestrel/Files.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <type_traits>
#include <vector>

namespace PluginDump
{
namespace
{
constexpr char kMasterMark = 'm';

void WriteLoadOrder(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder)
{
    aOut << "Load order (" << aLoadOrder.size() << " files):\n";
    // The rows below repeat these column widths; change both together.
    aOut << kIndent << fmt::format("{:<10}{:<12}{:<8}{}\n", "index", "prefix", "kind", "file");
    for (const PluginData& plugin : aLoadOrder)
    {
        aOut << kIndent
             << fmt::format("{:<10}{:<12}{:<8}{}\n", IndexText(plugin), FormIdText(plugin.GetFormIdPrefix()),
                            KindText(plugin), NameText(plugin.m_filename));
    }
}

// Every type of the record index with its records, and the size of its map for a
// decoded type (a world LinkNavMeshes made for a mesh is in the map alone).
void WriteCounts(std::ostream& aOut, const RecordCollection& aCollection)
{
    // Keyed by the code's text, so the rows come out sorted by type code.
    std::map<std::string, size_t> indexed;
    for (const auto& [formId, record] : aCollection.m_allRecords)
        ++indexed[TypeCodeText(record.m_type)];
    std::map<std::string, size_t> decoded;
    aCollection.ForEachDecodedMap([&](const auto& aMap) {
        using T = typename std::remove_cvref_t<decltype(aMap)>::mapped_type;
        decoded[TypeCodeText(T::kType)] = aMap.size();
        // Adds a row of 0 records for a decoded type that the index lacks and leaves an existing
        // count alone. Without it such a type would have no row, as only this map is walked below.
        indexed.try_emplace(TypeCodeText(T::kType), 0);
    });

    aOut << "Record counts (" << aCollection.m_allRecords.size() << " records):\n";
    aOut << kIndent << fmt::format("{:<6}{:>10}{:>10}\n", "type", "records", "decoded");
    for (const auto& [type, count] : indexed)
    {
        // A dash means that the type has no decoded map; 0 means that its map is empty.
        const auto map = decoded.find(type);
        aOut << kIndent
             << fmt::format("{:<6}{:>10}{:>10}\n", EscapeBytes(type), count,
                            map != decoded.end() ? std::to_string(map->second) : std::string("-"));
    }
}

void WriteLog(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder, const LogTally& aLog)
{
    if (aLog.GetLines() == 0)
    {
        aOut << "Loader messages: none\n";
        return;
    }
    // Views of the file names, not copies: they rely on aLoadOrder staying unchanged during the
    // call.
    std::vector<std::string_view> names;
    for (const PluginData& plugin : aLoadOrder)
        names.emplace_back(plugin.m_filename);
    std::vector<LogKind> kinds = aLog.Kinds(names);
    // Sorting before the cut keeps the most frequent kinds. Being stable, it leaves kinds with
    // equal counts in the order Kinds gave them.
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const LogKind& aLeft, const LogKind& aRight) { return aLeft.m_lines > aRight.m_lines; });

    aOut << "Loader messages (" << aLog.GetLines() << (aLog.GetLines() == 1 ? " line, " : " lines, ") << kinds.size()
         << (kinds.size() == 1 ? " kind" : " kinds") << "):\n";
    aOut << kIndent << fmt::format("{:>8}  {:<9}{}\n", "lines", "level", "first line");
    // With 23 kinds, 20 are listed and the last line reads "and 3 more kinds" with the sum of
    // their lines; with 20 or fewer that line is left out.
    const size_t shown = std::min(kinds.size(), kLogKindsShown);
    for (size_t i = 0; i < shown; ++i)
    {
        // The level name is a view, so its text is built from data and size rather than from a
        // terminating zero.
        const spdlog::string_view_t level = spdlog::level::to_string_view(kinds[i].m_level);
        aOut << kIndent
             << fmt::format("{:>8}  {:<9}{}\n", kinds[i].m_lines, std::string(level.data(), level.size()),
                            NameText(kinds[i].m_first));
    }
    if (shown == kinds.size())
        return;
    uint64_t rest = 0;
    for (size_t i = shown; i < kinds.size(); ++i)
        rest += kinds[i].m_lines;
    aOut << kIndent << "and " << kinds.size() - shown << " more kinds, " << rest << " lines\n";
}
} // namespace

const char* KindText(const PluginData& aPlugin) noexcept
{
    // Tested first, so a light file reads "light" whatever its name ends in.
    if (aPlugin.m_isLight)
        return "light";
    // The empty test must come first, because back() on an empty name is undefined.
    return !aPlugin.m_filename.empty() && aPlugin.m_filename.back() == kMasterMark ? "master" : "plugin";
}

void WriteSummary(std::ostream& aOut, const std::filesystem::path& aDirectory,
                  const Kestrel::Vector<PluginData>& aLoadOrder, const RecordCollection& aCollection,
                  const LogTally& aLog)
{
    aOut << "Data directory: " << Kestrel::ToUtf8(aDirectory) << '\n';
    WriteLoadOrder(aOut, aLoadOrder);
    aOut << '\n';
    WriteCounts(aOut, aCollection);
    aOut << '\n';
    WriteLog(aOut, aLoadOrder, aLog);
}
} // namespace PluginDump
