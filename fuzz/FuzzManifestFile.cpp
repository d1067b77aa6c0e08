// Reads arbitrary text as a manifest file, as plugin_dump --compare does. A manifest it
// accepts must agree with itself, read back to the same digest once written, and
// compare with a small fixed one, each difference described.
#include "FuzzSupport.h"

#include <plugin_dump/ManifestFile.h>

#include <es_loader/Manifest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace
{
Manifest FixedManifest()
{
    Manifest manifest;
    ManifestEntry base;
    base.m_file = "Base.esm";
    base.m_found = true;
    base.m_loaded = true;
    base.m_index = 0;
    base.m_content = ManifestContent{1200, 0x0A1B2C3D};
    base.m_records = 12;
    ManifestEntry plugin = base;
    plugin.m_file = "Plugin.esp";
    plugin.m_index = 1;
    plugin.m_masters.emplace_back("base.esm");
    manifest.m_files = {base, plugin};
    return manifest;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static const Manifest s_fixed = FixedManifest();
    const std::string_view text(reinterpret_cast<const char*>(aData), aSize);
    Manifest manifest;
    std::string error;
    if (!PluginDump::ReadManifestDocument(text, manifest, error))
    {
        if (error.empty())
            std::abort();
        return 0;
    }

    if (!CompareManifests(manifest, manifest).empty())
        std::abort();
    std::ostringstream written;
    PluginDump::WriteManifestDocument(written, manifest);
    Manifest again;
    if (!PluginDump::ReadManifestDocument(written.str(), again, error) ||
        DigestManifest(again) != DigestManifest(manifest))
        std::abort();

    for (const ManifestDifference& difference : CompareManifests(manifest, s_fixed))
    {
        if (DescribeDifference(manifest, s_fixed, difference).empty())
            std::abort();
    }
    for (const ManifestDifference& difference : CompareManifests(s_fixed, manifest))
        (void)DescribeDifference(s_fixed, manifest, difference);
    return 0;
}
