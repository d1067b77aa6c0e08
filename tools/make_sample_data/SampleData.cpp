/*
 * Writes a complete sample load order of seven plugin files whose contents follow from fixed ids,
 * counts and simple formulas. WriteSampleData checks the scale and passes WriteDataDirectory a
 * callback that picks each file's writer from a table. The writers fill their builder group by
 * group and share one Model, which carries ids and cell lists from earlier files to later ones.
 * Velmora must be written first, since it sets the persistent cell, climate, doors and chest items
 * the others use. New ids come from a counter, so moving a NewId call renumbers the records after
 * it.
 */
#include "SampleData.h"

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
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace SampleData
{
namespace
{
namespace fs = std::filesystem;

// Load-order form ids the check cases look up, and the records they name.
constexpr uint32_t kMapMarkerStaticId = 0x00000010;
constexpr uint32_t kMainWorldId = 0x0000003C;
constexpr uint32_t kClearWeatherId = 0x0000081A;
constexpr uint32_t kBribeScaleId = 0x00000E63;
constexpr uint32_t kFaendalId = 0x00013480;
constexpr uint32_t kUnderhollowWorldId = 0x00035000;
constexpr uint32_t kPersonalChestId = 0x0009AF19;
constexpr uint32_t kLanternOilId = 0x000AA02C;
constexpr uint32_t kFarmClothesId = 0x000DAB76;
constexpr uint32_t kLandmarkReferenceId = 0x00105F3A;
// The top byte is the load index of the owning file: 02 is Brindlemoor and 04 is Istrelle.
// Changing the order of kFiles would make these ids point into other files.
constexpr uint32_t kSeranaId = 0x02002B6C;
constexpr uint32_t kSeranaOutfitId = 0x02016903;
constexpr uint32_t kApocryphaClimateId = 0x0401C48E;
constexpr uint32_t kApocryphaWeatherId = 0x04034CFB;
constexpr uint32_t kApocryphaStormId = 0x04034CFC;

constexpr uint8_t kCityMarker = 1;
constexpr uint8_t kTownMarker = 2;
constexpr uint8_t kLandmarkMarker = 11;

// The main world's offset table covers a 192 x 128 cell area, which needs "XXXX".
constexpr int16_t kWorldMinX = -96;
// Together with the sizes below, the area runs from -96 to 95 in X and from -64 to 63 in Y.
constexpr int16_t kWorldMinY = -64;
constexpr int16_t kWorldWidth = 192;
constexpr int16_t kWorldHeight = 128;

// How much each file holds. New main-world meshes add up to the count that the
// main world's check case expects; overrides reuse ids and add nothing to it.
constexpr size_t kMainWorldNavMeshCount = 13077;
// 9000 + 1200 + 1500 + 400 + 977 makes 13077. Lumenvale and Tarnwright only replace main-world
// meshes, so they have no share here. The assertion below stops the build when one count changes
// without another making up for it.
constexpr size_t kVelmoraMainWorldCells = 9000;
constexpr size_t kQuillhavenMainWorldCells = 1200;
constexpr size_t kBrindlemoorMainWorldCells = 1500;
constexpr size_t kCorvathaAddedNavMeshes = 400;
constexpr size_t kIstrelleMainWorldCells = 977;
static_assert(kVelmoraMainWorldCells + kQuillhavenMainWorldCells + kBrindlemoorMainWorldCells +
                  kCorvathaAddedNavMeshes + kIstrelleMainWorldCells ==
              kMainWorldNavMeshCount);

// Cells, by position in the list of an earlier file's new cells, whose meshes a
// later file replaces. Some ranges overlap, so a mesh can be replaced twice.
constexpr CellRange kCorvathaReplacesVelmora = {kCorvathaAddedNavMeshes, 700};
// This range and the next both take in positions 50 to 99 of Quillhaven's list, so Corvatha
// replaces those meshes and Istrelle then replaces them again.
constexpr CellRange kCorvathaReplacesQuillhaven = {0, 100};
constexpr CellRange kIstrelleReplacesQuillhaven = {50, 250};
constexpr CellRange kLumenvaleReplacesVelmora = {700, 750};
constexpr CellRange kTarnwrightReplacesBrindlemoor = {0, 100};
// Starts at the same position as Corvatha's range over Velmora's list, so these meshes are
// replaced twice as well.
constexpr CellRange kTarnwrightReplacesVelmora = {400, 420};
constexpr CellRange kTarnwrightReplacesVelmoraInteriors = {0, 10};

// Per unit of scale.
constexpr size_t kFirstMasterStatics = 400;
constexpr size_t kStatics = 80;
constexpr size_t kPluginStatics = 40;
constexpr size_t kFirstMasterVillagers = 30;
constexpr size_t kVillagers = 10;
constexpr size_t kPluginVillagers = 5;
constexpr size_t kFirstMasterContainers = 20;
constexpr size_t kFirstMasterInteriors = 200;
constexpr size_t kInteriors = 30;
constexpr size_t kPluginInteriors = 20;
constexpr size_t kSecondWorldCells = 400;
// A light file has room for 2048 records of its own, so it does not grow.
constexpr size_t kLightStatics = 20;
constexpr size_t kLightInteriors = 4;

// The chest's other items and the doors of the first master.
constexpr size_t kChestItemCount = 6;
constexpr size_t kDoorCount = 8;

// The values index kFiles, kFileWriters and the arrays in Model, so all of them must keep this
// order. kFileCount stays last because it sizes them.
enum FileIndex : size_t
{
    kVelmora,
    kQuillhaven,
    kBrindlemoor,
    kCorvatha,
    kIstrelle,
    kLumenvale,
    kTarnwright,
    kFileCount
};

// Generated object indices start above every fixed one; a light file has only 12 bits.
constexpr uint32_t kFirstMasterObject = 0x110000;
// The first master needs the higher start because its landmark reference already sits at 0x105F3A.
// In the other files the highest fixed index is 0x034CFC, well below 0x100000.
constexpr uint32_t kFirstObject = 0x100000;

// In load order. The masters at indices 2 and 4 reach the check records the way
// the game's own do: through one master, and through the first two files.
const std::array<FileSpec, kFileCount> kFiles = {{
    {"Velmora.esm", {}, kMasterFileFlag, kFirstMasterObject},
    {"Quillhaven.esm", {"Velmora.esm"}, kMasterFileFlag, kFirstObject},
    {"Brindlemoor.esm", {"Velmora.esm"}, kMasterFileFlag, kFirstObject},
    {"Corvatha.esm", {"Velmora.esm", "Quillhaven.esm"}, kMasterFileFlag, kFirstObject},
    {"Istrelle.esm", {"Velmora.esm", "Quillhaven.esm"}, kMasterFileFlag, kFirstObject},
    {"Lumenvale.esl", {"Velmora.esm"}, kLightFileFlag, kFirstEditorObject},
    {"Tarnwright.esp", {"Velmora.esm", "Quillhaven.esm", "Brindlemoor.esm", "Istrelle.esm"}, 0, kFirstObject},
}};

// Names the files in the same order as kFiles. The two must change together, because the fixed ids
// above are built on that order.
constexpr std::string_view kLoadOrderText =
    "# Sample data written by make_sample_data: five masters, a light master and a plugin\n"
    "Velmora.esm\n"
    "Quillhaven.esm\n"
    "Brindlemoor.esm\n"
    "Corvatha.esm\n"
    "Istrelle.esm\n"
    "\n"
    "Lumenvale.esl\n"
    "Tarnwright.esp\n";

// What later files need to know of earlier ones.
struct Model
{
    std::array<std::vector<CellPart>, kFileCount> m_exteriorCells; // new main-world cells per file
    // Tarnwright reads Velmora's entry to replace some of its interior meshes.
    std::array<std::vector<CellPart>, kFileCount> m_interiorCells;
    // Set by WriteVelmora, like the climate below, and then used by every file that writes the
    // main world.
    uint32_t m_persistentCellId = 0;
    uint32_t m_defaultClimateId = 0;
    std::vector<uint32_t> m_doors; // bases, in the first master
    std::vector<uint32_t> m_chestItems;
    std::map<uint32_t, uint32_t> m_navMeshWorlds; // the world each mesh names last
};

// What one writer works with. The builder and the model are borrowed, while m_cells is built anew
// for each file, so the statics a writer puts there do not carry over to the next file.
struct FileContext
{
    PluginBuilder& m_builder;
    Model& m_model;
    uint32_t m_scale;
    CellContext m_cells;
};

std::vector<uint32_t> WriteStatics(FileContext& aContext, std::string_view aPrefix, size_t aCount)
{
    std::vector<uint32_t> statics;
    for (size_t i = 0; i < aCount; ++i)
    {
        statics.push_back(aContext.m_builder.NewId());
        // Twenty model paths are used in turn: number 23 gets the editor id ending in Rock0023 and
        // the model ending in Rock03.nif.
        WriteStatic(aContext.m_builder, statics.back(), fmt::format("{}Rock{:04}", aPrefix, i),
                    fmt::format("Landscape\\Rocks\\{}Rock{:02}.nif", aPrefix, i % 20));
    }
    return statics;
}

std::vector<uint32_t> WriteVillagers(FileContext& aContext, std::string_view aPrefix, size_t aCount, uint32_t aOutfit)
{
    std::vector<uint32_t> villagers;
    for (size_t i = 0; i < aCount; ++i)
    {
        villagers.push_back(aContext.m_builder.NewId());
        const std::string editorId = fmt::format("{}Villager{:04}", aPrefix, i);
        // Levels run from 1 to 30 and start over: number 29 gets level 30 and number 30 gets level
        // 1 again.
        WriteActor(aContext.m_builder, {villagers.back(), editorId, "Villager", 0, uint16_t(1 + i % 30), aOutfit},
                   nullptr);
    }
    return villagers;
}

// The trainer whose scripts the check cases count; aFriend differs between the
// original and the plugin that overrides it.
void WriteFaendal(PluginBuilder& aBuilder, uint16_t aLevel, uint32_t aFriend)
{
    // The 2 here and the 10 and 4 given to BeginScript match the scripts and properties that
    // follow. Adding or removing a property means changing its script's number too.
    ScriptWriter scripts(2);
    scripts.BeginScript("TrainerNpcScript", 10);
    // Record translates only the record's own id. Ids inside the script data have to be put in
    // file-local form here, by the builder of the file being written.
    scripts.Object("HomeMarker", aBuilder.Stored(kLandmarkReferenceId));
    scripts.String("Greeting", "Well met, traveller.");
    scripts.Int("TrainingLevel", 50);
    scripts.Float("PriceMultiplier", 1.5f);
    scripts.Bool("IsAvailable", true);
    scripts.Objects("Wares", {aBuilder.Stored(kLanternOilId), aBuilder.Stored(kPersonalChestId)});
    scripts.Strings("Topics", {"Archery", "Woodcraft"});
    scripts.Ints("Levels", {10, 25, 50});
    scripts.Floats("Weights", {0.25f, 0.5f});
    scripts.Bools("Flags", {true, false, true});
    scripts.BeginScript("FollowerSettingsScript", 4);
    scripts.Object("HomeWorld", aBuilder.Stored(kMainWorldId));
    // aFriend must belong to this file or one of its masters, or Stored marks the file as bad.
    // Tarnwright can name Serana because Brindlemoor is its third master, so 0x02002B6C is stored
    // under index 2.
    scripts.Object("Friend", aBuilder.Stored(aFriend));
    scripts.Float("FollowDistance", 256.0f);
    scripts.Int("Morale", 3);
    WriteActor(aBuilder,
               {kFaendalId, "Faendal", "Faendal", kUniqueActorFlag | kProtectedActorFlag, aLevel, kFarmClothesId},
               &scripts);
}

// The main world as one file writes it: the world record (the original, or a copy
// that makes room for the file's cells), the persistent cell with its map markers,
// then the exterior cells.
void WriteMainWorld(FileContext& aContext, const std::vector<MapMarker>& aMarkers, std::vector<CellPart> aCells)
{
    PluginBuilder& builder = aContext.m_builder;
    // True only while Velmora is written, since the world's id has the top byte 00. Every other
    // file therefore writes an override.
    const bool isOriginal = builder.IsOwn(kMainWorldId);
    const WorldSpec world = {kMainWorldId, "Tamriel",   aContext.m_model.m_defaultClimateId, kWorldMinX, kWorldMinY,
                             kWorldWidth,  kWorldHeight};
    // The original is stored compressed and the copies plain, so the sample data holds both forms
    // of this record.
    builder.Record(kWRLD, kMainWorldId, WorldRecord(builder, world, isOriginal), isOriginal ? kCompressedFlag : 0);
    // Every file passes the same persistent cell id, the one Velmora drew, so the later files
    // refer to that cell instead of making another.
    WriteWorldChildren(aContext.m_cells, kMainWorldId, aContext.m_model.m_persistentCellId, aMarkers,
                       std::move(aCells));
}

void WriteVelmora(FileContext& aContext)
{
    PluginBuilder& builder = aContext.m_builder;
    Model& model = aContext.m_model;
    const uint32_t scale = aContext.m_scale;
    // These ids are drawn before any group opens because records name each other across groups:
    // the chest lists its items before the items are written. The order fixes the numbers: items
    // take 0x110000 to 0x110005, doors 0x110006 to 0x11000D, then the persistent cell, the climate
    // and the cloudy weather up to 0x110010.
    for (size_t i = 0; i < kChestItemCount; ++i)
        model.m_chestItems.push_back(builder.NewId());
    for (size_t i = 0; i < kDoorCount; ++i)
        model.m_doors.push_back(builder.NewId());
    // The context was built while the model's door list was still empty, so the new doors are put
    // in here, before any cells are made. Later files get them when their context is built.
    aContext.m_cells.m_doors = model.m_doors;
    model.m_persistentCellId = builder.NewId();
    model.m_defaultClimateId = builder.NewId();
    const uint32_t cloudyWeather = builder.NewId();

    {
        // The braces end the scope and so close the group before the next one opens. Without them,
        // the following groups would nest inside this one.
        GroupScope group(builder, kGMST);
        WriteGameSetting(builder, kBribeScaleId, "fBribeScale", FloatValue(0.5f));
        WriteGameSetting(builder, builder.NewId(), "iSampleGuardWage", IntValue(42));
        // The bool setting goes in as an integer, like the one above it.
        WriteGameSetting(builder, builder.NewId(), "bSampleShowCompass", IntValue(1));
        WriteGameSetting(builder, builder.NewId(), "fSampleWalkSpeed", FloatValue(1.25f));
        ByteWriter greeting;
        greeting.WriteZString("Well met.");
        WriteGameSetting(builder, builder.NewId(), "sSampleGreeting", greeting);
    }
    {
        GroupScope group(builder, kGLOB);
        WriteGlobal(builder, builder.NewId(), "SampleDaysPassed", 1.0f);
    }
    {
        GroupScope group(builder, kCONT);
        std::vector<ContainerItem> items = {{kLanternOilId, 1}};
        // The six other items get counts 2 to 7. Corvatha overrides this chest with different
        // counts, so the two versions can be told apart.
        for (size_t i = 0; i < model.m_chestItems.size(); ++i)
            items.push_back({model.m_chestItems[i], uint32_t(2 + i)});
        WriteContainer(builder, kPersonalChestId, "PersonalChestSmall", items);
        // Items repeat every six barrels and counts every five: barrel 7 holds item 1 with a count
        // of 3.
        for (size_t i = 0; i < kFirstMasterContainers * scale; ++i)
            WriteContainer(builder, builder.NewId(), fmt::format("VelmoraBarrel{:04}", i),
                           {{model.m_chestItems[i % model.m_chestItems.size()], uint32_t(1 + i % 5)}});
    }
    {
        GroupScope group(builder, kDOOR);
        for (size_t i = 0; i < model.m_doors.size(); ++i)
            WriteDoor(builder, model.m_doors[i], fmt::format("VelmoraDoor{:02}", i));
    }
    {
        GroupScope group(builder, kMISC);
        WriteMiscItem(builder, kLanternOilId, "LanternOil", 3);
        for (size_t i = 0; i < model.m_chestItems.size(); ++i)
            WriteMiscItem(builder, model.m_chestItems[i], fmt::format("VelmoraTrinket{:02}", i), uint32_t(5 * (i + 1)));
    }
    {
        GroupScope group(builder, kSTAT);
        WriteStatic(builder, kMapMarkerStaticId, "MapMarker", "Marker_Map.nif");
        // The list must be filled before the cell context is passed on to make cells. The map
        // marker above is not part of it.
        aContext.m_cells.m_statics = WriteStatics(aContext, "Velmora", kFirstMasterStatics * scale);
    }
    {
        GroupScope group(builder, kNPC_);
        // The villagers come first because Faendal's script names one of them as a friend. front()
        // needs a list that is not empty, which 30 villagers per unit of scale provide.
        const std::vector<uint32_t> villagers =
            WriteVillagers(aContext, "Velmora", kFirstMasterVillagers * scale, kFarmClothesId);
        WriteFaendal(builder, 6, villagers.front());
    }
    {
        GroupScope group(builder, kWTHR);
        WriteWeather(builder, kClearWeatherId, "SampleClearWeather");
        WriteWeather(builder, cloudyWeather, "SampleCloudyWeather");
    }
    {
        GroupScope group(builder, kCLMT);
        WriteClimate(builder, model.m_defaultClimateId, "SampleDefaultClimate",
                     {{kClearWeatherId, 60, 0}, {cloudyWeather, 40, 0}}, {8, 12, 132, 140, 20, 2});
    }
    // The list stays in the model after it is written here, because Tarnwright later picks cells
    // from it by position.
    model.m_interiorCells[kVelmora] = NewInteriorCells(aContext.m_cells, "Velmora", kFirstMasterInteriors * scale);
    WriteInteriorCells(aContext.m_cells, model.m_interiorCells[kVelmora]);
    {
        GroupScope group(builder, kWRLD);
        // The landmark has a fixed id because Faendal's script and Quillhaven's override refer to
        // it; the other two markers take new ones.
        const std::vector<MapMarker> markers = {
            {kLandmarkReferenceId, kMapMarkerStaticId, "Standing Stones", kLandmarkMarker, 3, -5},
            {builder.NewId(), kMapMarkerStaticId, "Mossbridge", kTownMarker, -2, 1},
            {builder.NewId(), kMapMarkerStaticId, "Highcourt", kCityMarker, 10, 12},
        };
        // The count goes in without being multiplied, with the scale as a separate argument,
        // because the main world's mesh total has to stay at the checked number.
        model.m_exteriorCells[kVelmora] =
            NewExteriorCells(aContext.m_cells, -50, -45, 100, kVelmoraMainWorldCells, scale);
        // Passes a copy, so that later files still find the whole list in the model.
        WriteMainWorld(aContext, markers, model.m_exteriorCells[kVelmora]);

        // A second world whose meshes the main world must not count.
        RecordData world;
        world.AddZString(kEDID, "Underhollow");
        world.AddZString(kFULL, "Underhollow");
        world.AddChunk(kDATA, std::array<uint8_t, 1>{0});
        builder.Record(kWRLD, kUnderhollowWorldId, world);
        // This world has no persistent cell id and no markers. No check fixes its mesh count, so
        // here the scale multiplies the number of cells. The list is not kept in the model, so
        // later files cannot replace these meshes.
        WriteWorldChildren(aContext.m_cells, kUnderhollowWorldId, 0, {},
                           NewExteriorCells(aContext.m_cells, -20, -20, 40, kSecondWorldCells * scale, 1));
    }
    {
        GroupScope group(builder, kOTFT);
        // The villagers and Faendal already named this outfit; its fixed id lets them do so before
        // the record is written.
        WriteOutfit(builder, kFarmClothesId, "FarmClothesOutfit01", {model.m_chestItems[0]});
    }
}

void WriteQuillhaven(FileContext& aContext)
{
    PluginBuilder& builder = aContext.m_builder;
    Model& model = aContext.m_model;
    {
        GroupScope group(builder, kSTAT);
        aContext.m_cells.m_statics = WriteStatics(aContext, "Quillhaven", kStatics * aContext.m_scale);
    }
    {
        GroupScope group(builder, kNPC_);
        // The ids are not needed here: only Velmora uses a villager's id again.
        WriteVillagers(aContext, "Quillhaven", kVillagers * aContext.m_scale, kFarmClothesId);
    }
    model.m_interiorCells[kQuillhaven] =
        NewInteriorCells(aContext.m_cells, "Quillhaven", kInteriors * aContext.m_scale);
    WriteInteriorCells(aContext.m_cells, model.m_interiorCells[kQuillhaven]);
    {
        GroupScope group(builder, kWRLD);
        // The landmark is carried over unchanged, as a master that moves nearby objects does.
        const std::vector<MapMarker> markers = {
            {kLandmarkReferenceId, kMapMarkerStaticId, "Standing Stones", kLandmarkMarker, 3, -5},
            {builder.NewId(), kMapMarkerStaticId, "Quill Harbour", kTownMarker, 60, -30},
        };
        // Kept because Corvatha and Istrelle both replace meshes in these cells.
        model.m_exteriorCells[kQuillhaven] =
            NewExteriorCells(aContext.m_cells, 50, -45, 30, kQuillhavenMainWorldCells, aContext.m_scale);
        WriteMainWorld(aContext, markers, model.m_exteriorCells[kQuillhaven]);
    }
}

void WriteBrindlemoor(FileContext& aContext)
{
    PluginBuilder& builder = aContext.m_builder;
    Model& model = aContext.m_model;
    {
        GroupScope group(builder, kSTAT);
        aContext.m_cells.m_statics = WriteStatics(aContext, "Brindlemoor", kStatics * aContext.m_scale);
    }
    {
        GroupScope group(builder, kNPC_);
        ScriptWriter scripts(1);
        scripts.BeginScript("DLC1SeranaScript", 2);
        scripts.Object("Mentor", builder.Stored(kFaendalId));
        scripts.Bool("IsFollower", false);
        // Serana is a new record of this file despite not taking her id from NewId. Fixed indices
        // lie below 0x100000, where the counter starts, so the two cannot collide.
        WriteActor(builder,
                   {kSeranaId, "DLC1Serana", "Serana", kUniqueActorFlag | kFemaleActorFlag, 50, kSeranaOutfitId},
                   &scripts);
        WriteVillagers(aContext, "Brindlemoor", kVillagers * aContext.m_scale, kFarmClothesId);
    }
    model.m_interiorCells[kBrindlemoor] =
        NewInteriorCells(aContext.m_cells, "Brindlemoor", kInteriors * aContext.m_scale);
    WriteInteriorCells(aContext.m_cells, model.m_interiorCells[kBrindlemoor]);
    {
        GroupScope group(builder, kWRLD);
        model.m_exteriorCells[kBrindlemoor] =
            NewExteriorCells(aContext.m_cells, -80, -25, 30, kBrindlemoorMainWorldCells, aContext.m_scale);
        WriteMainWorld(aContext, {}, model.m_exteriorCells[kBrindlemoor]);
    }
    {
        GroupScope group(builder, kOTFT);
        // The item is Velmora's second chest item, so kChestItemCount must stay at 2 or more.
        WriteOutfit(builder, kSeranaOutfitId, "DLC1SeranaOutfit", {model.m_chestItems[1]});
    }
}

void WriteCorvatha(FileContext& aContext)
{
    PluginBuilder& builder = aContext.m_builder;
    Model& model = aContext.m_model;
    // Drawn before the groups because the chest names the item before the MISC group writes it.
    const uint32_t ownItem = builder.NewId();
    {
        // Same first item; the rest restocked and the last one replaced by this file's own.
        GroupScope group(builder, kCONT);
        std::vector<ContainerItem> items = {{kLanternOilId, 1}};
        // Stops one short of the end, so the last original item is left out. The five that remain
        // get counts 10 to 14, and with the oil and this file's own item the chest again has seven
        // entries.
        for (size_t i = 0; i + 1 < model.m_chestItems.size(); ++i)
            items.push_back({model.m_chestItems[i], uint32_t(10 + i)});
        items.push_back({ownItem, 1});
        WriteContainer(builder, kPersonalChestId, "PersonalChestSmall", items);
    }
    {
        GroupScope group(builder, kMISC);
        WriteMiscItem(builder, ownItem, "CorvathaCompass", 40);
    }
    {
        GroupScope group(builder, kSTAT);
        aContext.m_cells.m_statics = WriteStatics(aContext, "Corvatha", kStatics * aContext.m_scale);
    }
    model.m_interiorCells[kCorvatha] = NewInteriorCells(aContext.m_cells, "Corvatha", kInteriors * aContext.m_scale);
    WriteInteriorCells(aContext.m_cells, model.m_interiorCells[kCorvatha]);
    {
        GroupScope group(builder, kWRLD);
        // This file makes no exterior cells of its own. It adds its 400 new meshes to the first of
        // Velmora's cells, and its replacements in that list start right after them, at position
        // 400.
        std::vector<CellPart> cells =
            AddNavMeshes(aContext.m_cells, model.m_exteriorCells[kVelmora], {0, kCorvathaAddedNavMeshes});
        // Everything is gathered into one list because each call of WriteMainWorld writes the
        // world record, which a file should hold once.
        for (std::vector<CellPart> part :
             {ReplaceNavMeshes(model.m_exteriorCells[kVelmora], kCorvathaReplacesVelmora),
              ReplaceNavMeshes(model.m_exteriorCells[kQuillhaven], kCorvathaReplacesQuillhaven)})
            cells.insert(cells.end(), part.begin(), part.end());
        WriteMainWorld(aContext, {}, std::move(cells));
    }
}

void WriteIstrelle(FileContext& aContext)
{
    PluginBuilder& builder = aContext.m_builder;
    Model& model = aContext.m_model;
    // The climate below needs this id too, so it is kept in a variable.
    const uint32_t global = builder.NewId();
    {
        GroupScope group(builder, kGLOB);
        WriteGlobal(builder, global, "DLC2SampleStormChance", 0.25f);
    }
    {
        GroupScope group(builder, kSTAT);
        aContext.m_cells.m_statics = WriteStatics(aContext, "Istrelle", kStatics * aContext.m_scale);
    }
    {
        GroupScope group(builder, kWTHR);
        WriteWeather(builder, kApocryphaWeatherId, "DLC2ApocryphaWeather");
        WriteWeather(builder, kApocryphaStormId, "DLC2ApocryphaStorm");
    }
    {
        GroupScope group(builder, kCLMT);
        // The first two weathers are this file's own, while the third is Velmora's and also names
        // the global written above. The climate thus mixes own ids with a master's.
        WriteClimate(builder, kApocryphaClimateId, "DLC2ApocryphaClimate",
                     {{kApocryphaWeatherId, 100, 0}, {kApocryphaStormId, 40, 0}, {kClearWeatherId, 20, global}},
                     {0x00, 0x09, 0x87, 0x8F, 0x00, 0x03});
    }
    model.m_interiorCells[kIstrelle] = NewInteriorCells(aContext.m_cells, "Istrelle", kInteriors * aContext.m_scale);
    WriteInteriorCells(aContext.m_cells, model.m_interiorCells[kIstrelle]);
    {
        GroupScope group(builder, kWRLD);
        model.m_exteriorCells[kIstrelle] =
            NewExteriorCells(aContext.m_cells, -50, 45, 100, kIstrelleMainWorldCells, aContext.m_scale);
        // A copy, so the model's list keeps only the cells that are new in this file, without the
        // replaced ones added below.
        std::vector<CellPart> cells = model.m_exteriorCells[kIstrelle];
        const std::vector<CellPart> replaced =
            ReplaceNavMeshes(model.m_exteriorCells[kQuillhaven], kIstrelleReplacesQuillhaven);
        cells.insert(cells.end(), replaced.begin(), replaced.end());
        WriteMainWorld(aContext, {}, std::move(cells));
    }
}

// The scale is not used here: ids run from 0x800 to 0xFFF only, so the counts stay fixed.
void WriteLumenvale(FileContext& aContext)
{
    PluginBuilder& builder = aContext.m_builder;
    Model& model = aContext.m_model;
    {
        GroupScope group(builder, kGMST);
        // Overrides Velmora's setting with the same value, so the record has two versions but one
        // result.
        WriteGameSetting(builder, kBribeScaleId, "fBribeScale", FloatValue(0.5f));
    }
    {
        GroupScope group(builder, kSTAT);
        // The first of these has the load-order id 0xFE000800 and, with one master, is stored as
        // 0x01000800.
        aContext.m_cells.m_statics = WriteStatics(aContext, "Lumenvale", kLightStatics);
    }
    model.m_interiorCells[kLumenvale] = NewInteriorCells(aContext.m_cells, "Lumenvale", kLightInteriors);
    WriteInteriorCells(aContext.m_cells, model.m_interiorCells[kLumenvale]);
    {
        GroupScope group(builder, kWRLD);
        // The cells come only from Velmora's list, so this file adds nothing to the main world's
        // mesh count.
        WriteMainWorld(aContext, {}, ReplaceNavMeshes(model.m_exteriorCells[kVelmora], kLumenvaleReplacesVelmora));
    }
}

void WriteTarnwright(FileContext& aContext)
{
    PluginBuilder& builder = aContext.m_builder;
    Model& model = aContext.m_model;
    {
        GroupScope group(builder, kSTAT);
        aContext.m_cells.m_statics = WriteStatics(aContext, "Tarnwright", kPluginStatics * aContext.m_scale);
    }
    {
        GroupScope group(builder, kNPC_);
        // Overrides Velmora's record under the same id, with level 8 in place of 6 and Serana as
        // the friend in place of a villager.
        WriteFaendal(builder, 8, kSeranaId);
        WriteVillagers(aContext, "Tarnwright", kPluginVillagers * aContext.m_scale, kFarmClothesId);
    }
    {
        model.m_interiorCells[kTarnwright] =
            NewInteriorCells(aContext.m_cells, "Tarnwright", kPluginInteriors * aContext.m_scale);
        // New and replaced cells are joined first, so that one call writes all of this file's
        // interiors.
        std::vector<CellPart> cells = model.m_interiorCells[kTarnwright];
        const std::vector<CellPart> replaced =
            ReplaceNavMeshes(model.m_interiorCells[kVelmora], kTarnwrightReplacesVelmoraInteriors);
        cells.insert(cells.end(), replaced.begin(), replaced.end());
        WriteInteriorCells(aContext.m_cells, std::move(cells));
    }
    {
        GroupScope group(builder, kWRLD);
        std::vector<CellPart> cells =
            ReplaceNavMeshes(model.m_exteriorCells[kBrindlemoor], kTarnwrightReplacesBrindlemoor);
        // Corvatha has replaced these meshes too, but it is not a master of this file. The cells
        // are therefore taken from the list of Velmora, which is one.
        const std::vector<CellPart> replaced =
            ReplaceNavMeshes(model.m_exteriorCells[kVelmora], kTarnwrightReplacesVelmora);
        cells.insert(cells.end(), replaced.begin(), replaced.end());
        WriteMainWorld(aContext, {}, std::move(cells));
    }
}

using FileWriter = void (*)(FileContext&);
// Must follow the order of FileIndex. The compiler rejects too many entries but fills missing ones
// with null, and calling through one of those would crash.
constexpr std::array<FileWriter, kFileCount> kFileWriters = {
    WriteVelmora, WriteQuillhaven, WriteBrindlemoor, WriteCorvatha, WriteIstrelle, WriteLumenvale, WriteTarnwright};

} // namespace

std::optional<Summary> WriteSampleData(const fs::path& aDirectory, uint32_t aScale)
{
    // Checked before anything is written, so a bad scale leaves the directory untouched.
    if (aScale < kMinScale || aScale > kMaxScale)
    {
        spdlog::error("Scale {} is outside {} to {}.", aScale, kMinScale, kMaxScale);
        return std::nullopt;
    }

    // Lives outside the callback because it has to last across all files: each call adds to what
    // the earlier ones left.
    Model model;
    std::optional<Summary> summary =
        WriteDataDirectory(aDirectory, kFiles, kLoadOrderText, [&](size_t aIndex, PluginBuilder& aBuilder) {
            // The empty braces are the statics, which each writer fills with its own file's
            // records. The doors are empty for Velmora and filled for the files after it.
            FileContext context{aBuilder, model, aScale, {aBuilder, aIndex, {}, model.m_doors, model.m_navMeshWorlds}};
            kFileWriters[aIndex](context);
        });
    if (!summary)
        return std::nullopt;

    // Runs after the last file, when the map holds the final world of each mesh. The map is keyed
    // by mesh id, so a mesh that was replaced once or twice is still counted once.
    CountNavMeshes(*summary, model.m_navMeshWorlds, kMainWorldId);
    return summary;
}
} // namespace SampleData
