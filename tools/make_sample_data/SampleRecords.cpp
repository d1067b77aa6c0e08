/*
 * Turns plain arguments into the chunk payloads of small plugin records. Each record writer fills
 * a local RecordData chunk by chunk, in a fixed order, and hands it to the builder's Record call
 * as its last step. Load-order ids that end up inside a payload go through aBuilder.Stored first,
 * while the record's own id is passed to Record as it is. ScriptWriter is the one piece with
 * state: its calls append to a single buffer, so call order is byte order, and WriteActor attaches
 * the finished buffer to an actor.
 */
#include "SampleRecords.h"

#include "TypeCodes.h"

#include <fmt/format.h>

namespace SampleData
{
namespace
{
// These two head every script block. ObjectValue lays out its fields for object format 2, so a
// different format number here needs a matching change there.
constexpr int16_t kScriptVersion = 5;
constexpr int16_t kScriptObjectFormat = 2;
constexpr uint8_t kEditedStatus = 1;
constexpr int16_t kNoAlias = -1;

// The fields have no tags, so their order and widths are the format: four bytes of flags and ten
// 16-bit values, 24 bytes in all. Only the flags and the level vary between actors.
ByteWriter BaseStats(uint32_t aFlags, uint16_t aLevel)
{
    constexpr uint16_t kSpeedMultiplier = 100;
    constexpr int16_t kDispositionBase = 35;
    ByteWriter stats;
    stats.WriteU32(aFlags);
    stats.WriteI16(0); // magicka offset
    stats.WriteI16(0); // stamina offset
    stats.WriteU16(aLevel);
    stats.WriteU16(1); // calculated minimum level
    stats.WriteU16(0); // calculated maximum level
    stats.WriteU16(kSpeedMultiplier);
    stats.WriteI16(kDispositionBase);
    stats.WriteU16(0); // template flags
    stats.WriteI16(0); // health offset
    stats.WriteU16(0); // bleedout override
    return stats;
}
} // namespace

ByteWriter Bounds(int16_t aHalfWidth, int16_t aHeight)
{
    ByteWriter bounds;
    // Two corners, lowest first: Bounds(22, 128) gives -22, -22, 0, 22, 22, 128. The casts are
    // needed because negation promotes to int, and the braced list must have a single element
    // type.
    for (int16_t value : {int16_t(-aHalfWidth), int16_t(-aHalfWidth), int16_t(0), aHalfWidth, aHalfWidth, aHeight})
        bounds.WriteI16(value);
    return bounds;
}

ByteWriter Position(float aX, float aY, float aZ, float aRotation)
{
    ByteWriter position;
    for (float value : {aX, aY, aZ, 0.0f, 0.0f, aRotation})
        position.WriteFloat(value);
    return position;
}

// The value arrives already encoded, by FloatValue or IntValue, and the record holds no separate
// type tag, so the caller must pick the encoding that suits the setting.
void WriteGameSetting(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId, const ByteWriter& aValue)
{
    RecordData data;
    data.AddZString(kEDID, aEditorId);
    data.AddChunk(kDATA, aValue);
    aBuilder.Record(kGMST, aId, data);
}

ByteWriter FloatValue(float aValue)
{
    ByteWriter value;
    value.WriteFloat(aValue);
    return value;
}

ByteWriter IntValue(int32_t aValue)
{
    ByteWriter value;
    value.WriteI32(aValue);
    return value;
}

void WriteGlobal(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId, float aValue)
{
    RecordData data;
    data.AddZString(kEDID, aEditorId);
    ByteWriter type;
    // The type byte is always 'f', matching the float chunk that follows it.
    type.WriteU8('f');
    data.AddChunk(kFNAM, type);
    data.AddFloat(kFLTV, aValue);
    aBuilder.Record(kGLOB, aId, data);
}

void WriteStatic(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId, std::string_view aModel)
{
    RecordData data;
    data.AddZString(kEDID, aEditorId);
    data.AddChunk(kOBND, Bounds(64, 128));
    data.AddZString(kMODL, aModel);
    ByteWriter direction;
    direction.WriteFloat(90.0f);
    direction.WriteU32(0);
    data.AddChunk(kDNAM, direction);
    aBuilder.Record(kSTAT, aId, data);
}

// The editor id also serves as the display name and the model's file name, so renaming an item
// changes three chunks: "Cup" yields the path Clutter\Cup.nif.
void WriteMiscItem(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId, uint32_t aValue)
{
    RecordData data;
    data.AddZString(kEDID, aEditorId);
    data.AddChunk(kOBND, Bounds(8, 16));
    data.AddZString(kFULL, aEditorId);
    data.AddZString(kMODL, fmt::format("Clutter\\{}.nif", aEditorId));
    ByteWriter values;
    values.WriteU32(aValue);
    values.WriteFloat(0.5f);
    data.AddChunk(kDATA, values);
    aBuilder.Record(kMISC, aId, data);
}

void WriteDoor(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId)
{
    RecordData data;
    data.AddZString(kEDID, aEditorId);
    data.AddChunk(kOBND, Bounds(64, 256));
    data.AddZString(kMODL, fmt::format("Architecture\\Doors\\{}.nif", aEditorId));
    ByteWriter flags;
    flags.WriteU8(0);
    data.AddChunk(kFNAM, flags);
    aBuilder.Record(kDOOR, aId, data);
}

void WriteContainer(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId,
                    const std::vector<ContainerItem>& aItems)
{
    RecordData data;
    data.AddZString(kEDID, aEditorId);
    data.AddChunk(kOBND, Bounds(32, 48));
    data.AddZString(kFULL, "Chest");
    data.AddZString(kMODL, "Clutter\\Containers\\ChestSmall01.nif");
    // The count comes ahead of the entries and must equal the number of CNTO chunks the loop adds,
    // one per item. An empty list gives a count of 0 and no entries.
    data.AddU32(kCOCT, uint32_t(aItems.size()));
    for (const ContainerItem& item : aItems)
    {
        ByteWriter entry;
        entry.WriteU32(aBuilder.Stored(item.m_id));
        entry.WriteU32(item.m_count);
        data.AddChunk(kCNTO, entry);
    }
    // One byte followed directly by a float makes five bytes. Writing field by field keeps out the
    // padding a struct would bring.
    ByteWriter flagsAndWeight;
    flagsAndWeight.WriteU8(0);
    flagsAndWeight.WriteFloat(0.0f);
    data.AddChunk(kDATA, flagsAndWeight);
    aBuilder.Record(kCONT, aId, data);
}

void WriteOutfit(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId, const std::vector<uint32_t>& aItems)
{
    RecordData data;
    data.AddZString(kEDID, aEditorId);
    // Unlike a container's items, the ids share one chunk without a count, so their number follows
    // from its size: three items take 12 bytes.
    ByteWriter items;
    for (uint32_t item : aItems)
        items.WriteU32(aBuilder.Stored(item));
    data.AddChunk(kINAM, items);
    aBuilder.Record(kOTFT, aId, data);
}

void WriteWeather(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId)
{
    RecordData data;
    data.AddZString(kEDID, aEditorId);
    data.AddZString(kDNAM, fmt::format("Sky\\{}Clouds.dds", aEditorId));
    ByteWriter values;
    for (uint8_t value : {uint8_t(20), uint8_t(40), uint8_t(60), uint8_t(80), uint8_t(128), uint8_t(0), uint8_t(2)})
        values.WriteU8(value);
    data.AddChunk(kDATA, values);
    aBuilder.Record(kWTHR, aId, data);
}

void WriteClimate(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId,
                  const std::vector<WeatherEntry>& aWeathers, const std::array<uint8_t, 6>& aTiming)
{
    RecordData data;
    data.AddZString(kEDID, aEditorId);
    ByteWriter weathers;
    for (const WeatherEntry& entry : aWeathers)
    {
        weathers.WriteU32(aBuilder.Stored(entry.m_weather));
        weathers.WriteU32(entry.m_chance);
        // 0 means no global and is written as 0 without going through Stored, which is meant for
        // real ids. Each weather takes 12 bytes.
        weathers.WriteU32(entry.m_global == 0 ? 0 : aBuilder.Stored(entry.m_global));
    }
    data.AddChunk(kWLST, weathers);
    data.AddZString(kFNAM, "Sky\\Sun.dds");
    data.AddZString(kGNAM, "Sky\\SunGlare.dds");
    data.AddChunk(kTNAM, aTiming);
    aBuilder.Record(kCLMT, aId, data);
}

// These numbers are written to the file by Property, so they must not be renumbered. An array type
// is its element type plus 10, as with kInt 3 and kIntArray 13.
enum class ScriptWriter::PropertyType : uint8_t
{
    kObject = 1,
    kString = 2,
    kInt = 3,
    kFloat = 4,
    kBool = 5,
    kObjectArray = 11,
    kStringArray = 12,
    kIntArray = 13,
    kFloatArray = 14,
    kBoolArray = 15,
};

// The script count is written before any script, so exactly that many BeginScript calls must
// follow.
ScriptWriter::ScriptWriter(uint16_t aScriptCount)
{
    m_data.WriteI16(kScriptVersion);
    m_data.WriteI16(kScriptObjectFormat);
    m_data.WriteU16(aScriptCount);
}

// The property count is also fixed in advance: after BeginScript(name, 2), two property calls must
// come before the next script starts or the data is used.
void ScriptWriter::BeginScript(std::string_view aName, uint16_t aPropertyCount)
{
    m_data.WriteSizedString(aName);
    m_data.WriteU8(0);
    m_data.WriteU16(aPropertyCount);
}

// The id must already be file-local, since this class has no builder to translate it with.
void ScriptWriter::Object(std::string_view aName, uint32_t aStoredId)
{
    Property(aName, PropertyType::kObject);
    ObjectValue(aStoredId);
}

void ScriptWriter::String(std::string_view aName, std::string_view aText)
{
    Property(aName, PropertyType::kString);
    m_data.WriteSizedString(aText);
}

void ScriptWriter::Int(std::string_view aName, int32_t aValue)
{
    Property(aName, PropertyType::kInt);
    m_data.WriteI32(aValue);
}

void ScriptWriter::Float(std::string_view aName, float aValue)
{
    Property(aName, PropertyType::kFloat);
    m_data.WriteFloat(aValue);
}

void ScriptWriter::Bool(std::string_view aName, bool aValue)
{
    Property(aName, PropertyType::kBool);
    m_data.WriteU8(aValue ? 1 : 0);
}

// Arrays put a 32-bit element count before the values, and an empty one is just a count of 0. Each
// object takes eight bytes, so three ids make 28 bytes with the count.
void ScriptWriter::Objects(std::string_view aName, const std::vector<uint32_t>& aStoredIds)
{
    Property(aName, PropertyType::kObjectArray);
    m_data.WriteU32(uint32_t(aStoredIds.size()));
    for (uint32_t id : aStoredIds)
        ObjectValue(id);
}

void ScriptWriter::Strings(std::string_view aName, const std::vector<std::string_view>& aTexts)
{
    Property(aName, PropertyType::kStringArray);
    m_data.WriteU32(uint32_t(aTexts.size()));
    for (std::string_view text : aTexts)
        m_data.WriteSizedString(text);
}

void ScriptWriter::Ints(std::string_view aName, const std::vector<int32_t>& aValues)
{
    Property(aName, PropertyType::kIntArray);
    m_data.WriteU32(uint32_t(aValues.size()));
    for (int32_t value : aValues)
        m_data.WriteI32(value);
}

void ScriptWriter::Floats(std::string_view aName, const std::vector<float>& aValues)
{
    Property(aName, PropertyType::kFloatArray);
    m_data.WriteU32(uint32_t(aValues.size()));
    for (float value : aValues)
        m_data.WriteFloat(value);
}

void ScriptWriter::Bools(std::string_view aName, const std::vector<bool>& aValues)
{
    Property(aName, PropertyType::kBoolArray);
    m_data.WriteU32(uint32_t(aValues.size()));
    // Each flag becomes a whole byte. A vector<bool> may pack its elements into bits, so they are
    // taken out one at a time.
    for (bool value : aValues)
        m_data.WriteU8(value ? 1 : 0);
}

// Writes the part every property shares: name, type, status. The caller must append a value of the
// same type right after it, because the value carries no description of its own.
void ScriptWriter::Property(std::string_view aName, PropertyType aType)
{
    m_data.WriteSizedString(aName);
    m_data.WriteU8(uint8_t(aType));
    m_data.WriteU8(kEditedStatus);
}

// Object format 2: an unused word and an alias before the form id.
void ScriptWriter::ObjectValue(uint32_t aStoredId)
{
    m_data.WriteU16(0);
    m_data.WriteI16(kNoAlias);
    m_data.WriteU32(aStoredId);
}

void WriteActor(PluginBuilder& aBuilder, const ActorSpec& aActor, const ScriptWriter* aScripts, uint32_t aRecordFlags)
{
    RecordData data;
    data.AddZString(kEDID, aActor.m_editorId);
    // Without scripts the chunk is left out entirely instead of being written with a count of
    // zero. When present, it sits between the editor id and the bounds.
    if (aScripts)
        data.AddChunk(kVMAD, aScripts->GetData());
    data.AddChunk(kOBND, Bounds(22, 128));
    data.AddChunk(kACBS, BaseStats(aActor.m_flags, aActor.m_level));
    data.AddChunk(kAIDT, std::array<uint8_t, 20>{0, 3, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    data.AddZString(kFULL, aActor.m_name);
    // The outfit is always written and always translated, so m_outfit has to be a real load-order
    // id; 0 has no special meaning here, unlike a weather's m_global.
    data.AddU32(kDOFT, aBuilder.Stored(aActor.m_outfit));
    ByteWriter complexion;
    for (float value : {0.62f, 0.48f, 0.37f})
        complexion.WriteFloat(value);
    data.AddChunk(kQNAM, complexion);
    aBuilder.Record(kNPC_, aActor.m_id, data, aRecordFlags);
}
} // namespace SampleData
