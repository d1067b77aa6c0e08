#include <es_loader/GameOrder.h>

#include <es_loader/DirectoryIndex.h>
#include <es_loader/FileNames.h>
#include <es_loader/PluginHeader.h>
#include <es_loader/PluginLists.h>

#include <Kestrel/Files.h>

#include <spdlog/fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Where a name of the game order comes from.
enum class Source : uint8_t
{
    kOfficial,
    kCreationClub,
    kPluginsFile,
};

struct Candidate
{
    Kestrel::String m_name;
    Source m_source;
    size_t m_line = 0;
};

// A file of the game order, found in the data directory.
struct Placed
{
    Kestrel::String m_name;
    DirectoryIndex::NativeString m_path;
    bool m_isMaster = false;
    // Only for a master: the masters its header names.
    Kestrel::Vector<Kestrel::String> m_masters;
};

// The entry of aDirectory named aName (ASCII), else the first, in sorted order, of those
// whose names equal it ignoring ASCII case: a directory when aDirectoryWanted, else
// anything. False when there is none.
bool FindIgnoringCase(const fs::path& aDirectory, std::string_view aName, bool aDirectoryWanted, fs::path& aFound)
{
    const auto isWanted = [aDirectoryWanted](const fs::path& aPath) {
        std::error_code error;
        const fs::file_status status = fs::status(aPath, error);
        return aDirectoryWanted ? fs::is_directory(status) : fs::exists(status);
    };
    if (const fs::path exact = aDirectory / aName; isWanted(exact))
    {
        aFound = exact;
        return true;
    }
    const Kestrel::String folded = FoldAsciiCase(aName);
    std::vector<fs::path> variants;
    Kestrel::ListDirectory(aDirectory, [&](Kestrel::NativeName aEntry) {
        const fs::path entry(aEntry);
        std::string narrow;
        try
        {
            narrow = Kestrel::ToUtf8(entry);
        }
        catch (const std::system_error&)
        {
            // No valid text, so not the name looked for.
            return;
        }
        if (FoldAsciiCase(narrow) == folded)
            variants.push_back(aDirectory / entry);
    });
    std::sort(variants.begin(), variants.end());
    for (fs::path& variant : variants)
    {
        if (isWanted(variant))
        {
            aFound = std::move(variant);
            return true;
        }
    }
    return false;
}

// Reads the list file aPath into aText; false, with an error line and aFailure, when it
// cannot be read.
bool ReadGameList(const fs::path& aPath, Kestrel::String& aText, LoadFailure& aFailure)
{
    const std::error_code error = ReadListFile(aPath, aText);
    if (!error)
        return true;
    spdlog::error("Failed to read {}: {}", Kestrel::ToUtf8(aPath), DescribeListFileError(error));
    aFailure = {LoadFailure::Reason::kListFile, aPath, error};
    return false;
}

// The plugins file's active names; false, logged and with aFailure filled in, when it
// is not found or cannot be read.
bool ReadPluginsFile(const GameInstallation& aGame, Kestrel::Vector<ListedName>& aActive, fs::path& aPath,
                     LoadFailure& aFailure)
{
    aPath = aGame.m_pluginsFile;
    if (aPath.empty())
    {
        std::string whyNot;
        if (!FindDefaultPluginsFile(aGame.m_directory, aPath, whyNot))
        {
            spdlog::error("No plugins file: {}.", whyNot);
            aFailure = {
                LoadFailure::Reason::kNoPluginsFile, {}, std::make_error_code(std::errc::no_such_file_or_directory)};
            return false;
        }
        // The game's own file system ignores case; mod managers write "plugins.txt".
        fs::path found;
        if (FindIgnoringCase(aPath.parent_path(), kPluginsFileName, false, found))
            aPath = std::move(found);
    }

    Kestrel::String text;
    const std::error_code error = ReadListFile(aPath, text);
    if (error == std::errc::no_such_file_or_directory)
    {
        spdlog::error("Plugins file not found: {}", Kestrel::ToUtf8(aPath));
        aFailure = {LoadFailure::Reason::kNoPluginsFile, aPath, error};
        return false;
    }
    if (error)
    {
        spdlog::error("Failed to read the plugins file {}: {}", Kestrel::ToUtf8(aPath), DescribeListFileError(error));
        aFailure = {LoadFailure::Reason::kListFile, aPath, error};
        return false;
    }
    if (!ParsePluginsFile(text, Kestrel::ToUtf8(aPath), aActive))
    {
        aFailure = {LoadFailure::Reason::kListFile, aPath, std::make_error_code(std::errc::file_too_large)};
        return false;
    }
    return true;
}

