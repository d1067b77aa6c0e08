/*
 * Prints the result of a cleaning scan in two forms, aligned text lines and a one-line JSON
 * document. Both take the same list, keep its order and hold no state between calls. The text form
 * goes over the list twice, since the padding of the first line already depends on the longest
 * name.
 */
#include <plugin_dump/CleaningReport.h>

#include <plugin_dump/JsonText.h>
#include <plugin_dump/ManifestFile.h>
#include <plugin_dump/NameText.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace PluginDump
{
namespace
{
std::string_view NameOf(const FileCleaning& aFile)
{
    return std::string_view(aFile.m_file.data(), aFile.m_file.size());
}

// The columns a name's text takes: one a character, or a byte that is none.
size_t Columns(std::string_view aText)
{
    size_t columns = 0;
    // Steps by the piece's length in bytes, so a character of several bytes adds one column.
    for (size_t at = 0; at < aText.size(); at += ReadNamePiece(aText, at).m_length)
        ++columns;
    return columns;
}
} // namespace

void WriteCleaningLines(std::ostream& aOut, const Kestrel::Vector<FileCleaning>& aFiles)
{
    std::vector<std::string> names;
    size_t width = 0;
    for (const FileCleaning& file : aFiles)
    {
        names.push_back(NameText(NameOf(file)));
        width = std::max(width, Columns(names.back()));
    }
    for (size_t i = 0; i < aFiles.size(); ++i)
    {
        const FileCleaning& file = aFiles[i];
        // The width is the maximum over these same names, so the subtraction cannot wrap: with
        // names of 9 and 12 columns the padding is 5 and 2 spaces.
        aOut << names[i] << std::string(width - Columns(names[i]) + 2, ' ') << "CRC "
             << (file.m_crc32 ? Crc32Text(*file.m_crc32) : std::string("--------")) << "  ITM " << file.m_itm
             << "  UDR " << file.m_udr << "  NAV " << file.m_nav << '\n';
    }
}

void WriteCleaningDocument(std::ostream& aOut, const Kestrel::Vector<FileCleaning>& aFiles)
{
    Json files = Json::array();
    for (const FileCleaning& file : aFiles)
    {
        Json ids = Json::array();
        for (const uint32_t formId : file.m_itmFormIds)
            ids.push_back(formId);
        // The id list is moved in, so a long one is not copied.
        files.push_back({{"file", NameToJson(NameOf(file))},
                         {"crc32", OptionalToJson(file.m_crc32, [](uint32_t aCrc) { return Json(Crc32Text(aCrc)); })},
                         {"itm", file.m_itm},
                         {"udr", file.m_udr},
                         {"nav", file.m_nav},
                         {"itmFormIds", std::move(ids)}});
    }
    aOut << DumpJson(Json{{"files", std::move(files)}}) << '\n';
}
} // namespace PluginDump
