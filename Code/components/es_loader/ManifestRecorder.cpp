/*
 * Builds the manifest entry by entry as the loader reports. Start names the entries, then an entry
 * goes either through RecordUnread, which opens the file itself, or through RecordRead and, once
 * its file is walked, RecordWalked. The entries are reached by their place in the load order, so
 * Start has to come first.
 */
#include <es_loader/ManifestRecorder.h>

#include <es_loader/LoadOrder.h>
#include <es_loader/PluginHeader.h>
#include <es_loader/TESFile.h>

#include <Kestrel/MappedFile.h>

#include <optional>

namespace
{
// aContent, the sums of what aFile read, asked after they were taken; none when it did not
// all come from the file (another program cut it short while it was read).
std::optional<ManifestContent> Confirmed(const TESFile& aFile, const ManifestContent& aContent)
{
    // Asked only after the sums exist: a file cut short during the measuring would otherwise pass
    // with sums of bytes it never held.
    if (!aFile.Holds(aFile.GetFileSize()))
        return std::nullopt;
    return aContent;
}

// What aFile read, measured.
std::optional<ManifestContent> MeasureRead(const TESFile& aFile)
{
    return Confirmed(aFile, MeasureContent(aFile.GetBytes().GetData(), aFile.GetFileSize()));
}
} // namespace

void ManifestRecorder::Clear()
{
    m_loadOrder = nullptr;
    m_manifest.m_files.clear();
    // The stored values are places in the manifest just emptied, so they must go with it.
    m_describedUnread.clear();
    m_walkSums.Start(nullptr);
}

void ManifestRecorder::Start(const LoadOrder& aLoadOrder)
{
    Clear();
    m_loadOrder = &aLoadOrder;
    if (!m_enabled)
        return;
    const size_t listed = aLoadOrder.GetListedCount();
    m_manifest.m_files.resize(listed);
    for (size_t i = 0; i < listed; ++i)
        m_manifest.m_files[i].m_file = aLoadOrder.GetListed(i).m_filename;
}

void ManifestRecorder::RecordUnread(size_t aIndex, const std::filesystem::path::value_type* aPath,
                                    Kestrel::MappedFile& aMapping)
{
    if (!m_enabled)
        return;
    ManifestEntry& entry = m_manifest.m_files[aIndex];
    entry.m_found = aPath != nullptr;
    entry.m_light = m_loadOrder->GetListed(aIndex).m_isLight;
    if (!aPath)
        return;
    // The value is the first entry's place. A later entry copies what that one got, even a failed
    // read, so the file is not opened twice.
    const auto [described, first] = m_describedUnread.try_emplace(aPath, aIndex);
    if (!first)
    {
        const ManifestEntry& earlier = m_manifest.m_files[described->second];
        entry.m_found = earlier.m_found;
        entry.m_content = earlier.m_content;
        entry.m_masters = earlier.m_masters;
        entry.m_light = earlier.m_light;
        return;
    }
    TESFile file({}, aMapping);
    if (!file.LoadFile(entry.m_file, aPath))
    {
        // A file gone since its path was found counts as not found; one that is there but
        // unreadable stays found, without content.
        entry.m_found = !file.WasMissing();
        return;
    }
    const PluginHeader header = PluginHeader::Read(file.GetBytes(), file.GetFileSize());
    entry.m_content = MeasureRead(file);
    entry.m_masters = header.m_masters;
    entry.m_light = entry.m_light || header.m_isLight;
}

void ManifestRecorder::RecordRead(size_t aIndex, bool aFound, const TESFile& aFile, const PluginHeader* aHeader,
                                  bool aAccepted)
{
    if (!m_enabled)
        return;
    ManifestEntry& entry = m_manifest.m_files[aIndex];
    const PluginData& plugin = m_loadOrder->GetListed(aIndex);
    entry.m_found = aFound;
    entry.m_light = plugin.m_isLight || (aHeader && aHeader->m_isLight);
    // Set ahead of the header test, so that a missing file that was accepted still gets its index.
    if (aAccepted)
        entry.m_index = plugin.GetIndex();
    if (!aHeader)
        return;
    entry.m_masters = aHeader->m_masters;
    // An accepted file is left to RecordWalked, which has the walk's sums.
    if (!aAccepted)
        entry.m_content = MeasureRead(aFile);
}

void ManifestRecorder::RecordWalked(size_t aIndex, const TESFile& aFile)
{
    if (!m_enabled)
        return;
    ManifestEntry& entry = m_manifest.m_files[aIndex];
    entry.m_loaded = true;
    entry.m_records = aFile.GetRecordsRead();
    const uint8_t* const bytes = aFile.GetBytes().GetData();
    // Sums begun at these bytes are only carried on to the file's end; otherwise they start over
    // from the first byte.
    if (m_walkSums.GetStart() != bytes)
        m_walkSums.Start(bytes);
    m_walkSums.MeasureTo(aFile.GetFileSize());
    entry.m_content = Confirmed(aFile, m_walkSums.GetContent());
    // The test above compares addresses, so a later file placed at the same address would pass for
    // one already begun.
    m_walkSums.Start(nullptr);
}
