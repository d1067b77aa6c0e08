#pragma once

// Test support for the loader: a temporary directory that is removed with its scope,
// plugin bytes and text files written into it, and the few record bodies the load
// tests share. Built on plugin_writer; one thread.

#include <es_loader/RecordCollection.h>
#include <es_loader/Testing/RecordBytes.h>

#include <plugin_writer/PluginWriter.h>

#include <Kestrel/Buffer.h>
#include <Kestrel/Containers.h>
#include <Kestrel/Testing/Printers.h>
#include <Kestrel/Testing/TempDirectory.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

namespace PluginFiles
{
using Kestrel::Testing::TempDirectory;

inline void WriteBytes(const std::filesystem::path& aPath, const Kestrel::Buffer& aBytes)
{
    std::ofstream file(aPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(aBytes.GetData()), std::streamsize(aBytes.GetSize()));
    ASSERT_TRUE(file) << "cannot write " << aPath;
}

// Written in binary mode: line ends are exactly those in aText.
inline void WriteText(const std::filesystem::path& aPath, std::string_view aText)
{
    std::ofstream file(aPath, std::ios::binary | std::ios::trunc);
    file.write(aText.data(), std::streamsize(aText.size()));
    ASSERT_TRUE(file) << "cannot write " << aPath;
}

// A working folder with an empty "data" directory in it.
struct DataFolder
{
    DataFolder() { std::filesystem::create_directory(data); }

    void LoadOrder(std::string_view aText) { WriteText(data / "loadorder.txt", aText); }
    void Plugin(const std::string& aName, const Kestrel::Buffer& aBytes) { WriteBytes(data / aName, aBytes); }

    TempDirectory root;
    std::filesystem::path data = root.Path() / "data";
};

// A TES4 header record naming aMasters, in order, with the record flags aFlags
// (0x200 makes the file a light file).
template <class Names> void HeaderOf(PluginWriter& aFile, const Names& aMasters, uint32_t aFlags = 0)
{
    aFile.Record(
        "TES4", 0,
        [&] {
            aFile.Chunk("HEDR", Cat({F32(1.7f), U32(0), U32(0x800)}));
            for (const std::string_view master : aMasters)
            {
                aFile.Chunk("MAST", Z(master));
                aFile.Chunk("DATA", U64(0));
            }
        },
        aFlags);
}

inline void Header(PluginWriter& aFile, std::initializer_list<std::string_view> aMasters = {})
{
    HeaderOf(aFile, aMasters);
}

// A plugin of its header alone: no masters, no records.
inline Kestrel::Buffer HeaderOnly()
{
    PluginWriter file;
    Header(file);
    return file.Finish();
}

// An NVNM chunk's data for a mesh in the world aParentWorld, or with world 0 in the
// interior cell aCell, with no vertices, triangles or links.
inline Bytes NavMesh(uint32_t aParentWorld, uint32_t aCell = 0)
{
    return Cat({U32(12), U32(0x5A5A5A5A), U32(aParentWorld), U32(aCell), Fill(5 * sizeof(int32_t)), U32(0),
                Fill(8 + 12 + 12)});
}

// An empty record of a type the loader does not decode.
inline size_t Static(PluginWriter& aFile, uint32_t aFormId)
{
    return aFile.Record("STAT", aFormId, [&] { aFile.Chunk("EDID", Z("Static")); });
}

inline bool HasRecord(const RecordCollection& aCollection, uint32_t aFormId)
{
    return aCollection.m_allRecords.find(aFormId) != aCollection.m_allRecords.end();
}
} // namespace PluginFiles
