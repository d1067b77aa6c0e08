// Reads arbitrary text as "loadorder.txt" through ESLoader, and as the plugins file and
// "Skyrim.ccc" of a game installation whose Data folder is that folder, written once at
// start: two masters, a plugin, a light master and an oddly named plugin that
// depend on each other and override each other's records, an empty file, a file that is
// no plugin, and a folder named like a plugin. Lines may name any of them, or nothing.
#include "FuzzSupport.h"

#include <es_loader/ESLoader.h>

#include <PluginBuilder.h>
#include <SampleRecords.h>
#include <TypeCodes.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace
{
namespace fs = std::filesystem;
using namespace SampleData;

const std::array<FileSpec, 5> kPlugins = {{
    {"Base.esm", {}, kMasterFileFlag, kFirstEditorObject},
    {"Second.esm", {"Base.esm"}, kMasterFileFlag, kFirstEditorObject},
    {"Plugin.esp", {"Base.esm", "Second.esm"}, 0, kFirstEditorObject},
    {"Light.esl", {"Base.esm"}, kMasterFileFlag | kLightFileFlag, kFirstEditorObject},
    {"Odd name, \xC3\xBCnicode & spaces.esp", {"Plugin.esp"}, 0, kFirstEditorObject},
}};

// Each file holds two settings of its own, the second compressed; a file that has the
// first master among its masters also overrides that master's first setting.
void WritePlugins(const fs::path& aData)
{
    const auto prefixes = ComputePrefixes(kPlugins);
    RecordData compressed;
    compressed.AddZString(kEDID, "fCompressed");
    compressed.AddChunk(kDATA, FloatValue(2.0f));

    uint32_t baseSetting = 0;
    for (const FileSpec& file : kPlugins)
    {
        PluginBuilder builder(file, prefixes);
        {
            GroupScope group(builder, kGMST);
            const uint32_t own = builder.NewId();
            WriteGameSetting(builder, own, "fOwn", FloatValue(1.0f));
            builder.Record(kGMST, builder.NewId(), compressed, kCompressedFlag);
            if (baseSetting == 0)
                baseSetting = own;
            else if (std::ranges::find(file.m_masters, kPlugins[0].m_name) != file.m_masters.end())
                WriteGameSetting(builder, baseSetting, "fOverridden", IntValue(3));
        }
        const auto bytes = builder.Finish();
        const std::u8string name(file.m_name.begin(), file.m_name.end());
        if (bytes)
            Fuzzing::WriteInput(aData / fs::path(name), bytes->data(), bytes->size());
    }

    Fuzzing::WriteInput(aData / "Empty.esp", nullptr, 0);
    const std::string_view text = "not a plugin";
    Fuzzing::WriteInput(aData / "Text.esm", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    fs::create_directory(aData / "Folder.esp");
}

// The data folder, written once; it goes with the other scratch files.
fs::path MakeDataFolder()
{
    const fs::path data = Fuzzing::ScratchPath("-loadorder") / "data";
    fs::create_directories(data);
    WritePlugins(data);
    return data;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static const fs::path s_data = [] {
        Fuzzing::Silence();
        return MakeDataFolder();
    }();

    Fuzzing::WriteInput(s_data / "loadorder.txt", aData, aSize);
    {
        ESLoader loader(s_data);
        const Kestrel::UniquePtr<RecordCollection> collection = loader.BuildRecordCollection();
        (void)collection;
    }

    // The game folder holds the data folder as "data", which the game's rules find too.
    const fs::path game = s_data.parent_path();
    Fuzzing::WriteInput(game / "Plugins.txt", aData, aSize);
    Fuzzing::WriteInput(game / "Skyrim.ccc", aData, aSize);
    ESLoader loader(GameInstallation{game, game / "Plugins.txt"});
    const Kestrel::UniquePtr<RecordCollection> collection = loader.BuildRecordCollection();
    (void)collection;
    return 0;
}
