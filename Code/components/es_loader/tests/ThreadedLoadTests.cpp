// The load with its map stores on a second thread, and a large file's payloads inflated
// ahead on a third, gives exactly the collection, and the log lines, of the load on one
// thread; a walk slower than the third thread decodes the payloads it inflated; the
// store worker keeps the order it is given, carries an exception back and leaks
// nothing when it is dropped; and a load with another allocator current stays on the
// calling thread. Also built under ThreadSanitizer (es_loader_tsan).
#include <es_loader/Testing/PluginFiles.h>

#include <es_loader/ESLoader.h>
#include <es_loader/InflateAhead.h>
#include <es_loader/RecordStores.h>
#include <es_loader/StoreWorker.h>
#include <es_loader/TESFile.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/RegionAllocator.h>
#include <Kestrel/Testing/CountingAllocator.h>
#include <Kestrel/Testing/LogCapture.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace PluginFiles;
using Kestrel::Testing::LogCapture;
using Kestrel::Testing::LogLine;

namespace
{
// Every value of every map, one line each, sorted: the header fields and every decoded
// field. Two collections are the same load when their lines are.
class CollectionText
{
public:
    explicit CollectionText(const RecordCollection& aCollection)
    {
        Add("all", aCollection.m_allRecords, [](const Record&) { return std::string(); });
        Add("REFR", aCollection.m_objectReferences, [](const REFR& aRecord) {
            return fmt::format("base {:X} marker {} {} {}", aRecord.m_basicObject.m_baseId,
                               aRecord.m_markerData.m_isMarker, int(aRecord.m_markerData.m_marker),
                               aRecord.m_markerData.m_flags);
        });
        Add("CLMT", aCollection.m_climates, [](const CLMT& aRecord) {
            const auto& timing = aRecord.m_timing;
            return fmt::format(
                "{} weather {:X} {} {:X} sun {} glare {} timing {} {} {} {} {} {}", Text(aRecord.m_editorId),
                aRecord.m_weatherList.m_weatherId, aRecord.m_weatherList.m_chance, aRecord.m_weatherList.m_globalId,
                Text(aRecord.m_sunTexture), Text(aRecord.m_glareTexture), timing.m_sunriseBegin, timing.m_sunriseEnd,
                timing.m_sunsetBegin, timing.m_sunsetEnd, timing.m_volatility, timing.m_moons);
        });
        Add("NPC_", aCollection.m_npcs, [](const NPC& aRecord) {
            const auto& stats = aRecord.m_baseStats;
            return fmt::format("{} stats {} {} {} {} {} {} {} {} {} {} {} outfit {:X} scripts {}",
                               Text(aRecord.m_editorId), stats.m_flags, stats.m_magickaOffset, stats.m_staminaOffset,
                               stats.m_level, stats.m_calcMinLevel, stats.m_calcMaxLevel, stats.m_speedMultiplier,
                               stats.m_dispositionBase, stats.m_templateDataFlags, stats.m_healthOffset,
                               stats.m_bleedoutOverride, aRecord.m_defaultOutfit.m_formId,
                               Scripts(aRecord.m_scriptData));
        });
        Add("CONT", aCollection.m_containers, [](const CONT& aRecord) {
            std::string text = Text(aRecord.m_editorId);
            for (const auto& object : aRecord.m_objects)
                text += fmt::format(" {:X}x{}", object.m_formId, object.m_count);
            return text;
        });
        Add("GMST", aCollection.m_gameSettings, [](const GMST& aRecord) {
            return fmt::format("{} {} {}", Text(aRecord.m_editorId), int(aRecord.m_value.m_type),
                               aRecord.m_value.m_int);
        });
        Add("WRLD", aCollection.m_worlds, [](const WRLD& aRecord) {
            std::set<uint32_t> meshes;
            for (const NAVM* mesh : aRecord.m_navMeshRefs)
                meshes.insert(uint32_t(mesh->m_formId));
            return fmt::format(
                "{} center {} climate {} land {} parent {} music {:X} lod {} meshes {:X} ({})",
                Text(aRecord.m_editorId),
                aRecord.m_centerCell ? fmt::format("{},{}", aRecord.m_centerCell->m_x, aRecord.m_centerCell->m_y) : "-",
                Optional(aRecord.m_climateId),
                aRecord.m_landData ? fmt::format("{},{}", aRecord.m_landData->m_defaultLandHeight,
                                                 aRecord.m_landData->m_defaultWaterHeight)
                                   : "-",
                Optional(aRecord.m_parentWorldId), aRecord.m_musicId, aRecord.m_distantLodMultiplier,
                fmt::join(meshes, " "), aRecord.m_navMeshRefs.size());
        });
        Add("NAVM", aCollection.m_navMeshes, [](const NAVM& aRecord) { return Mesh(aRecord.m_navMesh); });
        std::sort(m_lines.begin(), m_lines.end());
    }

