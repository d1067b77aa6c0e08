/*
 * Turns a list of file names into entries that are decided strictly front to back, with m_decided
 * as the border between settled and open ones. Decide settles the next entry from a header the
 * caller has read, while FindMaster and DeclaredUnitsAfter push the border forward themselves
 * through DecideThrough and the peek callback. Both routes end in DecideNext, which checks masters
 * and limits, hands out indices and appends what it accepts to m_loaded.
 */
#include <es_loader/LoadOrder.h>

#include <es_loader/FileNames.h>

#include <spdlog/spdlog.h>

void LoadOrder::Assign(std::span<const Kestrel::String> aNames)
{
    // Everything but the peek callback starts over, so one set before Assign stays in use.
    m_listed.clear();
    m_listedByName.clear();
    m_loaded.clear();
    m_decided = 0;
    m_standardCount = 0;
    m_lightCount = 0;

    m_listed.reserve(aNames.size());
    m_listedByName.reserve(aNames.size());
    for (const Kestrel::String& name : aNames)
    {
        ListedFile listed;
        listed.m_plugin.m_filename = name;
        listed.m_plugin.m_isLight = KindByLastLetter(name) == LastLetterKind::kLight;
        // Assignment overwrites, so a repeated name leads to its later entry; the size before
        // push_back is the index this entry gets.
        m_listedByName[FoldAsciiCase(name)] = m_listed.size();
        m_listed.push_back(std::move(listed));
    }
    // A real name wins over another's 1252 spelling.
    Kestrel::String spelling;
    for (size_t i = 0; i < m_listed.size(); ++i)
    {
        const Kestrel::String& name = m_listed[i].m_plugin.m_filename;
        // try_emplace leaves a taken key alone, so of two names with the same spelling the earlier
        // entry keeps it.
        if (Utf8ToWindows1252(name, spelling) && spelling != name)
            m_listedByName.try_emplace(FoldAsciiCase(spelling), i);
    }
}

bool LoadOrder::Decide(size_t aIndex, const PluginHeader* aHeader)
{
    // An entry already settled by a look ahead keeps its result and the header given here is
    // ignored: with m_decided at 5, Decide(3, header) only returns the stored state.
    if (m_decided == aIndex)
        DecideNext(aHeader);
    return m_listed[aIndex].m_state == ListedFile::State::kAccepted;
}

bool LoadOrder::IsPastItsNamesLimit(size_t aIndex, bool& aCanBeLight) const noexcept
{
    // Set before the early return, so the caller gets it for a decided entry too.
    aCanBeLight = m_lightCount < kMaxLightFiles;
    if (aIndex != m_decided)
        return false;
    return m_listed[aIndex].m_plugin.m_isLight ? !aCanBeLight : m_standardCount == kMaxStandardFiles;
}

MasterLookup LoadOrder::FindMaster(std::string_view aName)
{
    size_t index = 0;
    if (!FindListed(aName, index))
        return {};
    // This may run the peek, write error lines and use up indices; without it the entry's prefix
    // would be read before its kind and index are settled.
    DecideThrough(index);
    const ListedFile& listed = m_listed[index];
    if (listed.m_state != ListedFile::State::kAccepted)
        return {MasterLookup::Result::kRefused, 0};
    return {MasterLookup::Result::kListed, listed.m_plugin.GetFormIdPrefix()};
}

uint64_t LoadOrder::DeclaredUnitsAfter(size_t aIndex)
{
    // The guard keeps size() - 1 from wrapping around on an empty list. Refused entries and those
    // without a header add 0 to the sum below.
    if (!m_listed.empty())
        DecideThrough(m_listed.size() - 1);
    uint64_t units = 0;
    for (size_t i = aIndex + 1; i < m_listed.size(); ++i)
        units += m_listed[i].m_declaredUnits;
    return units;
}