// Every candidate that is in the data directory, once, in order.
Kestrel::Vector<Placed> Place(const Kestrel::Vector<Candidate>& aCandidates, const fs::path& aData,
                              std::string_view aPluginsFile)
{
    Kestrel::Vector<std::string_view> names;
    names.reserve(aCandidates.size());
    for (const Candidate& candidate : aCandidates)
        names.emplace_back(candidate.m_name);
    const DirectoryIndex directory(aData, names);

    Kestrel::Vector<Placed> placed;
    placed.reserve(aCandidates.size());
    // Each name met, folded, to where it was first met: placed, or listed in the plugins file.
    Kestrel::Map<Kestrel::String, const Candidate*> met;
    met.reserve(aCandidates.size());
    DirectoryIndex::NativeString path;
    for (const Candidate& candidate : aCandidates)
    {
        Kestrel::String folded = FoldAsciiCase(candidate.m_name);
        if (const auto first = met.find(folded); first != met.end())
        {
            if (candidate.m_source == Source::kPluginsFile && first->second->m_source == Source::kPluginsFile)
                spdlog::warn("{} line {}: {} is listed already on line {}; this line is left out.", aPluginsFile,
                             candidate.m_line, candidate.m_name, first->second->m_line);
            continue;
        }
        const bool found = directory.Find(candidate.m_name, path);
        if (found || candidate.m_source == Source::kPluginsFile)
            met.try_emplace(std::move(folded), &candidate);
        if (found)
        {
            placed.push_back({candidate.m_name, path, false, {}});
            continue;
        }
        if (candidate.m_source != Source::kPluginsFile)
            continue;
        if (const auto conflicts = directory.GetCaseConflicts(candidate.m_name); !conflicts.empty())
            spdlog::warn("Plugin {} is active in {} (line {}), but the data directory holds {} files of that name in "
                         "different cases: {}; it is not loaded.",
                         candidate.m_name, aPluginsFile, candidate.m_line, conflicts.size(),
                         fmt::join(conflicts, ", "));
        else
            spdlog::warn("Plugin {} is active in {} (line {}), but it is not in the data directory; it is not loaded.",
                         candidate.m_name, aPluginsFile, candidate.m_line);
    }
    return placed;
}

// Whether each file is a master, and a master's own masters, from its header.
void ReadKinds(Kestrel::Vector<Placed>& aPlaced)
{
    PluginHeader header;
    for (Placed& file : aPlaced)
    {
        // A plugin's name asks for its flags alone, from the first record header.
        file.m_isMaster = IsMasterFileName(file.m_name) ||
                          (PluginHeader::PeekFlags(file.m_path.c_str(), header) && header.m_isMaster);
        if (file.m_isMaster && PluginHeader::Peek(file.m_path.c_str(), header))
            file.m_masters = std::move(header.m_masters);
    }
}

// The position of every name of aFiles, folded, and of its 1252 spelling, since the
// masters a header names are written so.
Kestrel::Map<Kestrel::String, size_t> PositionsByName(const Kestrel::Vector<Placed>& aFiles)
{
    Kestrel::Map<Kestrel::String, size_t> positions;
    positions.reserve(aFiles.size());
    for (size_t i = 0; i < aFiles.size(); ++i)
        positions.try_emplace(FoldAsciiCase(aFiles[i].m_name), i);
    Kestrel::String spelling;
    for (size_t i = 0; i < aFiles.size(); ++i)
    {
        if (Utf8ToWindows1252(aFiles[i].m_name, spelling) && spelling != aFiles[i].m_name)
            positions.try_emplace(FoldAsciiCase(spelling), i);
    }
    return positions;
}