    const std::vector<std::string>& Lines() const noexcept { return m_lines; }

private:
    template <class Map, class Describe> void Add(const char* aMap, const Map& aRecords, const Describe& aDescribe)
    {
        for (const auto& [formId, record] : aRecords)
        {
            const Record& header = record;
            m_lines.push_back(fmt::format("{} {:08X}: {:08X} {:08X} size {} flags {:X} vc {:X} {} {} | {}", aMap,
                                          formId, uint32_t(header.m_type), uint32_t(header.m_formId),
                                          uint32_t(header.m_dataSize), uint32_t(header.m_flags),
                                          uint32_t(header.m_versionControl), uint16_t(header.m_formVersion),
                                          uint16_t(header.m_unknown), aDescribe(record)));
        }
    }

    static std::string Text(const Kestrel::String& aText) { return fmt::format("\"{}\"", std::string_view(aText)); }

    template <class T> static std::string Optional(const std::optional<T>& aValue)
    {
        return aValue ? fmt::format("{:X}", *aValue) : "-";
    }

    static std::string Value(const Chunks::ScriptValue& aValue)
    {
        return fmt::format("{:X}/{}/{}/{}/{}", aValue.m_formId, Text(aValue.m_string), aValue.m_int, aValue.m_float,
                           aValue.m_bool);
    }

    static std::string Scripts(const Chunks::ScriptData& aData)
    {
        std::string text = fmt::format("{} {} {}", aData.m_version, aData.m_objectFormat, aData.m_scriptCount);
        for (const Chunks::Script& script : aData.m_scripts)
        {
            text += fmt::format(" [{} {} {}", Text(script.m_name), script.m_status, script.m_propertyCount);
            for (const Chunks::ScriptProperty& property : script.m_properties)
            {
                text += fmt::format(" ({} {} {} {}", Text(property.m_name), int(property.m_type), property.m_status,
                                    Value(property.m_value));
                for (const Chunks::ScriptValue& element : property.m_array)
                    text += " " + Value(element);
                text += ")";
            }
            text += "]";
        }
        return text;
    }

    static std::string Mesh(const Chunks::NavMeshData& aMesh)
    {
        using Vertex = Chunks::NavMeshData::Vertex;
        const auto vertex = [](const Vertex& aVertex) {
            return fmt::format("{},{},{}", aVertex.m_x, aVertex.m_y, aVertex.m_z);
        };
        std::string text =
            fmt::format("{:X} {:X} world {:X} cell {} grid {} {} size {} {} {} bounds {} {}", aMesh.m_version,
                        aMesh.m_magic, aMesh.m_parentWorld, Optional(aMesh.m_parentCell), Optional(aMesh.m_gridX),
                        Optional(aMesh.m_gridY), aMesh.m_gridSize, aMesh.m_maxDistanceX, aMesh.m_maxDistanceY,
                        vertex(aMesh.m_boundsMin), vertex(aMesh.m_boundsMax));
        for (const Vertex& point : aMesh.m_vertices)
            text += " v" + vertex(point);
        for (const auto& triangle : aMesh.m_triangles)
            text +=
                fmt::format(" t{},{},{}/{},{},{}/{:X}/{:X}", triangle.m_vertexIndices[0], triangle.m_vertexIndices[1],
                            triangle.m_vertexIndices[2], triangle.m_edgeIndices[0], triangle.m_edgeIndices[1],
                            triangle.m_edgeIndices[2], triangle.m_flags, triangle.m_coverFlags);
        for (const auto& link : aMesh.m_edgeLinks)
            text += fmt::format(" e{:X}/{:X}/{}", link.m_type, link.m_navMeshId, link.m_triangle);
        for (const auto& link : aMesh.m_doorLinks)
            text += fmt::format(" d{}/{:X}/{:X}", link.m_triangle, link.m_type, link.m_doorId);
        for (const uint16_t cover : aMesh.m_coverTriangles)
            text += fmt::format(" c{}", cover);
        return text;
    }