void LoadOrder::DecideThrough(size_t aIndex)
{
    // Only the first large file's look at the files behind it, or a master asked for
    // before its turn, gets here: the files in between are looked at, their headers only.
    PluginHeader header;
    while (m_decided <= aIndex)
    {
        // With no callback set, or a failed peek, the entry is decided from its name alone.
        const bool peeked = m_peek && m_peek(m_decided, header);
        DecideNext(peeked ? &header : nullptr);
    }
}

bool LoadOrder::FindListed(std::string_view aName, size_t& aIndex) const
{
    const auto entry = m_listedByName.find(FoldAsciiCase(aName));
    if (entry == m_listedByName.end())
        return false;
    aIndex = entry->second;
    return true;
}

void LoadOrder::Refuse(ListedFile& aListed)
{
    aListed.m_state = ListedFile::State::kRefused;
    aListed.m_declaredUnits = 0;
}

void LoadOrder::DecideNext(const PluginHeader* aHeader)
{
    // The border moves before the outcome is known, so a refusal also counts as decided and
    // DecideThrough's loop always advances.
    const size_t index = m_decided++;
    ListedFile& listed = m_listed[index];
    PluginData& plugin = listed.m_plugin;

    // A master that is not loaded would leave the file's form ids pointing into a range
    // that holds no file, or another one. The game reads masters before the files that
    // name them, so a master listed later is not loaded for this file either.
    if (aHeader)
    {
        if (!aHeader->m_isPlugin)
        {
            spdlog::error("Plugin {} is not loaded: it does not begin with a TES4 record.", plugin.m_filename);
            return Refuse(listed);
        }
        if (aHeader->m_masters.size() > kMaxMasterCount)
        {
            spdlog::error("Plugin {} is not loaded: it names {} masters, more than the {} a form id can tell apart.",
                          plugin.m_filename, aHeader->m_masters.size(), kMaxMasterCount);
            return Refuse(listed);
        }
        for (const Kestrel::String& master : aHeader->m_masters)
        {
            size_t found = 0;
            // A file naming itself is skipped here because its own state is still pending and
            // would fail the accepted test below.
            if (!FindListed(master, found) || found == index)
                continue;
            if (found > index)
            {
                spdlog::error("Plugin {} is not loaded: its master {} is listed after it.", plugin.m_filename, master);
                return Refuse(listed);
            }
            // Only earlier entries get this far, and they are all decided. Refusal therefore
            // spreads down a chain: if A is refused, B naming A is refused, and then C naming B.
            if (m_listed[found].m_state != ListedFile::State::kAccepted)
            {
                spdlog::error("Plugin {} is not loaded: its master {} is not loaded.", plugin.m_filename, master);
                return Refuse(listed);
            }
        }
    }

    // The header can make a standard name light, but never the reverse.
    plugin.m_isLight = plugin.m_isLight || (aHeader && aHeader->m_isLight);
    if (plugin.m_isLight)
    {
        if (m_lightCount == kMaxLightFiles)
        {
            spdlog::error("Light file {} is not loaded: a load order holds at most {} light files.", plugin.m_filename,
                          kMaxLightFiles);
            return Refuse(listed);
        }
        // The index is taken only after all checks, so refusals leave no gap: accepted, refused,
        // accepted light files get 0, none and 1.
        plugin.m_lightId = uint16_t(m_lightCount++);
    }
    else
    {
        if (m_standardCount == kMaxStandardFiles)
        {
            spdlog::error("Plugin {} is not loaded: a load order holds at most {} masters and plugins.",
                          plugin.m_filename, kMaxStandardFiles);
            return Refuse(listed);
        }
        plugin.m_standardId = uint8_t(m_standardCount++);
    }
    listed.m_state = ListedFile::State::kAccepted;
    listed.m_declaredUnits = aHeader ? aHeader->m_declaredUnits : 0;
    // m_loaded holds a copy, so it is made once the kind and index are final.
    m_loaded.push_back(plugin);
}
