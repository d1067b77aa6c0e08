/*
 * Writes a set of five large plugin files in load order: one main master, then four that add to it
 * and override parts of it. WriteMasterSet checks the size and gives WriteDataDirectory a callback
 * that makes a new MasterWriter for each file. WriteMain fills a MainMasterModel with the ids and
 * cells it creates, and WriteLater reads that model to choose what to override, so the main master
 * has to be built first. The plan tables hold full-size counts, which Part scales by the
 * percentage. Cells and worlds go through the CellContext that each writer owns.
 */
#include "MasterSet.h"

#include "DataDirectory.h"
#include "PluginBuilder.h"
#include "SampleRecords.h"
#include "TypeCodes.h"
#include "WorldWriters.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace SampleData
{
namespace
{
namespace fs = std::filesystem;

// The values are load order positions: they index kMasters, and less one they index kLaterPlans.
// kMain must stay first, because the others read what it leaves in the model.
enum MasterIndex : size_t
{
    kMain,
    kUpdate,
    kDuskhold,
    kHearthvale,
    kEmberreach,
    kMasterCount
};

// Each file names only masters that stand before it. The order and the names are repeated in
// kMasterSetLoadOrderText, so a change to one needs the same change in the other.
const std::array<FileSpec, kMasterCount> kMasters = {{
    {"Harrowmark.esm", {}, kMasterFileFlag, kFirstEditorObject},
    {"HarrowmarkUpdate.esm", {"Harrowmark.esm"}, kMasterFileFlag, kFirstEditorObject},
    {"Duskhold.esm", {"Harrowmark.esm", "HarrowmarkUpdate.esm"}, kMasterFileFlag, kFirstEditorObject},
    {"Hearthvale.esm", {"Harrowmark.esm", "HarrowmarkUpdate.esm"}, kMasterFileFlag, kFirstEditorObject},
    {"Emberreach.esm", {"Harrowmark.esm", "HarrowmarkUpdate.esm"}, kMasterFileFlag, kFirstEditorObject},
}};

constexpr std::string_view kMasterSetLoadOrderText = "# A full-size master set written by make_sample_data\n"
                                                     "Harrowmark.esm\n"
                                                     "HarrowmarkUpdate.esm\n"
                                                     "Duskhold.esm\n"
                                                     "Hearthvale.esm\n"
                                                     "Emberreach.esm\n";

// Cells are compressed and carry full land, meshes are a little larger than the check
// set's, and the second mesh of every rectangle is large, so even a small set has some.
constexpr CellFill kFill = {true, true, 8, 16, 1};
// Placed objects per exterior cell are 1 to 3 times this, per interior 2 to 5 times this.
constexpr uint32_t kExteriorReferences = 21;
constexpr uint32_t kInteriorReferences = 8;
// Placed objects a later master moves in each cell it overrides for that.
constexpr size_t kMovedPerCell = 10;
// The placed objects a homestead adds to an existing cell: 1 to 3 times this.
constexpr uint32_t kAddedReferences = 14;

// The main world: its map area sizes an offset table of more than 65535 bytes.
constexpr int16_t kMainWorldMinX = -64;
constexpr int16_t kMainWorldMinY = -64;
// 128 by 128 is 16384 cells, and at four bytes a cell the table takes 65536 bytes, just past the
// limit. A smaller side would lose that case.
constexpr int16_t kMainWorldSide = 128;
constexpr int16_t kMainWorldFirstX = -55;
constexpr int16_t kMainWorldFirstY = -50;
// With 110 cells to a row, the 11000 cells of a full-size set fill 100 rows: x from -55 to 54 and
// y from -50 to 49, inside the map area of -64 to 63.
constexpr int16_t kMainWorldRow = 110;
// The main master's smaller worlds, and the worlds of the expansions.
constexpr int16_t kSmallWorldMin = -8;
constexpr int16_t kSmallWorldSide = 16;
constexpr int16_t kSmallWorldFirst = -6;
constexpr int16_t kSmallWorldRow = 12;
// The map area runs from -48 to 47. Rows of 88 cells cover x from -44 to 43, and the largest
// expansion world, 3800 cells, needs 44 rows, y from -44 to -1.
constexpr int16_t kExpansionWorldMin = -48;
constexpr int16_t kExpansionWorldSide = 96;
constexpr int16_t kExpansionWorldFirst = -44;
constexpr int16_t kExpansionWorldRow = 88;

// Counts at full size; a smaller set takes its percentage of each (at least one).
struct MainPlan
{
    size_t m_settings = 2000;
    size_t m_statics = 12000;
    size_t m_items = 3000;
    size_t m_doors = 300;
    size_t m_containers = 2500;
    size_t m_outfits = 200;
    size_t m_npcs = 5000;
    size_t m_weathers = 60;
    size_t m_climates = 40;
    size_t m_interiors = 4000;
    size_t m_mapMarkers = 500;
    size_t m_mainWorldCells = 11000;
    size_t m_smallWorlds = 29; // not scaled: a world count is no size
    // The total for all small worlds together; WriteMain divides it among them.
    size_t m_smallWorldCells = 5000;
};

struct WorldPlan
{
    std::string_view m_name;
    size_t m_cells;
};

// A later master: its own records, its overrides of the main master's, and the
// main-world cells (by position, at full size) whose meshes and objects it changes.
struct LaterPlan
{
    std::string_view m_prefix;
    // A count left at 0 means the master has no such records. Part keeps 0 at 0, so that holds at
    // every size.
    size_t m_settings = 0;
    size_t m_settingOverrides = 0;
    size_t m_statics = 0;
    size_t m_items = 0;
    size_t m_containers = 0;
    size_t m_containerOverrides = 0;
    size_t m_outfits = 0;
    size_t m_npcs = 0;
    size_t m_npcOverrides = 0;
    size_t m_weathers = 0;
    size_t m_climates = 0;
    size_t m_interiors = 0;
    size_t m_interiorsMoved = 0;
    std::vector<WorldPlan> m_worlds = {};
    CellRange m_gainMeshes = {};
    CellRange m_replaceMeshes = {};
    CellRange m_moveObjects = {};
    CellRange m_gainObjects = {};
};

// Entry i describes master i + 1, in the order of MasterIndex. Cell ranges must end within the
// main world's 11000 cells, and those of one plan must not overlap, since WriteLater joins the
// resulting cells without merging them.
const std::array<LaterPlan, kMasterCount - 1> kLaterPlans = {{
    {.m_prefix = "Update",
     .m_settingOverrides = 300,
     .m_statics = 200,
     .m_containerOverrides = 150,
     .m_npcs = 100,
     .m_npcOverrides = 400,
     .m_interiorsMoved = 300,
     .m_replaceMeshes = {2000, 3000},
     .m_moveObjects = {0, 2000}},
    {.m_prefix = "Duskhold",
     .m_settings = 150,
     .m_settingOverrides = 50,
     .m_statics = 1500,
     .m_items = 300,
     .m_containers = 300,
     .m_outfits = 30,
     .m_npcs = 800,
     .m_npcOverrides = 100,
     .m_weathers = 10,
     .m_climates = 5,
     .m_interiors = 400,
     .m_worlds = {{"DuskholdValley", 1800}, {"DuskholdCrypts", 400}},
     .m_gainMeshes = {3000, 3300},
     .m_moveObjects = {3300, 3600}},
    {.m_prefix = "Hearthvale",
     .m_statics = 300,
     .m_containers = 100,
     .m_npcs = 100,
     .m_interiors = 200,
     .m_gainObjects = {5000, 5200}},
    {.m_prefix = "Emberreach",
     .m_settings = 200,
     .m_statics = 2000,
     .m_items = 400,
     .m_containers = 400,
     .m_outfits = 40,
     .m_npcs = 1200,
     .m_npcOverrides = 200,
     .m_weathers = 15,
     .m_climates = 8,
     .m_interiors = 600,
     .m_worlds = {{"Emberreach", 3800}},
     .m_replaceMeshes = {6000, 6500},
     .m_moveObjects = {6500, 7000}},
}};

// The editor id is kept with the id because its first letter picks the value type, so an override
// writes the same type as the original.
struct Setting
{
    uint32_t m_id;
    std::string m_editorId;
};

// What later masters need to know of the main master.
struct MainMasterModel
{
    std::vector<uint32_t> m_statics;
    std::vector<uint32_t> m_items;
    std::vector<uint32_t> m_doors;
    std::vector<uint32_t> m_outfits;
    std::vector<uint32_t> m_weathers;
    std::vector<uint32_t> m_climates;
    std::vector<Setting> m_settings;
    std::vector<uint32_t> m_npcs;
    std::vector<uint32_t> m_containers;
    WorldSpec m_mainWorld = {};
    std::vector<CellPart> m_mainWorldCells;
    std::vector<CellPart> m_interiors;
    // Handed to the cell writers only while the main master is written; later masters look up here
    // which placed objects they can move.
    std::map<uint32_t, std::vector<uint32_t>> m_cellReferences;
    // Shared by the writers of all five files. Being a map, it holds a mesh once even when a later
    // master writes it again.
    std::map<uint32_t, uint32_t> m_navMeshWorlds;
};

// Writes one file and is then dropped. It only refers to the builder and the model, and what the
// next files need has to go into the model.
class MasterWriter
{
public:
    // For the main master the model's door list is still empty here, so WriteMain sets the doors
    // again once they exist. The statics start empty for every file and must be set before any
    // cells are made.
    MasterWriter(PluginBuilder& aBuilder, MainMasterModel& aModel, size_t aIndex, uint32_t aPercent)
        : m_builder(aBuilder)
        , m_model(aModel)
        , m_percent(aPercent)
        , m_cells{aBuilder,
                  aIndex,
                  {},
                  aModel.m_doors,
                  aModel.m_navMeshWorlds,
                  kFill,
                  aIndex == kMain ? &aModel.m_cellReferences : nullptr}
    {
    }

    void WriteMain();
    void WriteLater(const LaterPlan& aPlan);

private:
    size_t Part(size_t aFullCount) const
    {
        // Division rounds down: 40 at 2 % would be 0 and is raised to 1, so a planned kind of
        // record never vanishes from a small set.
        return aFullCount == 0 ? 0 : std::max<size_t>(1, aFullCount * m_percent / 100);
    }
    // Both ends round down alike, so ranges that touch still touch without overlapping, and an end
    // within the full cell count stays within the scaled one. At 5 %, {3000, 3300} becomes {150,
    // 165}.
    CellRange Part(CellRange aFull) const { return {aFull.m_first * m_percent / 100, aFull.m_end * m_percent / 100}; }
    // aCount entries spread over aFrom.
    template <class T> static std::vector<T> Pick(const std::vector<T>& aFrom, size_t aCount);
    // Wraps around, so any index is fine, but an empty list would mean a division by zero. The
    // lists must be filled before the records that draw from them.
    uint32_t Any(const std::vector<uint32_t>& aIds, uint64_t aIndex) const { return aIds[aIndex % aIds.size()]; }

    std::vector<uint32_t> NewIds(size_t aCount);
    void WriteSetting(const Setting& aSetting, uint32_t aVariant);
    std::vector<Setting> NewSettings(std::string_view aPrefix, size_t aCount);
    void WriteStatics(const std::vector<uint32_t>& aIds, std::string_view aPrefix);
    void WriteItems(const std::vector<uint32_t>& aIds, std::string_view aPrefix);
    void WriteContainer(uint32_t aId, std::string_view aPrefix, size_t aIndex, uint32_t aVariant);
    void WriteOutfits(const std::vector<uint32_t>& aIds, std::string_view aPrefix);
    void WriteNpc(uint32_t aId, std::string_view aPrefix, size_t aIndex, uint32_t aVariant);
    void WriteWeathersAndClimates(const std::vector<uint32_t>& aWeathers, const std::vector<uint32_t>& aClimates,
                                  std::string_view aPrefix);
    void WriteWorld(const WorldSpec& aWorld, bool aIsOriginal, uint32_t aPersistentCell,
                    const std::vector<MapMarker>& aMarkers, std::vector<CellPart> aCells);

    PluginBuilder& m_builder;
    MainMasterModel& m_model;
    uint32_t m_percent;
    CellContext m_cells;
};

// Takes entry i * size / count, so 4 out of 10 gives positions 0, 2, 5 and 7. Capping the count at
// the size keeps an entry from being picked twice, and a count of 0 never reaches the division.
template <class T> std::vector<T> MasterWriter::Pick(const std::vector<T>& aFrom, size_t aCount)
{
    std::vector<T> picked;
    aCount = std::min(aCount, aFrom.size());
    for (size_t i = 0; i < aCount; ++i)
        picked.push_back(aFrom[i * aFrom.size() / aCount]);
    return picked;
}

// Draws all the ids before any of their records is written, so the list can be kept and referred
// to by other records.
std::vector<uint32_t> MasterWriter::NewIds(size_t aCount)
{
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < aCount; ++i)
        ids.push_back(m_builder.NewId());
    return ids;
}

// The editor id's first letter names the value's type, as the game reads it.
void MasterWriter::WriteSetting(const Setting& aSetting, uint32_t aVariant)
{
    switch (aSetting.m_editorId.front())
    {
    case 'f':
        WriteGameSetting(m_builder, aSetting.m_id, aSetting.m_editorId, FloatValue(float(aVariant) * 0.25f));
        break;
    case 's':
    {
        ByteWriter text;
        text.WriteZString(fmt::format("Message {}", aVariant));
        WriteGameSetting(m_builder, aSetting.m_id, aSetting.m_editorId, text);
        break;
    }
    default:
        // Takes both 'i' and 'b' settings, with a value from 0 to 99.
        WriteGameSetting(m_builder, aSetting.m_id, aSetting.m_editorId, IntValue(int32_t(aVariant % 100)));
        break;
    }
}

std::vector<Setting> MasterWriter::NewSettings(std::string_view aPrefix, size_t aCount)
{
    constexpr std::string_view kKinds = "fibs";
    std::vector<Setting> settings;
    for (size_t i = 0; i < aCount; ++i)
    {
        // The kinds take turns and the index keeps the names apart: entry 5 of the main master is
        // "iHarrowmarkSetting00005". The record is written at once, so the caller must already
        // have the settings group open.
        settings.push_back({m_builder.NewId(), fmt::format("{}{}Setting{:05}", kKinds[i % kKinds.size()], aPrefix, i)});
        WriteSetting(settings.back(), uint32_t(i));
    }
    return settings;
}

// Editor ids are unique, but the model path repeats after 400 pieces, so static 400 shares its
// path with static 0.
void MasterWriter::WriteStatics(const std::vector<uint32_t>& aIds, std::string_view aPrefix)
{
    for (size_t i = 0; i < aIds.size(); ++i)
        WriteStatic(m_builder, aIds[i], fmt::format("{}Static{:05}", aPrefix, i),
                    fmt::format("Architecture\\{}\\Piece{:03}.nif", aPrefix, i % 400));
}

void MasterWriter::WriteItems(const std::vector<uint32_t>& aIds, std::string_view aPrefix)
{
    for (size_t i = 0; i < aIds.size(); ++i)
        WriteMiscItem(m_builder, aIds[i], fmt::format("{}Clutter{:05}", aPrefix, i), uint32_t(1 + i % 250));
}

void MasterWriter::WriteContainer(uint32_t aId, std::string_view aPrefix, size_t aIndex, uint32_t aVariant)
{
    std::vector<ContainerItem> items;
    // Gives 2 to 8 entries. The variant changes both the length and the amounts, so an override
    // differs from its original: index 3 has 5 entries as variant 0 and 6 as variant 1. The items
    // are always the main master's, also for a later master's own containers.
    for (size_t item = 0; item < 2 + (aIndex + aVariant) % 7; ++item)
        items.push_back({Any(m_model.m_items, aIndex * 7 + item), uint32_t(1 + (item + aVariant) % 5)});
    // The namespace is needed: inside the class the plain name finds this member, which hides the
    // free function.
    SampleData::WriteContainer(m_builder, aId, fmt::format("{}Container{:05}", aPrefix, aIndex), items);
}

void MasterWriter::WriteOutfits(const std::vector<uint32_t>& aIds, std::string_view aPrefix)
{
    for (size_t i = 0; i < aIds.size(); ++i)
        WriteOutfit(m_builder, aIds[i], fmt::format("{}Outfit{:04}", aPrefix, i),
                    {Any(m_model.m_items, i * 3), Any(m_model.m_items, i * 3 + 1), Any(m_model.m_items, i * 3 + 2)});
}

// Every fourth actor has attached scripts, every third is stored compressed.
void MasterWriter::WriteNpc(uint32_t aId, std::string_view aPrefix, size_t aIndex, uint32_t aVariant)
{
    const std::string editorId = fmt::format("{}Npc{:05}", aPrefix, aIndex);
    const ActorSpec actor = {aId,
                             editorId,
                             "Villager",
                             aIndex % 10 == 0 ? kUniqueActorFlag : 0,
                             uint16_t(1 + (aIndex + aVariant) % 50),
                             Any(m_model.m_outfits, aIndex)};
    const uint32_t flags = aIndex % 3 == 0 ? kCompressedFlag : 0;
    if (aIndex % 4 != 0)
    {
        WriteActor(m_builder, actor, nullptr, flags);
        return;
    }
    const bool hasSecondScript = aIndex % 8 == 0;
    ScriptWriter scripts(hasSecondScript ? 2 : 1);
    // The number given to BeginScript is that of the properties that follow, four here and two for
    // the second script. Adding or removing a property means changing it as well.
    scripts.BeginScript("ActorBehaviourScript", 4);
    // The script writer is not given the builder, so ids have to be turned into their stored form
    // here.
    scripts.Object("HomeMarker", m_builder.Stored(Any(m_model.m_statics, aIndex)));
    scripts.Int("Mood", int32_t(aIndex % 7));
    scripts.Float("Aggression", float(aVariant % 4) * 0.5f);
    scripts.String("Greeting", "Good day.");
    if (hasSecondScript)
    {
        scripts.BeginScript("MerchantScript", 2);
        scripts.Objects("Wares", {m_builder.Stored(Any(m_model.m_items, aIndex)),
                                  m_builder.Stored(Any(m_model.m_items, aIndex + 1))});
        scripts.Bool("IsOpen", aIndex % 16 == 0);
    }
    WriteActor(m_builder, actor, &scripts, flags);
}

void MasterWriter::WriteWeathersAndClimates(const std::vector<uint32_t>& aWeathers,
                                            const std::vector<uint32_t>& aClimates, std::string_view aPrefix)
{
    // An empty list opens no group, so a master without weathers or climates gets no empty one.
    // The inner block closes the weather group before the climate group opens.
    if (!aWeathers.empty())
    {
        GroupScope group(m_builder, kWTHR);
        for (size_t i = 0; i < aWeathers.size(); ++i)
            WriteWeather(m_builder, aWeathers[i], fmt::format("{}Weather{:03}", aPrefix, i));
    }
    if (aClimates.empty())
        return;
    GroupScope group(m_builder, kCLMT);
    for (size_t i = 0; i < aClimates.size(); ++i)
    {
        std::vector<WeatherEntry> weathers;
        // Links 2 to 4 weathers from the same file. A master with climates therefore needs
        // weathers too, which holds for every plan here.
        for (size_t entry = 0; entry < 2 + i % 3; ++entry)
            weathers.push_back({Any(aWeathers, i + entry), uint32_t(20 + 10 * entry), 0});
        WriteClimate(
            m_builder, aClimates[i], fmt::format("{}Climate{:03}", aPrefix, i), weathers,
            {uint8_t(6 + i % 3), uint8_t(10 + i % 3), uint8_t(130 + i % 5), uint8_t(140 + i % 5), uint8_t(i % 20), 2});
    }
}

// The world's own record has to come before its children. aIsOriginal is false only when a later
// master overrides the main world; that record is then stored uncompressed.
void MasterWriter::WriteWorld(const WorldSpec& aWorld, bool aIsOriginal, uint32_t aPersistentCell,
                              const std::vector<MapMarker>& aMarkers, std::vector<CellPart> aCells)
{
    m_builder.Record(kWRLD, aWorld.m_id, WorldRecord(m_builder, aWorld, aIsOriginal),
                     aIsOriginal ? kCompressedFlag : 0);
    WriteWorldChildren(m_cells, aWorld.m_id, aPersistentCell, aMarkers, std::move(aCells));
}

// The order of the steps matters. Items come before containers and outfits, statics and outfits
// before actors, doors and statics before cells, and climates before worlds, as each step picks
// ids from the lists filled earlier. The blocks end each GroupScope before the next group starts.
void MasterWriter::WriteMain()
{
    constexpr std::string_view kPrefix = "Harrowmark";
    const MainPlan plan;
    MainMasterModel& model = m_model;
    {
        GroupScope group(m_builder, kGMST);
        model.m_settings = NewSettings(kPrefix, Part(plan.m_settings));
    }
    {
        GroupScope group(m_builder, kSTAT);
        model.m_statics = NewIds(Part(plan.m_statics));
        WriteStatics(model.m_statics, kPrefix);
    }
    {
        GroupScope group(m_builder, kMISC);
        model.m_items = NewIds(Part(plan.m_items));
        WriteItems(model.m_items, kPrefix);
    }
    {
        GroupScope group(m_builder, kDOOR);
        model.m_doors = NewIds(Part(plan.m_doors));
        for (size_t i = 0; i < model.m_doors.size(); ++i)
            WriteDoor(m_builder, model.m_doors[i], fmt::format("{}Door{:04}", kPrefix, i));
        // The context was set up while this list was still empty; without this line the cells
        // would have no doors to use.
        m_cells.m_doors = model.m_doors;
    }
    {
        GroupScope group(m_builder, kCONT);
        model.m_containers = NewIds(Part(plan.m_containers));
        for (size_t i = 0; i < model.m_containers.size(); ++i)
            WriteContainer(model.m_containers[i], kPrefix, i, 0);
    }
    {
        GroupScope group(m_builder, kOTFT);
        model.m_outfits = NewIds(Part(plan.m_outfits));
        WriteOutfits(model.m_outfits, kPrefix);
    }
    {
        GroupScope group(m_builder, kNPC_);
        model.m_npcs = NewIds(Part(plan.m_npcs));
        for (size_t i = 0; i < model.m_npcs.size(); ++i)
            WriteNpc(model.m_npcs[i], kPrefix, i, 0);
    }
    model.m_weathers = NewIds(Part(plan.m_weathers));
    model.m_climates = NewIds(Part(plan.m_climates));
    WriteWeathersAndClimates(model.m_weathers, model.m_climates, kPrefix);

    m_cells.m_statics = model.m_statics;
    model.m_interiors = NewInteriorCells(m_cells, kPrefix, Part(plan.m_interiors), kInteriorReferences);
    WriteInteriorCells(m_cells, model.m_interiors);

    // Stays open to the end of the method, so that the main world and all the small ones share one
    // group.
    GroupScope group(m_builder, kWRLD);
    model.m_mainWorld = {m_builder.NewId(), "HarrowmarkWorld", model.m_climates.front(), kMainWorldMinX, kMainWorldMinY,
                         kMainWorldSide,    kMainWorldSide};
    const uint32_t persistentCell = m_builder.NewId();
    std::vector<std::string> markerNames;
    for (size_t i = 0; i < Part(plan.m_mapMarkers); ++i)
        markerNames.push_back(fmt::format("Landmark {:03}", i));
    std::vector<MapMarker> markers;
    // Positions wrap at 110 columns and 90 rows, which keeps markers inside the map area. Marker
    // 20 lands at x = -55 + 140 % 110 = -25 and y = -50 + 20 = -30.
    for (size_t i = 0; i < markerNames.size(); ++i)
        markers.push_back({m_builder.NewId(), Any(model.m_statics, i), markerNames[i], uint8_t(1 + i % 12),
                           int16_t(kMainWorldFirstX + int16_t(i * 7 % kMainWorldRow)),
                           int16_t(kMainWorldFirstY + int16_t(i % 90))});
    model.m_mainWorldCells = NewExteriorCells(m_cells, kMainWorldFirstX, kMainWorldFirstY, kMainWorldRow,
                                              Part(plan.m_mainWorldCells), kExteriorReferences);
    // The cells are passed as a copy. Moving them out would leave the model without the cells that
    // later masters override.
    WriteWorld(model.m_mainWorld, true, persistentCell, markers, model.m_mainWorldCells);

    for (size_t world = 0; world < plan.m_smallWorlds; ++world)
    {
        // Kept in a local so that the text outlives spec, whose name is filled from a string_view
        // in WriteLater.
        const std::string name = fmt::format("{}Realm{:02}", kPrefix, world);
        const WorldSpec spec = {m_builder.NewId(), name,           Any(model.m_climates, world),
                                kSmallWorldMin,    kSmallWorldMin, kSmallWorldSide,
                                kSmallWorldSide};
        // At full size 5000 / 29 gives each world 172 cells; the remainder is dropped, and a very
        // small set still gets one cell per world.
        const size_t cells = std::max<size_t>(1, Part(plan.m_smallWorldCells) / plan.m_smallWorlds);
        WriteWorld(
            spec, true, 0, {},
            NewExteriorCells(m_cells, kSmallWorldFirst, kSmallWorldFirst, kSmallWorldRow, cells, kExteriorReferences));
    }
}

void MasterWriter::WriteLater(const LaterPlan& aPlan)
{
    const std::string_view prefix = aPlan.m_prefix;
    const MainMasterModel& model = m_model;
    // Testing the full counts is enough, because Part never turns a planned count into 0: the
    // group opens only when something goes into it.
    if (aPlan.m_settings + aPlan.m_settingOverrides > 0)
    {
        GroupScope group(m_builder, kGMST);
        // The picked entries do not carry their original index, so the new value is derived from
        // the record's id.
        for (const Setting& setting : Pick(model.m_settings, Part(aPlan.m_settingOverrides)))
            WriteSetting(setting, setting.m_id + 1);
        NewSettings(prefix, Part(aPlan.m_settings));
    }
    // New cells in this file are furnished with its own statics, not the main master's. Every plan
    // has some, so this list is never empty and the group needs no check.
    m_cells.m_statics = NewIds(Part(aPlan.m_statics));
    {
        GroupScope group(m_builder, kSTAT);
        WriteStatics(m_cells.m_statics, prefix);
    }
    if (aPlan.m_items > 0)
    {
        GroupScope group(m_builder, kMISC);
        WriteItems(NewIds(Part(aPlan.m_items)), prefix);
    }
    if (aPlan.m_containers + aPlan.m_containerOverrides > 0)
    {
        GroupScope group(m_builder, kCONT);
        const std::vector<uint32_t> overridden = Pick(model.m_containers, Part(aPlan.m_containerOverrides));
        for (size_t i = 0; i < overridden.size(); ++i)
            WriteContainer(overridden[i], "Harrowmark", i, 1);
        const std::vector<uint32_t> own = NewIds(Part(aPlan.m_containers));
        for (size_t i = 0; i < own.size(); ++i)
            WriteContainer(own[i], prefix, i, 0);
    }
    if (aPlan.m_outfits > 0)
    {
        GroupScope group(m_builder, kOTFT);
        WriteOutfits(NewIds(Part(aPlan.m_outfits)), prefix);
    }
    if (aPlan.m_npcs + aPlan.m_npcOverrides > 0)
    {
        GroupScope group(m_builder, kNPC_);
        // Pick is not used here because WriteNpc needs the actor's index in the main master to
        // repeat its editor id. The spread is the same: 400 of 5000 gives 0, 12, 25, 37 and so on.
        // With no overrides the loop ends before the division.
        const size_t overrides = Part(aPlan.m_npcOverrides);
        for (size_t i = 0; i < overrides && !model.m_npcs.empty(); ++i)
        {
            const size_t index = i * model.m_npcs.size() / overrides;
            WriteNpc(model.m_npcs[index], "Harrowmark", index, 1);
        }
        const std::vector<uint32_t> own = NewIds(Part(aPlan.m_npcs));
        for (size_t i = 0; i < own.size(); ++i)
            WriteNpc(own[i], prefix, i, 0);
    }
    const std::vector<uint32_t> weathers = NewIds(Part(aPlan.m_weathers));
    const std::vector<uint32_t> climates = NewIds(Part(aPlan.m_climates));
    WriteWeathersAndClimates(weathers, climates, prefix);

    {
        std::vector<CellPart> interiors =
            NewInteriorCells(m_cells, prefix, Part(aPlan.m_interiors), kInteriorReferences);
        // Takes the main master's first interiors and appends them to the new ones, so that a
        // single call writes both.
        const std::vector<CellPart> moved =
            MoveReferences(model.m_interiors, {0, Part(aPlan.m_interiorsMoved)}, model.m_cellReferences, kMovedPerCell);
        interiors.insert(interiors.end(), moved.begin(), moved.end());
        if (!interiors.empty())
            WriteInteriorCells(m_cells, std::move(interiors));
    }

    GroupScope group(m_builder, kWRLD);
    // Adding meshes takes the context, as it needs new ids. ReplaceNavMeshes below gets none and
    // so works with the meshes the cells already have.
    std::vector<CellPart> mainWorldCells = AddNavMeshes(m_cells, model.m_mainWorldCells, Part(aPlan.m_gainMeshes));
    // Moving 0 objects yields just the chosen cells as overrides; the loop then asks for 14, 28 or
    // 42 new objects in each, in turn.
    std::vector<CellPart> homesteads =
        MoveReferences(model.m_mainWorldCells, Part(aPlan.m_gainObjects), model.m_cellReferences, 0);
    for (size_t i = 0; i < homesteads.size(); ++i)
        homesteads[i].m_referenceCount = kAddedReferences * uint32_t(1 + i % 3);
    // The lists are simply strung together, so a cell that falls in two ranges of a plan would be
    // listed twice.
    for (const std::vector<CellPart>& part :
         {ReplaceNavMeshes(model.m_mainWorldCells, Part(aPlan.m_replaceMeshes)),
          MoveReferences(model.m_mainWorldCells, Part(aPlan.m_moveObjects), model.m_cellReferences, kMovedPerCell),
          homesteads})
        mainWorldCells.insert(mainWorldCells.end(), part.begin(), part.end());
    WriteWorld(model.m_mainWorld, false, 0, {}, std::move(mainWorldCells));

    // A master with worlds but no climates of its own borrows the main master's, as Any cannot
    // pick from an empty list.
    const std::vector<uint32_t>& ownClimates = climates.empty() ? model.m_climates : climates;
    for (size_t world = 0; world < aPlan.m_worlds.size(); ++world)
    {
        const WorldSpec spec = {m_builder.NewId(),  aPlan.m_worlds[world].m_name, Any(ownClimates, world),
                                kExpansionWorldMin, kExpansionWorldMin,           kExpansionWorldSide,
                                kExpansionWorldSide};
        WriteWorld(spec, true, 0, {},
                   NewExteriorCells(m_cells, kExpansionWorldFirst, kExpansionWorldFirst, kExpansionWorldRow,
                                    Part(aPlan.m_worlds[world].m_cells), kExteriorReferences));
    }
}
} // namespace