    std::vector<std::string> m_lines;
};

struct Load
{
    Kestrel::UniquePtr<RecordCollection> collection;
    std::vector<LogLine> lines;
};

Load LoadDirectory(const std::filesystem::path& aData, bool aStoreThread)
{
    LogCapture capture;
    ESLoader loader(aData);
    loader.SetStoreThread(aStoreThread);
    Load load;
    load.collection = loader.BuildRecordCollection();
    load.lines = capture.Lines();
    return load;
}

// The first line where the two differ, so that a failure shows one record, not thousands.
void ExpectSameText(const RecordCollection& aOneThread, const RecordCollection& aTwoThreads)
{
    const std::vector<std::string> expected = CollectionText(aOneThread).Lines();
    const std::vector<std::string> actual = CollectionText(aTwoThreads).Lines();
    const auto [expectedAt, actualAt] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    if (expectedAt != expected.end() || actualAt != actual.end())
        ADD_FAILURE() << "on one thread: " << (expectedAt != expected.end() ? *expectedAt : "(no more lines)")
                      << "\non two threads: " << (actualAt != actual.end() ? *actualAt : "(no more lines)");
}

// The bucket count of every map of aCollection, the record headers' first.
std::vector<size_t> TableSizes(const RecordCollection& aCollection)
{
    std::vector<size_t> sizes{aCollection.m_allRecords.bucket_count()};
    aCollection.ForEachDecodedMap([&](const auto& aMap) { sizes.push_back(aMap.bucket_count()); });
    return sizes;
}

// Loads aData both ways and expects the same collection and the same log lines.
Load ExpectSameLoadBothWays(const std::filesystem::path& aData)
{
    const Load oneThread = LoadDirectory(aData, false);
    Load twoThreads = LoadDirectory(aData, true);
    EXPECT_EQ(twoThreads.lines, oneThread.lines);
    EXPECT_EQ(twoThreads.collection != nullptr, oneThread.collection != nullptr);
    if (oneThread.collection && twoThreads.collection)
    {
        ExpectSameText(*oneThread.collection, *twoThreads.collection);
        // The worker sizes the maps as the loading thread does, in the same order.
        EXPECT_EQ(TableSizes(*twoThreads.collection), TableSizes(*oneThread.collection));
    }
    return twoThreads;
}

// One record of each decoded type and one the loader does not decode, all at the ids
// aFirst + 0 to 7, each carrying aMark in its header flags and editor id so that the
// file it came from shows in the collection. Long editor ids live on the heap.
void EveryType(PluginWriter& aFile, uint32_t aFirst, uint32_t aMark, uint32_t aWorld)
{
    const std::string mark = "WithALongEditorIdFromFile" + std::to_string(aMark);
    aFile.Record(
        "GMST", aFirst,
        [&] {
            aFile.Chunk("EDID", Z("i" + mark));
            aFile.Chunk("DATA", U32(aMark));
        },
        aMark);
    aFile.Record(
        "CLMT", aFirst + 1,
        [&] {
            aFile.Chunk("EDID", Z(mark));
            aFile.Chunk("WLST", Cat({U32(0x10 + aMark), U32(aMark), U32(0)}));
            aFile.Chunk("FNAM", Z("Sun" + mark));
            aFile.Chunk("TNAM", Cat({U8(1), U8(2), U8(3), U8(4), U8(5), U8(uint8_t(aMark))}));
        },
        aMark);
    aFile.Record(
        "NPC_", aFirst + 2,
        [&] {
            aFile.Chunk("EDID", Z(mark));
            aFile.Chunk("VMAD", Cat({I16(5), I16(2), U16(2), Sized("Script" + mark), U8(0), U16(0), Sized("B"), U8(0),
                                     U16(0)}));
            aFile.Chunk("ACBS", Cat({U32(aMark), Fill(4), U16(9), Fill(14)}));
            aFile.Chunk("DOFT", U32(0x800 + aMark));
        },
        aMark);
    aFile.CompressedRecord(
        "CONT", aFirst + 3,
        [&] {
            aFile.Chunk("EDID", Z(mark));
            for (uint32_t i = 0; i <= aMark; ++i)
                aFile.Chunk("CNTO", Cat({U32(0xA00 + i), U32(aMark)}));
        },
        aMark);
    aFile.Record(
        "REFR", aFirst + 4, [&] { aFile.Chunk("NAME", U32(0x900 + aMark)); }, aMark);
    aFile.Record(
        "WRLD", aWorld, [&] { aFile.Chunk("EDID", Z(mark)); }, aMark);
    aFile.CompressedRecord(
        "NAVM", aFirst + 6, [&] { aFile.Chunk("NVNM", NavMesh(aWorld)); }, aMark);
    aFile.Record(
        "STAT", aFirst + 7, [&] { aFile.Chunk("EDID", Z(mark)); }, aMark);
}

Kestrel::Buffer File(std::initializer_list<std::string_view> aMasters, const std::function<void(PluginWriter&)>& aBody)
{
    PluginWriter file;
    Header(file, aMasters);
    file.Group([&] { aBody(file); });
    return file.Finish();
}

// A compressed CONT record of id aFormId whose stored payload aBreak may spoil.
void Container(PluginWriter& aFile, uint32_t aFormId, const std::function<void(Bytes&)>& aBreak)
{
    Bytes payload =
        CompressPayload(Cat({ChunkHeader("EDID", 6), Z("Chest"), ChunkHeader("CNTO", 8), U32(0xA00), U32(aFormId)}));
    aBreak(payload);
    aFile.StoredRecord(MakeFourCC("CONT"), aFormId, payload, Record::kCompressed);
}

// A file large enough for its payloads to be inflated ahead during a threaded load:
// records of every type, compressed ones among them, between large uncompressed ones;
// payloads that zlib alone may inflate (a corrupt stream, one shorter than declared, a
// declared size above the limit); and a group too short for its first record, which
// ends the walk of the file while compressed records still follow it.
Kestrel::Buffer LargeFile()
{
    constexpr uint32_t kBlocks = 72;
    constexpr size_t kFillerBytes = 60000;
    PluginWriter file;
    Header(file, {});
    file.Group([&] {
        for (uint32_t i = 0; i < kBlocks; ++i)
        {
            file.Record("STAT", 0x10000 + i, [&] { file.Chunk("DATA", Fill(kFillerBytes, uint8_t(i))); });
            EveryType(file, 0x800 + 8 * i, i % 5, 0x3C);
            switch (i % 4)
            {
            case 1: // a corrupt stream
                Container(file, 0x20000 + i, [](Bytes& aPayload) { aPayload[aPayload.size() / 2] ^= 0x5A; });
                break;
            case 2: // more declared than the stream holds
                Container(file, 0x20000 + i, [](Bytes& aPayload) { aPayload[0] += 9; });
                break;
            case 3: // above the limit
                Container(file, 0x20000 + i, [](Bytes& aPayload) { aPayload[3] = 0x7F; });
                break;
            default:
                Container(file, 0x20000 + i, [](Bytes&) {});
            }
        }
    });
    // Groups nested past the walk's limit of 64: the walk ends at the deepest, the
    // thread inflating ahead reads on and makes payloads nobody takes.
    const std::function<void(unsigned)> nest = [&](unsigned aDepth) {
        file.Group([&] {
            if (aDepth > 0)
                return nest(aDepth - 1);
            for (uint32_t i = 0; i < 8; ++i)
                Container(file, 0x30000 + i, [](Bytes&) {});
        });
    };
    nest(64);
    return file.Finish();
}

TEST(ThreadedLoad, HandBuiltLoadOrdersEndAsOnOneThread)
{
    struct Case
    {
        const char* name;
        std::function<void(DataFolder&)> make;
        // Checked on the threaded load, so that two loads wrong alike do not pass.
        std::function<void(const RecordCollection&)> check;
    };
    // Records per file in the long case: several batches each, with later files
    // replacing ids that earlier batches stored.
    constexpr uint32_t kManyRecords = 12000;
    const Case cases[] = {
        {"overrides across files and within a file",
         [](DataFolder& aFolder) {
             aFolder.LoadOrder("Base.esm\nPatch.esp\nExtra.esl\n");
             aFolder.Plugin("Base.esm", File({}, [](PluginWriter& aFile) {
                                EveryType(aFile, 0x800, 1, 0x3C);
                                // Replaced later in the same file, whole.
                                EveryType(aFile, 0x800, 2, 0x3C);
                                EveryType(aFile, 0x900, 3, 0x3D);
                            }));
             aFolder.Plugin("Patch.esp", File({"Base.esm"}, [](PluginWriter& aFile) {
                                EveryType(aFile, 0x00000900, 4, 0x3D);
                                EveryType(aFile, 0x01000800, 5, 0x3C);
                            }));
             aFolder.Plugin("Extra.esl",
                            File({"Base.esm"}, [](PluginWriter& aFile) { EveryType(aFile, 0x00000800, 6, 0x3C); }));
         },
         [](const RecordCollection& aCollection) {
             // Base.esm's 16 ids and Patch.esp's own 7; the rest are overrides.
             EXPECT_EQ(aCollection.m_allRecords.size(), 23u);
             EXPECT_EQ(aCollection.m_allRecords.at(0x807).m_flags, 6u) << "Extra.esl replaced the master's record";
             EXPECT_EQ(aCollection.m_allRecords.at(0x907).m_flags, 4u) << "Patch.esp replaced the master's record";
             EXPECT_EQ(aCollection.m_npcs.at(0x802).m_editorId, "WithALongEditorIdFromFile6");
             EXPECT_EQ(aCollection.m_containers.at(0x903).m_objects.size(), 5u);
             EXPECT_EQ(aCollection.m_npcs.at(0x01000802).m_scriptData.m_scripts.at(0).m_name,
                       "ScriptWithALongEditorIdFromFile5");
             // 0x806 (Extra.esl's) and Patch.esp's own; 0x906 lies in 0x3D.
             EXPECT_EQ(aCollection.m_worlds.at(0x3C).m_navMeshRefs.size(), 2u);
         }},
        {"thousands of records replaced across batches",
         [](DataFolder& aFolder) {
             aFolder.LoadOrder("Many.esm\nMore.esp\n");
             aFolder.Plugin("Many.esm", File({}, [](PluginWriter& aFile) {
                                for (uint32_t i = 0; i < kManyRecords; ++i)
                                    aFile.Record(
                                        "REFR", 0x800 + i, [&] { aFile.Chunk("NAME", U32(i)); }, 1);
                                // The first half again, later in the same file.
                                for (uint32_t i = 0; i < kManyRecords / 2; ++i)
                                    aFile.Record(
                                        "REFR", 0x800 + i, [&] { aFile.Chunk("NAME", U32(i)); }, 2);
                            }));
             aFolder.Plugin("More.esp", File({"Many.esm"}, [](PluginWriter& aFile) {
                                for (uint32_t i = 0; i < kManyRecords; i += 3)
                                    aFile.Record(
                                        "REFR", 0x800 + i, [&] { aFile.Chunk("NAME", U32(i)); }, 3);
                            }));
         },
         [](const RecordCollection& aCollection) {
             ASSERT_EQ(aCollection.m_objectReferences.size(), size_t(kManyRecords));
             for (uint32_t i = 0; i < kManyRecords; ++i)
             {
                 const uint32_t expected = i % 3 == 0 ? 3 : (i < kManyRecords / 2 ? 2 : 1);
                 ASSERT_EQ(aCollection.m_objectReferences.at(0x800 + i).m_flags, expected) << i;
                 ASSERT_EQ(aCollection.m_allRecords.at(0x800 + i).m_flags, expected) << i;
             }
         }},
        {"missing, unreadable and malformed files log in the same order",
         [](DataFolder& aFolder) {
             aFolder.LoadOrder("Missing.esp\nBase.esm\nFolder.esp\nBroken.esp\nAfter.esp\n");
             aFolder.Plugin("Base.esm", File({}, [](PluginWriter& aFile) { EveryType(aFile, 0x800, 1, 0x3C); }));
             std::filesystem::create_directory(aFolder.data / "Folder.esp");
             PluginWriter broken;
             Header(broken, {"Base.esm", "Unknown.esm"});
             broken.Record("NPC_", 0x05000801, [&] { broken.Chunk("EDID", Z("NoSuchMaster")); });
             broken.Raw(Fill(10));
             aFolder.Plugin("Broken.esp", broken.Finish());
             aFolder.Plugin("After.esp",
                            File({"Base.esm"}, [](PluginWriter& aFile) { EveryType(aFile, 0x800, 7, 0x3C); }));
         },
         [](const RecordCollection& aCollection) {
             // Base.esm is the second standard entry; Broken.esp's record, past its master
             // list, is its own (the fourth entry's).
             EXPECT_EQ(aCollection.m_allRecords.at(0x01000801).m_flags, 7u);
             EXPECT_EQ(aCollection.m_npcs.at(0x03000801).m_editorId, "NoSuchMaster");
         }},
        {"a large file inflated ahead, with payloads only zlib may inflate",
         [](DataFolder& aFolder) {
             aFolder.LoadOrder("Large.esm\nAfter.esp\n");
             const Kestrel::Buffer large = LargeFile();
             EXPECT_GE(large.GetSize(), InflateAhead::kMinFileSize);
             aFolder.Plugin("Large.esm", large);
             aFolder.Plugin("After.esp",
                            File({"Large.esm"}, [](PluginWriter& aFile) { EveryType(aFile, 0x800, 7, 0x3C); }));
         },
         [](const RecordCollection& aCollection) {
             EXPECT_EQ(aCollection.m_containers.at(0x20000).m_objects.at(0).m_count, 0x20000u);
             EXPECT_EQ(aCollection.m_containers.at(0x20004).m_objects.at(0).m_count, 0x20004u);
             // The file's walk ended at the groups nested too deep.
             EXPECT_EQ(aCollection.m_containers.count(0x30000), 0u);
             EXPECT_EQ(aCollection.m_navMeshes.count(0x800 + 8 * 71 + 6), 1u);
             EXPECT_EQ(aCollection.m_allRecords.at(0x807).m_flags, 7u) << "After.esp replaced the master's record";
         }},
        {"an empty load order", [](DataFolder& aFolder) { aFolder.LoadOrder(""); },
         [](const RecordCollection& aCollection) { EXPECT_TRUE(aCollection.m_allRecords.empty()); }},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        DataFolder folder;
        test.make(folder);
        const Load load = ExpectSameLoadBothWays(folder.data);
        ASSERT_TRUE(load.collection);
        test.check(*load.collection);
    }
}

TEST(ThreadedLoad, TheSampleDataEndsAsOnOneThread)
{
    // Written by make_sample_data for the whole test run (see tools/make_sample_data).
    const char* data = std::getenv("KESTREL_SAMPLE_DATA");
    if (!data)
        GTEST_SKIP() << "KESTREL_SAMPLE_DATA names no sample data directory";

    const Load load = ExpectSameLoadBothWays(data);
    ASSERT_TRUE(load.collection);
    EXPECT_GT(load.collection->m_objectReferences.size(), 1000u);
    EXPECT_GT(load.collection->m_navMeshes.size(), 10000u);
}

// Serves blocks from the default allocator and notes every thread that called it.
class ThreadNotingAllocator final : public Kestrel::Allocator
{
public:
    void* Allocate(size_t aSize) override
    {
        Note();
        return m_refuse ? nullptr : GetDefault()->Allocate(aSize);
    }
    void Free(void* aBlock) override
    {
        Note();
        GetDefault()->Free(aBlock);
    }
    size_t Size(void* aBlock) override { return GetDefault()->Size(aBlock); }