// aFiles, masters first, in the order the game loads them: every file in its turn, after
// the files its header names that would come after it when it is a master. A walk with a
// stack of its own: a chain of masters can be as long as the list.
Kestrel::Vector<Kestrel::String> OrderMastersFirst(Kestrel::Vector<Placed>& aFiles)
{
    std::stable_partition(aFiles.begin(), aFiles.end(), [](const Placed& aFile) { return aFile.m_isMaster; });
    const Kestrel::Map<Kestrel::String, size_t> positions = PositionsByName(aFiles);

    enum class State : uint8_t
    {
        kWaiting,
        kPlacing,
        kPlaced,
    };
    struct Step
    {
        size_t m_file;
        // The next of its masters to look at.
        size_t m_master;
    };
    Kestrel::Vector<State> states(aFiles.size(), State::kWaiting);
    Kestrel::Vector<Step> stack;
    Kestrel::Vector<Kestrel::String> order;
    order.reserve(aFiles.size());
    for (size_t next = 0; next < aFiles.size(); ++next)
    {
        if (states[next] != State::kWaiting)
            continue;
        states[next] = State::kPlacing;
        stack.push_back({next, 0});
        while (!stack.empty())
        {
            Step& step = stack.back();
            const Placed& file = aFiles[step.m_file];
            if (step.m_master < file.m_masters.size())
            {
                // Only a file still waiting comes after this one; one being placed names it in turn.
                const auto master = positions.find(FoldAsciiCase(file.m_masters[step.m_master++]));
                if (master != positions.end() && states[master->second] == State::kWaiting)
                {
                    states[master->second] = State::kPlacing;
                    stack.push_back({master->second, 0});
                }
                continue;
            }
            states[step.m_file] = State::kPlaced;
            order.push_back(std::move(aFiles[step.m_file].m_name));
            stack.pop_back();
        }
    }
    return order;
}
} // namespace

fs::path FindDataDirectory(const fs::path& aGame)
{
    fs::path found;
    if (FindIgnoringCase(aGame, kGameDataDirectoryName, true, found))
        return found;
    return aGame / kGameDataDirectoryName;
}

bool BuildGameOrder(const GameInstallation& aGame, const fs::path& aData, Kestrel::Vector<Kestrel::String>& aNames,
                    LoadFailure& aFailure)
{
    aNames.clear();
    Kestrel::Vector<ListedName> active;
    fs::path pluginsFile;
    if (!ReadPluginsFile(aGame, active, pluginsFile, aFailure))
        return false;

    // The Creation Club list is optional: a game without it has no such files.
    Kestrel::Vector<ListedName> creationClub;
    if (fs::path list; FindIgnoringCase(aGame.m_directory, kCreationClubFileName, false, list))
    {
        Kestrel::String text;
        if (!ReadGameList(list, text, aFailure))
            return false;
        if (!ParseCreationClubFile(text, Kestrel::ToUtf8(list), creationClub))
        {
            aFailure = {LoadFailure::Reason::kListFile, list, std::make_error_code(std::errc::file_too_large)};
            return false;
        }
    }

    Kestrel::Vector<Candidate> candidates;
    candidates.reserve(kOfficialMasters.size() + creationClub.size() + active.size());
    for (const std::string_view master : kOfficialMasters)
        candidates.push_back({Kestrel::String(master), Source::kOfficial, 0});
    for (ListedName& name : creationClub)
        candidates.push_back({std::move(name.m_name), Source::kCreationClub, name.m_line});
    for (ListedName& name : active)
        candidates.push_back({std::move(name.m_name), Source::kPluginsFile, name.m_line});

    Kestrel::Vector<Placed> placed = Place(candidates, aData, Kestrel::ToUtf8(pluginsFile));
    ReadKinds(placed);
    aNames = OrderMastersFirst(placed);
    return true;
}