// The size is checked before anything is written, so a bad percentage leaves the directory
// untouched.
std::optional<Summary> WriteMasterSet(const fs::path& aDirectory, uint32_t aPercent)
{
    if (aPercent < kMinMasterSetPercent || aPercent > kMaxMasterSetPercent)
    {
        spdlog::error("Master set size {} % is outside {} to {}.", aPercent, kMinMasterSetPercent,
                      kMaxMasterSetPercent);
        return std::nullopt;
    }

    // Lives outside the callback because each file gets a new writer; this is the only thing
    // carried from one file to the next.
    MainMasterModel model;
    std::optional<Summary> summary =
        WriteDataDirectory(aDirectory, kMasters, kMasterSetLoadOrderText, [&](size_t aIndex, PluginBuilder& aBuilder) {
            MasterWriter writer(aBuilder, model, aIndex, aPercent);
            if (aIndex == kMain)
                writer.WriteMain();
            else
                writer.WriteLater(kLaterPlans[aIndex - 1]);
        });
    // The error line has already been logged by WriteDataDirectory, so nothing is added here.
    if (!summary)
        return std::nullopt;

    // Must wait until all files are written, as later masters add meshes to the same map.
    CountNavMeshes(*summary, model.m_navMeshWorlds, model.m_mainWorld.m_id);
    return summary;
}
} // namespace SampleData