    std::set<std::thread::id> Threads()
    {
        const std::lock_guard lock(m_mutex);
        return m_threads;
    }

    bool m_refuse = false;

private:
    void Note()
    {
        const std::lock_guard lock(m_mutex);
        m_threads.insert(std::this_thread::get_id());
    }

    std::mutex m_mutex;
    std::set<std::thread::id> m_threads;
};

// Every compressed record of LargeFile, in file order, with what it inflates to when
// it is whole (empty where the walk must inflate it and log).
struct CompressedPayload
{
    const uint8_t* m_payload;
    Kestrel::Buffer m_inflated;
};

std::vector<CompressedPayload> CompressedPayloads(const Kestrel::Buffer& aFile)
{
    std::vector<CompressedPayload> payloads;
    ForEachUnitHeader(aFile.GetData(), aFile.GetSize(), [&](const Record& aHeader, const uint8_t* aPayload) {
        if (aHeader.m_type != RecordType::kGRUP && (aHeader.m_flags & Record::kCompressed))
            payloads.push_back({aPayload, InflateQuietly(aPayload, aHeader.m_dataSize)});
        return true;
    });
    return payloads;
}

TEST(InflateAhead, TheWalkInflatesWhatTheThreadHasNotReached)
{
    const Kestrel::Buffer file = LargeFile();
    const std::vector<CompressedPayload> payloads = CompressedPayloads(file);
    ASSERT_GT(payloads.size(), 100u);

    // No thread yet: the walk never waits for one, it takes every record itself.
    {
        InflateAhead ahead(file.GetData(), file.GetSize());
        for (const CompressedPayload& record : payloads)
            EXPECT_EQ(ahead.Take(record.m_payload).GetSize(), 0u);
    }

    // The walk takes the first records itself, then the thread starts behind it and
    // goes on past them. Whatever the two share out, each record the thread gives is
    // the whole payload, and none that only the walk can inflate is given.
    for (size_t takenFirst : {size_t(0), size_t(1), payloads.size() / 2})
    {
        SCOPED_TRACE(takenFirst);
        InflateAhead ahead(file.GetData(), file.GetSize());
        for (size_t i = 0; i < takenFirst; ++i)
            ASSERT_EQ(ahead.Take(payloads[i].m_payload).GetSize(), 0u);
        ASSERT_TRUE(ahead.Start());
        for (size_t i = takenFirst; i < payloads.size(); ++i)
        {
            const Kestrel::Buffer bytes = ahead.Take(payloads[i].m_payload);
            if (bytes.GetSize() == 0)
                continue;
            ASSERT_EQ(payloads[i].m_inflated.GetSize(), bytes.GetSize()) << "record " << i;
            EXPECT_TRUE(
                std::equal(bytes.GetData(), bytes.GetData() + bytes.GetSize(), payloads[i].m_inflated.GetData()))
                << "record " << i;
        }
    }
}

TEST(InflateAhead, ItsBlocksLieInARegionOfItsOwnThatGoesWithIt)
{
    const Kestrel::Buffer file = LargeFile();
    const std::vector<CompressedPayload> payloads = CompressedPayloads(file);
    Kestrel::RegionAllocator* region = nullptr;
    size_t given = 0;
    {
        InflateAhead ahead(file.GetData(), file.GetSize());
        ASSERT_TRUE(ahead.Start());
        for (const CompressedPayload& record : payloads)
        {
            // A walk slower than the thread, so that the thread gets ahead of it.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const Kestrel::Buffer bytes = ahead.Take(record.m_payload);
            if (bytes.GetSize() == 0)
                continue;
            ++given;
            auto* const blocks = dynamic_cast<Kestrel::RegionAllocator*>(bytes.GetAllocator());
            ASSERT_NE(blocks, nullptr);
            EXPECT_TRUE(blocks->Owns(bytes.GetData()));
            EXPECT_TRUE(region == nullptr || region == blocks) << "one region for the file";
            region = blocks;
        }
        // Left unasked: the thread's blocks queued for them go with the rest.
    }
    ASSERT_GT(given, 0u);
    EXPECT_EQ(region->GetReservedBytes(), 0u);
}

// One file read by a TESFile on its own, storing through aStores, with aObserver.
struct FileLoad
{
    RecordCollection collection;
    std::vector<LogLine> lines;
    size_t inflatedAhead = 0;
};

void ReadFile(const std::filesystem::path& aPath, RecordStores& aStores, const RecordObserver& aObserver,
              FileLoad& aLoad)
{
    LogCapture capture;
    const PluginData plugin{};
    TESFile file;
    file.SetStandardId(0);
    file.SetRecordStores(&aStores);
    file.SetRecordObserver(&aObserver, &plugin);
    ASSERT_TRUE(file.LoadFile(aPath));
    ASSERT_TRUE(file.IndexRecords(aLoad.collection));
    aLoad.inflatedAhead = file.GetPayloadsInflatedAhead();
    aLoad.lines = capture.Lines();
}

TEST(InflateAhead, AWalkSlowerThanTheThreadDecodesThePayloadsItInflated)
{
    TempDirectory directory;
    const auto path = directory.Path() / "Large.esm";
    WriteBytes(path, LargeFile());
    const RecordObserver none = [](const ObservedRecord&) {};

    FileLoad oneThread;
    RecordStores here;
    ReadFile(path, here, none, oneThread);
    EXPECT_EQ(oneThread.inflatedAhead, 0u) << "nothing is inflated ahead without the store thread";

    // The walk stops for a moment at every STAT record, two in each of the file's
    // 60 KB blocks, so that the thread gets ahead of it.
    const RecordObserver slow = [](const ObservedRecord& aRecord) {
        if (aRecord.m_type == MakeFourCC("STAT"))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    FileLoad threaded;
    {
        StoreWorker worker;
        ASSERT_TRUE(worker.Start());
        RecordStores stores(&worker);
        ReadFile(path, stores, slow, threaded);
        worker.Finish();
    }
    EXPECT_GT(threaded.inflatedAhead, 0u) << "the thread inflated payloads the walk decoded";
    EXPECT_EQ(threaded.lines, oneThread.lines);
    ExpectSameText(oneThread.collection, threaded.collection);
}

// A record for the worker alone: every copy shares one token, so the token's use count
// tells how many are alive.
struct TokenRecord
{
    uint32_t m_formId = 0;
    uint32_t m_value = 0;
    std::shared_ptr<int> m_token;
};

TEST(StoreWorker, StoresOnItsOwnThreadInTheOrderGiven)
{
    ThreadNotingAllocator allocator;
    const auto token = std::make_shared<int>(0);
    {
        Kestrel::ScopedAllocator scope(allocator);
        Kestrel::Map<uint32_t, TokenRecord> map;
        constexpr uint32_t kIds = 1000;
        // Many batches, each id given over and over.
        constexpr uint32_t kStores = 40 * kIds;
        StoreWorker worker;
        ASSERT_TRUE(worker.Start());
        for (uint32_t i = 0; i < kStores; ++i)
            worker.Store(map, TokenRecord{i % kIds, i, token});
        worker.Finish();

        ASSERT_EQ(map.size(), size_t(kIds));
        for (uint32_t id = 0; id < kIds; ++id)
            ASSERT_EQ(map.at(id).m_value, kStores - kIds + id) << "the last one given wins";
        EXPECT_EQ(token.use_count(), long(kIds + 1)) << "the map's records and this one, nothing in flight";
    }
    EXPECT_EQ(allocator.Threads().count(std::this_thread::get_id()), 1u) << "the map was freed here";
    EXPECT_EQ(allocator.Threads().size(), 2u) << "and grown on the worker";
    EXPECT_EQ(token.use_count(), 1);
}

TEST(StoreWorker, ReservesOnItsOwnThreadBetweenTheStoresAroundIt)
{
    ThreadNotingAllocator allocator;
    {
        Kestrel::ScopedAllocator scope(allocator);
        Kestrel::Map<uint32_t, TokenRecord> map;
        StoreWorker worker;
        ASSERT_TRUE(worker.Start());
        for (uint32_t i = 0; i < 10; ++i)
            worker.Store(map, TokenRecord{i, i, nullptr});
        worker.Reserve(map, 100'000);
        for (uint32_t i = 10; i < 20; ++i)
            worker.Store(map, TokenRecord{i, i, nullptr});
        worker.Finish();

        EXPECT_EQ(map.size(), 20u);
        EXPECT_GE(double(map.bucket_count()) * double(map.max_load_factor()), 100'010.0);
        EXPECT_EQ(allocator.Threads().size(), 1u) << "only the worker has touched the map";
        EXPECT_EQ(allocator.Threads().count(std::this_thread::get_id()), 0u);
    }
}

TEST(StoreWorker, AnExceptionFromAStoreReachesTheCallerAndNothingLeaks)
{
    struct Case
    {
        const char* name;
        // Stores queued: within one batch the exception comes out of Finish; past
        // kBatches batches a hand-over rethrows it.
        uint32_t stores;
    };
    const Case cases[] = {{"one batch", 10},
                          {"more batches than are queued at once",
                           uint32_t((StoreWorker::kBatches + 2) * StoreWorker::kBatchBytes / sizeof(TokenRecord))}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        ThreadNotingAllocator allocator;
        allocator.m_refuse = true;
        const auto token = std::make_shared<int>(0);
        {
            Kestrel::ScopedAllocator scope(allocator);
            Kestrel::Map<uint32_t, TokenRecord> map;
            StoreWorker worker;
            ASSERT_TRUE(worker.Start());
            const auto storeAll = [&] {
                for (uint32_t i = 0; i < test.stores; ++i)
                    worker.Store(map, TokenRecord{i, i, token});
                worker.Finish();
            };
            EXPECT_THROW(storeAll(), std::bad_alloc);
            EXPECT_TRUE(map.empty());
        }
        EXPECT_EQ(token.use_count(), 1) << "every queued record destroyed exactly once";
    }
}

TEST(StoreWorker, DroppedBeforeItFinishesItDestroysWhatIsQueued)
{
    const auto token = std::make_shared<int>(0);
    {
        Kestrel::Map<uint32_t, TokenRecord> map;
        StoreWorker worker;
        ASSERT_TRUE(worker.Start());
        for (uint32_t i = 0; i < 50000; ++i)
            worker.Store(map, TokenRecord{i, i, token});
        // As when the load throws: the worker goes first, then the map.
    }
    EXPECT_EQ(token.use_count(), 1);
}

TEST(ThreadedLoad, AnotherAllocatorKeepsTheLoadOnTheCallingThread)
{
    DataFolder folder;
    folder.LoadOrder("Base.esm\nPatch.esp\nLast.esp\n");
    folder.Plugin("Base.esm", File({}, [](PluginWriter& aFile) { EveryType(aFile, 0x800, 1, 0x3C); }));
    // Patch.esp's records, built after the switch below, are replaced by Last.esp's:
    // freed by whoever stores Last.esp's.
    folder.Plugin("Patch.esp", File({"Base.esm"}, [](PluginWriter& aFile) { EveryType(aFile, 0x800, 2, 0x3C); }));
    folder.Plugin("Last.esp", File({"Base.esm"}, [](PluginWriter& aFile) { EveryType(aFile, 0x800, 3, 0x3C); }));
    const Load oneThread = LoadDirectory(folder.data, false);
    ASSERT_TRUE(oneThread.collection);

    struct Case
    {
        const char* name;
        // When the allocator becomes current: before the load, or in the progress
        // call after the first file, left current afterwards.
        bool fromTheStart;
    };
    for (const Case test : {Case{"current from the start", true}, Case{"made current by a progress call", false}})
    {
        SCOPED_TRACE(test.name);
        ThreadNotingAllocator allocator;
        Kestrel::Allocator* const previous = Kestrel::Allocator::Get();
        Kestrel::UniquePtr<RecordCollection> collection;
        {
            ESLoader loader(folder.data);
            loader.SetStoreThread(true);
            if (test.fromTheStart)
                Kestrel::Allocator::Set(&allocator);
            else
                loader.SetProgressCallback([&](const LoadProgress& aProgress) {
                    if (aProgress.m_filesDone == 1)
                        Kestrel::Allocator::Set(&allocator);
                });
            collection = loader.BuildRecordCollection();
            Kestrel::Allocator::Set(previous);
        }
        ASSERT_TRUE(collection);
        ExpectSameText(*oneThread.collection, *collection);
        collection.reset();
        const std::set<std::thread::id> threads = allocator.Threads();
        EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
}
} // namespace
