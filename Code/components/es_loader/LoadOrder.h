#pragma once

// The load order: the names of "loadorder.txt" or of the game's order (PluginLists.h,
// GameOrder.h), the kind and index each file takes, the limits of the form id ranges,
// and what a master's name stands for. An entry is
// decided in list order, from its name and its file's header (PluginHeader): it is
// light when its name ends in l or its header carries the light flag, and it takes the
// next index of its kind unless it is not loaded. An entry is not loaded, takes no
// index and is named in an error line with the reason, when its file does not begin
// with a TES4 record (it is no plugin), is past the limits of its kind, names more
// masters than a form id can tell apart, or names a master that is not loaded. A
// missing or unreadable file keeps its name's kind and its index, as its name can
// still be a master. Masters are matched against the entries ignoring ASCII case, the
// last entry of a name winning; a master in no entry is no reason to refuse a file.
// The game reads a file's masters before the file, so a file naming a master listed
// after it is not loaded either. One thread.

#include <es_loader/FormId.h>
#include <es_loader/PluginData.h>
#include <es_loader/PluginHeader.h>

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

class LoadOrder
{
public:
    // Peeks at the header of listed entry aIndex's file; false when it is missing or
    // cannot be read. Called at most once per entry.
    using HeaderPeek = std::function<bool(size_t aIndex, PluginHeader& aHeader)>;

    // Replaces the entries with aNames, in order: names ending in m, p or l in either case
    // (l: a light file). The lists give each name once (ignoring ASCII case); a name given
    // twice makes two entries, and names the later one as a master. A master named beyond
    // ASCII in a file's header, in Windows-1252 as the game writes it, names the entry of
    // that name in UTF-8.
    void Assign(std::span<const Kestrel::String> aNames);
    void SetHeaderPeek(HeaderPeek aPeek) { m_peek = std::move(aPeek); }

    // The entries as listed, in order, decided or not.
    size_t GetListedCount() const noexcept { return m_listed.size(); }
    const PluginData& GetListed(size_t aIndex) const noexcept { return m_listed[aIndex].m_plugin; }

    // Decides listed entry aIndex with its file's header (null: its file is missing or
    // cannot be read), unless it is decided already; every earlier entry must be. Whether
    // its file is to be read.
    bool Decide(size_t aIndex, const PluginHeader* aHeader);
    // Whether listed entry aIndex was decided ahead of its turn as not loaded.
    bool IsRefused(size_t aIndex) const noexcept { return m_listed[aIndex].m_state == ListedFile::State::kRefused; }
    // Whether listed entry aIndex, not decided yet, can take an index only if its header
    // makes it light: its name's kind has no index left. aCanBeLight: a light one is left.
    bool IsPastItsNamesLimit(size_t aIndex, bool& aCanBeLight) const noexcept;
    // What a master named aName stands for: the prefix of the last entry of that name
    // (ignoring ASCII case), refused when that entry is not loaded, or no entry. An entry
    // not decided yet is decided here, with the ones before it, from peeks.
    MasterLookup FindMaster(std::string_view aName);
    // The groups and records that the entries after aIndex whose files will be read
    // declare in their headers; decides every entry, peeking at the headers of the
    // ones not read yet.
    uint64_t DeclaredUnitsAfter(size_t aIndex);

    // The entries that are loaded (or whose missing files keep an index), in list order,
    // with their final kinds and indices.
    const Kestrel::Vector<PluginData>& GetLoaded() const noexcept { return m_loaded; }

private:
    struct ListedFile
    {
        enum class State : uint8_t
        {
            kPending,
            kAccepted,
            kRefused,
        };
        PluginData m_plugin;
        State m_state = State::kPending;
        // What its header declares, when its file will be read.
        uint64_t m_declaredUnits = 0;
    };

    // Decides the next undecided entry from its header, which names only masters
    // decided already.
    void DecideNext(const PluginHeader* aHeader);
    // Decides every entry up to aIndex, peeking at their headers.
    void DecideThrough(size_t aIndex);
    // The listed entry of a master's name; false when there is none.
    bool FindListed(std::string_view aName, size_t& aIndex) const;
    void Refuse(ListedFile& aListed);

    Kestrel::Vector<ListedFile> m_listed;
    // Every listed name folded to lower case (and its 1252 spelling), to its entry.
    Kestrel::Map<Kestrel::String, size_t> m_listedByName;
    Kestrel::Vector<PluginData> m_loaded;
    // The listed entries before this one are decided.
    size_t m_decided = 0;
    unsigned m_standardCount = 0;
    unsigned m_lightCount = 0;
    HeaderPeek m_peek;
};
