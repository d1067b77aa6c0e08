/*
 * Renders the load order, its cleaning counts and the successions between files as one HTML page.
 * The PageWriter constructor escapes the names once and groups the successions into runs, one Pair
 * for each from-file and to-file; Write then fills the template's fragments with the file rows,
 * the matrix of pairs and the lists of ids behind them. Matrix and Lists both work from m_pairs
 * and use load-order positions, not prefixes, to identify files, so a cell and its list carry the
 * same two numbers. The largest pair must be known before the first cell is rendered, as it sets
 * the heat scale.
 */
#include <plugin_dump/Page.h>

#include <plugin_dump/ManifestFile.h>
#include <plugin_dump/PageResources.h>
#include <plugin_dump/PageTemplate.h>
#include <plugin_dump/Report.h>
#include <plugin_dump/Selection.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace PluginDump
{
namespace
{
// The heat map's steps: html/page.css colours h1 to h8.
constexpr unsigned kHeatSteps = 8;

// The records of one pair of files: aSuccessions[m_first, m_end).
struct Pair
{
    // m_from and m_to are positions in the load order, which index m_names and m_positions
    // directly; a Succession holds prefixes instead.
    size_t m_from = 0;
    size_t m_to = 0;
    size_t m_first = 0;
    size_t m_end = 0;

    size_t Count() const noexcept { return m_end - m_first; }
};

// The view borrows aText's characters and must not outlive it. EditorId passes such a view on, so
// its result lasts only as long as the record in the collection.
std::string_view Bytes(const Kestrel::String& aText)
{
    return std::string_view(aText.data(), aText.size());
}

// The editor id of the record the collection keeps for aFormId, when its type has one.
std::string_view EditorId(const RecordCollection& aCollection, uint32_t aFormId, uint32_t aType)
{
    std::string_view editorId;
    aCollection.ForEachDecodedMap([&](const auto& aMap) {
        using T = typename std::remove_cvref_t<decltype(aMap)>::mapped_type;
        // Record types without an m_editorId are dropped at compile time, and their ids give an
        // empty view.
        if constexpr (requires(const T& aRecord) { aRecord.m_editorId; })
        {
            // The id may be stored under another type than the one asked for; that record's editor
            // id is not taken.
            if (aType != T::kType)
                return;
            const auto found = aMap.find(aFormId);
            if (found != aMap.end())
                editorId = Bytes(found->second.m_editorId);
        }
    });
    return editorId;
}

// 1 for a count of 1, kHeatSteps for the largest, logarithmic between.
unsigned Heat(size_t aCount, size_t aLargest)
{
    // The logarithm of 1 is 0, so a largest count of 1 would divide by zero below.
    if (aLargest <= 1)
        return 1;
    // aCount must be at least 1, as every Pair's count is. With a largest count of 1000, a count
    // of 1 gives step 1, 10 gives 1 + round(2.33) = 3, 100 gives 1 + round(4.67) = 6, and 1000
    // gives 8. On a linear scale 10 and 1 would look alike.
    const double step = std::log(double(aCount)) / std::log(double(aLargest));
    return 1 + std::min(kHeatSteps - 1, unsigned(std::lround(step * (kHeatSteps - 1))));
}

// Keeps references to all four arguments, which must outlive it. aFiles runs parallel to
// aLoadOrder: element i of both is the same file, and aFiles may not be the longer one.
class PageWriter
{
public:
    PageWriter(const Kestrel::Vector<PluginData>& aLoadOrder, const Kestrel::Vector<FileCleaning>& aFiles,
               const Kestrel::Vector<Succession>& aSuccessions, const RecordCollection& aCollection)
        : m_template(PageMarkup())
        , m_loadOrder(aLoadOrder)
        , m_files(aFiles)
        , m_successions(aSuccessions)
        , m_collection(aCollection)
    {
        for (size_t i = 0; i < aLoadOrder.size(); ++i)
        {
            // Each name is used again in rows, column headers, cells and lists, so it is escaped
            // once here and later looked up by position.
            m_names.push_back(Html::EscapeName(Bytes(aLoadOrder[i].m_filename)));
            m_positions.push_back(Html::Number(i));
        }
        FindPairs();
    }

    Html Write() const
    {
        uint64_t records = 0;
        uint64_t overrides = 0;
        uint64_t itm = 0;
        uint64_t udr = 0;
        uint64_t nav = 0;
        Html rows;
        // One pass builds the rows and adds up the totals, so the figures at the head of the page
        // agree with the table.
        for (size_t i = 0; i < m_files.size(); ++i)
        {
            const FileCleaning& file = m_files[i];
            records += file.m_records;
            overrides += file.m_overrides;
            itm += file.m_itm;
            udr += file.m_udr;
            nav += file.m_nav;
            // A file without a CRC gets an empty cell rather than a zero, which could be read as a
            // real checksum.
            const Html crc = Html::Escape(file.m_crc32 ? Crc32Text(*file.m_crc32) : std::string());
            const Html warn = Html::Trusted(" warn");
            const Html none;
            m_template.Render(rows, "file-row",
                              {{"file", m_names[i]},
                               {"position", m_positions[i]},
                               {"index", Html::Escape(IndexText(m_loadOrder[i]))},
                               {"records", Html::Number(file.m_records)},
                               {"overrides", Html::Number(file.m_overrides)},
                               {"itm", Html::Number(file.m_itm)},
                               {"udr", Html::Number(file.m_udr)},
                               {"nav", Html::Number(file.m_nav)},
                               {"itmMark", file.m_itm ? warn : none},
                               {"udrMark", file.m_udr ? warn : none},
                               {"navMark", file.m_nav ? warn : none},
                               {"crc32", crc}});
        }
        return m_template.Render("page", {{"fileCount", Html::Number(m_files.size())},
                                          {"records", Html::Number(records)},
                                          {"overrides", Html::Number(overrides)},
                                          {"itm", Html::Number(itm)},
                                          {"udr", Html::Number(udr)},
                                          {"nav", Html::Number(nav)},
                                          {"style", Html::Trusted(PageStyle())},
                                          {"script", Html::Trusted(PageScript())},
                                          {"fileRows", rows},
                                          {"matrix", Matrix()},
                                          {"lists", Lists()}});
    }

private:
    // Successions come ordered by from-file and to-file, so each pair is one run.
    void FindPairs()
    {
        // Translates the prefixes of the successions into load-order positions.
        Kestrel::Map<uint32_t, size_t> positions;
        for (size_t i = 0; i < m_loadOrder.size(); ++i)
            positions.insert_or_assign(m_loadOrder[i].GetFormIdPrefix(), i);
        for (size_t i = 0; i < m_successions.size(); ++i)
        {
            const auto from = positions.find(m_successions[i].m_from);
            const auto to = positions.find(m_successions[i].m_to);
            // A succession with a file outside the load order has no name or position to show, so
            // it is missing from matrix and lists alike.
            if (from == positions.end() || to == positions.end())
                continue;
            // Starts a new pair when either file changes, or when a skipped succession lies
            // between: extending the run across the gap would count and list the skipped one.
            // Successions A-B, A-B, A-C give the pairs [0, 2) and [2, 3).
            if (m_pairs.empty() || m_pairs.back().m_from != from->second || m_pairs.back().m_to != to->second ||
                m_pairs.back().m_end != i)
                m_pairs.push_back({from->second, to->second, i, i});
            // Applies to new and continued pairs alike; a new one starts empty as [i, i), so no
            // pair is left with a count of zero.
            m_pairs.back().m_end = i + 1;
            m_largest = std::max(m_largest, m_pairs.back().Count());
        }
    }

    // aFragment picks the grid or the sparse form of the cell; both take the same values.
    Html Cell(const char* aFragment, const Pair& aPair) const
    {
        return m_template.Render(aFragment, {{"heat", Html::Number(Heat(aPair.Count(), m_largest))},
                                             {"fromPosition", m_positions[aPair.m_from]},
                                             {"toPosition", m_positions[aPair.m_to]},
                                             {"from", m_names[aPair.m_from]},
                                             {"to", m_names[aPair.m_to]},
                                             {"count", Html::Number(aPair.Count())}});
    }

    Html Matrix() const
    {
        if (m_pairs.empty())
            return m_template.Render("no-pairs", {});
        // Rows by to-file, in load order; within a row, cells by from-file.
        std::vector<const Pair*> byRow;
        for (const Pair& pair : m_pairs)
            byRow.push_back(&pair);
        // The sort must be stable: m_pairs is ordered by from-file, and keeping that order within
        // a row is what the column walk below depends on.
        std::stable_sort(byRow.begin(), byRow.end(),
                         [](const Pair* aA, const Pair* aB) { return aA->m_to < aB->m_to; });
        std::vector<size_t> columns;
        for (const Pair& pair : m_pairs)
        {
            // Pairs of one from-file lie next to each other, so comparing with the last column is
            // enough to avoid duplicates. Files that start no pair get no column.
            if (columns.empty() || columns.back() != pair.m_from)
                columns.push_back(pair.m_from);
        }
        // Rows with the same to-file are adjacent after the sort, so each change of m_to starts a
        // row.
        size_t rowCount = 0;
        for (size_t i = 0; i < byRow.size(); ++i)
            rowCount += (i == 0 || byRow[i]->m_to != byRow[i - 1]->m_to) ? 1 : 0;
        // The grid needs both sides within the limit, since it renders a cell for every row and
        // column; the sparse form renders only the pairs that exist.
        const bool grid = rowCount <= kMaxGridFiles && columns.size() <= kMaxGridFiles;

        Html rows;
        for (size_t first = 0; first < byRow.size();)
        {
            // Finds the end of the row, so that [first, end) holds all pairs with this to-file.
            size_t end = first;
            while (end < byRow.size() && byRow[end]->m_to == byRow[first]->m_to)
                ++end;
            const size_t to = byRow[first]->m_to;
            Html cells;
            if (grid)
            {
                // Steps through the columns and the row's pairs together, both ordered by
                // from-file. With columns 0, 1, 3 and a row from files 0 and 3, it gives a cell,
                // an empty cell, a cell. A pair out of order would never match its column and
                // would be lost.
                size_t next = first;
                for (const size_t column : columns)
                {
                    if (next < end && byRow[next]->m_from == column)
                        cells += Cell("grid-cell", *byRow[next++]);
                    else
                        m_template.Render(cells, "grid-empty", {});
                }
            }
            else
            {
                for (size_t i = first; i < end; ++i)
                    cells += Cell("sparse-cell", *byRow[i]);
            }
            m_template.Render(rows, grid ? "grid-row" : "sparse-row",
                              {{"file", m_names[to]}, {"position", m_positions[to]}, {"cells", cells}});
            first = end;
        }
        if (!grid)
            return m_template.Render("sparse", {{"rows", rows}});
        // The headers follow the same columns vector as the cells, which keeps each name above its
        // own counts.
        Html header;
        for (const size_t column : columns)
            m_template.Render(header, "grid-column", {{"file", m_names[column]}, {"position", m_positions[column]}});
        return m_template.Render("grid", {{"columns", header}, {"rows", rows}});
    }

    // Writes the ids of every pair in full, whichever form the matrix took.
    Html Lists() const
    {
        Html lists;
        for (const Pair& pair : m_pairs)
        {
            Html ids;
            for (size_t i = pair.m_first; i < pair.m_end; ++i)
            {
                const Succession& succession = m_successions[i];
                m_template.Render(
                    ids, "id",
                    {{"formId", Html::Escape(FormIdText(succession.m_formId))},
                     {"type", Html::Escape(TypeCodeText(succession.m_type))},
                     {"editorId", Html::Escape(EditorId(m_collection, succession.m_formId, succession.m_type))}});
            }
            m_template.Render(lists, "list",
                              {{"fromPosition", m_positions[pair.m_from]},
                               {"toPosition", m_positions[pair.m_to]},
                               {"from", m_names[pair.m_from]},
                               {"to", m_names[pair.m_to]},
                               {"count", Html::Number(pair.Count())},
                               {"ids", ids}});
        }
        return lists;
    }

    PageTemplate m_template;
    const Kestrel::Vector<PluginData>& m_loadOrder;
    const Kestrel::Vector<FileCleaning>& m_files;
    const Kestrel::Vector<Succession>& m_successions;
    const RecordCollection& m_collection;
    // Indexed by load-order position, like m_positions; filled in the constructor and only read
    // afterwards.
    std::vector<Html> m_names;
    std::vector<Html> m_positions;
    std::vector<Pair> m_pairs;
    // The highest Count() in m_pairs, the top of the heat scale shared by all cells.
    size_t m_largest = 0;
};
} // namespace

// The page is built whole in memory before anything reaches aOut. Whether the write succeeded is
// not checked here; the caller has to ask the stream.
void WritePage(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder,
               const Kestrel::Vector<FileCleaning>& aFiles, const Kestrel::Vector<Succession>& aSuccessions,
               const RecordCollection& aCollection)
{
    aOut << PageWriter(aLoadOrder, aFiles, aSuccessions, aCollection).Write().Text();
}
} // namespace PluginDump
