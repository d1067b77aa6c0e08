/*
 * Turns the text of plugin lists into vectors of names. Each parser empties its output, then runs
 * ForEachEntry over the text twice: IsWithinTheBound counts the entries and refuses an oversized
 * list before any name is stored, and the second pass filters and collects. The two game lists
 * share ParseGameList and differ only in whether the active mark is required. The functions keep
 * no state between calls, so the text and the error code of ReadListFile travel through the
 * caller.
 */
#include <es_loader/PluginLists.h>

#include <es_loader/FileNames.h>
#include <es_loader/LoadInput.h>

#include <Kestrel/Files.h>

#include <spdlog/spdlog.h>

namespace
{
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kCommentMark = '#';
constexpr char kActiveMark = '*';

// Calls aVisit(line, number) for every entry line of aText, as the rules of
// PluginLists.h read it.
template <class Visit> void ForEachEntry(std::string_view aText, Visit&& aVisit)
{
    // Only this function's own view loses the mark; ParseGameList still finds it in its copy of
    // the text and picks the encoding by it.
    if (aText.starts_with(kByteOrderMark))
        aText.remove_prefix(kByteOrderMark.size());
    size_t number = 0;
    while (!aText.empty())
    {
        const size_t end = aText.find('\n');
        std::string_view line = aText.substr(0, end);
        aText = end == std::string_view::npos ? std::string_view() : aText.substr(end + 1);
        // Counted before any line is skipped, so numbers match the file: "a.esm\n\n#x\nb.esp"
        // visits a.esm as 1 and b.esp as 4.
        ++number;
        // A line cut off by the end of the file had no LF, so no CR of a CR LF either.
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        // Must follow the CR's removal, or blanks standing before a CR LF would stay in the name.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // Blanks at the start are kept, so a '#' behind one does not make a comment. Visitors may
        // call front() because no empty line reaches them.
        if (line.empty() || line.front() == kCommentMark)
            continue;
        aVisit(line, number);
    }
}

// Whether aText holds no more entries than a list may (aEntries of them); logs when it
// holds more.
bool IsWithinTheBound(std::string_view aText, std::string_view aFile, size_t& aEntries)
{
    aEntries = 0;
    // Lines the parsers later drop, such as unmarked or repeated ones, count towards the bound
    // too.
    ForEachEntry(aText, [&](std::string_view, size_t) { ++aEntries; });
    if (aEntries <= kMaxListEntries)
        return true;
    spdlog::error("{} holds {} entries, more than the {} a list may hold; it is not read.", aFile, aEntries,
                  kMaxListEntries);
    return false;
}

// The game's lists: aMarked, only the lines starting with the active mark count.
bool ParseGameList(std::string_view aText, std::string_view aFile, bool aMarked, Kestrel::Vector<ListedName>& aNames)
{
    aNames.clear();
    size_t entries = 0;
    if (!IsWithinTheBound(aText, aFile, entries))
        return false;
    aNames.reserve(entries);
    const bool isUtf8 = aText.starts_with(kByteOrderMark);
    ForEachEntry(aText, [&](std::string_view aLine, size_t aNumber) {
        if (aMarked)
        {
            if (aLine.front() != kActiveMark)
                return;
            aLine.remove_prefix(1);
        }
        Kestrel::String name = isUtf8 ? Kestrel::String(aLine) : Windows1252ToUtf8(aLine);
        if (!IsPluginFileName(name))
        {
            spdlog::warn("{} line {}: {} is not a plugin file (.esm, .esp or .esl); it is not loaded.", aFile, aNumber,
                         name);
            return;
        }
        aNames.push_back({std::move(name), aNumber});
    });
    return true;
}
} // namespace

std::error_code ReadListFile(const std::filesystem::path& aPath, Kestrel::String& aText)
{
    return Kestrel::ReadSmallFile(aPath, kMaxListFileSize, aText);
}

bool IsRefusedListFile(const std::error_code& aError)
{
    // Comparing with std::errc goes by equivalence, so a system's own code that maps to one of
    // these conditions matches as well.
    return aError == std::errc::is_a_directory || aError == std::errc::invalid_argument ||
           aError == std::errc::file_too_large;
}

std::string DescribeListFileError(const std::error_code& aError)
{
    if (aError == std::errc::is_a_directory)
        return "it is a directory";
    if (aError == std::errc::invalid_argument)
        return "it is not a regular file (a pipe, a device or a socket)";
    if (aError == std::errc::file_too_large)
        return "it is larger than " + std::to_string(kMaxListFileSize >> 20) + " MiB";
    return aError.message();
}

bool ParseLoadOrderFile(std::string_view aText, Kestrel::Vector<Kestrel::String>& aNames)
{
    aNames.clear();
    size_t entries = 0;
    if (!IsWithinTheBound(aText, kLoadOrderFileName, entries))
        return false;
    aNames.reserve(entries);
    // Each name, folded, to the line of its first listing.
    Kestrel::Map<Kestrel::String, size_t> firstLines;
    firstLines.reserve(entries);
    ForEachEntry(aText, [&](std::string_view aLine, size_t aNumber) {
        if (KindByLastLetter(aLine) == LastLetterKind::kNone)
        {
            spdlog::error("Extension in loadorder.txt not recognized: {}", aLine);
            return;
        }
        // The folded name is only the key; the list's own spelling is what goes out. try_emplace
        // leaves an existing entry alone, so a third listing still reports the first one's line.
        const auto [first, isNew] = firstLines.try_emplace(FoldAsciiCase(aLine), aNumber);
        if (!isNew)
        {
            spdlog::warn("loadorder.txt line {}: {} is listed already on line {}; this line is left out.", aNumber,
                         aLine, first->second);
            return;
        }
        aNames.emplace_back(aLine);
    });
    return true;
}

bool ParsePluginsFile(std::string_view aText, std::string_view aFile, Kestrel::Vector<ListedName>& aActive)
{
    return ParseGameList(aText, aFile, true, aActive);
}

bool ParseCreationClubFile(std::string_view aText, std::string_view aFile, Kestrel::Vector<ListedName>& aNames)
{
    // Without the mark rule, a leading '*' stays part of the name.
    return ParseGameList(aText, aFile, false, aNames);
}
