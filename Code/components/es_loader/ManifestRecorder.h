#pragma once

// The manifest of a load (Manifest.h), recorded while the loader reads the load order:
// the loader tells the recorder, at a few points of each entry's turn, what it read and
// decided, and the recorder makes every fact of the entry from that. The CRC-32 and the
// XXH3-128 are taken from the bytes the load reads anyway, and the records are the ones
// the file's walk counted; only an entry that is found but not read for the load (not
// loaded for a limit or a master) has its file read for the manifest alone, once however
// often, and in whatever case, its name is listed. Off, it records nothing. One thread,
// the loading one: a walked file's sums are taken behind its walk, each stretch just before
// the walk lets its pages go (ContentSums.h), and the rest after it, so that its bytes are
// brought into memory once; at memory speed, which on two cores busy with the walk, the
// stores and the inflating costs less than a thread of its own. A file the walk did not
// take them for (read into a block, or not walked) is measured in one pass (MeasureContent).

#include <es_loader/ContentSums.h>
#include <es_loader/Manifest.h>

#include <Kestrel/Containers.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

class LoadOrder;
class TESFile;
struct PluginHeader;

namespace Kestrel
{
class MappedFile;
}

class ManifestRecorder
{
public:
    // Off by default.
    void SetEnabled(bool aEnabled) noexcept { m_enabled = aEnabled; }
    // Forgets the last manifest, as a load that ends before its load order is read must.
    void Clear();
    // Starts the manifest afresh: one entry per listed entry of aLoadOrder, named as
    // listed, or none when off. aLoadOrder is read again at every later call, and its
    // entries keep their places until the load is done.
    void Start(const LoadOrder& aLoadOrder);
    const Manifest& GetManifest() const noexcept { return m_manifest; }

    // Listed entry aIndex is not read for the load: decided ahead as not loaded, or past
    // a limit. Its file, at aPath (native, null-terminated; null when it was not found),
    // is read through aMapping for its size, sums, masters and light flag, unless an
    // earlier entry found at the same path (its name spelt alike or in another case) was
    // described so: then that entry's facts are taken.
    void RecordUnread(size_t aIndex, const std::filesystem::path::value_type* aPath, Kestrel::MappedFile& aMapping);
    // Listed entry aIndex was decided: its file found (aFound) and read into aFile, with
    // its header aHeader (null when it was not found or could not be read); aAccepted: it
    // takes an index. A file read but not to be walked is measured here.
    void RecordRead(size_t aIndex, bool aFound, const TESFile& aFile, const PluginHeader* aHeader, bool aAccepted);
    // The sums the walk of the next entry's file is to take behind it
    // (TESFile::SetContentSums); null when off.
    ContentSums* GetWalkSums() noexcept { return m_enabled ? &m_walkSums : nullptr; }
    // Listed entry aIndex's file was walked: its records are the ones aFile read, and its
    // sums are the walk's (GetWalkSums), taken on over the bytes still in aFile, or, when
    // the walk did not start them at aFile's bytes, taken here over them all.
    void RecordWalked(size_t aIndex, const TESFile& aFile);

private:
    bool m_enabled = false;
    const LoadOrder* m_loadOrder = nullptr;
    Manifest m_manifest;
    // Each file read for the manifest alone, by the path it was found at, to its first
    // entry: the spellings of one name that find one file share it.
    Kestrel::Map<std::filesystem::path::string_type, size_t> m_describedUnread;
    // Started at no file between walks.
    ContentSums m_walkSums;
};
