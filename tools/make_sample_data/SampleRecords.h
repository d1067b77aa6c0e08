#pragma once

// Writers of the small records of the sample data: settings, globals, statics,
// items, doors, containers, outfits, weathers, climates and actors with attached
// scripts. Every id is a load-order form id; the builder stores it file-locally.

#include "PluginBuilder.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace SampleData
{
// Object bounds: a box aHalfWidth to either side and aHeight up.
ByteWriter Bounds(int16_t aHalfWidth, int16_t aHeight);
// Position, then rotation about the vertical axis.
ByteWriter Position(float aX, float aY, float aZ, float aRotation);
ByteWriter FloatValue(float aValue);
ByteWriter IntValue(int32_t aValue);

void WriteGameSetting(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId, const ByteWriter& aValue);
void WriteGlobal(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId, float aValue);
void WriteStatic(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId, std::string_view aModel);
void WriteMiscItem(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId, uint32_t aValue);
void WriteDoor(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId);

struct ContainerItem
{
    uint32_t m_id;
    uint32_t m_count;
};
void WriteContainer(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId,
                    const std::vector<ContainerItem>& aItems);
void WriteOutfit(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId,
                 const std::vector<uint32_t>& aItems);
void WriteWeather(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId);

struct WeatherEntry
{
    uint32_t m_weather;
    uint32_t m_chance;
    uint32_t m_global; // 0 for none
};
// The weathers in order; sun and glare textures; timing bytes as stored.
void WriteClimate(PluginBuilder& aBuilder, uint32_t aId, std::string_view aEditorId,
                  const std::vector<WeatherEntry>& aWeathers, const std::array<uint8_t, 6>& aTiming);

// The attached scripts of a record (VMAD): version 5, object format 2, then each
// script with its typed properties. Object values take file-local ids.
class ScriptWriter
{
public:
    explicit ScriptWriter(uint16_t aScriptCount);

    void BeginScript(std::string_view aName, uint16_t aPropertyCount);
    void Object(std::string_view aName, uint32_t aStoredId);
    void String(std::string_view aName, std::string_view aText);
    void Int(std::string_view aName, int32_t aValue);
    void Float(std::string_view aName, float aValue);
    void Bool(std::string_view aName, bool aValue);
    void Objects(std::string_view aName, const std::vector<uint32_t>& aStoredIds);
    void Strings(std::string_view aName, const std::vector<std::string_view>& aTexts);
    void Ints(std::string_view aName, const std::vector<int32_t>& aValues);
    void Floats(std::string_view aName, const std::vector<float>& aValues);
    void Bools(std::string_view aName, const std::vector<bool>& aValues);

    const ByteWriter& GetData() const { return m_data; }

private:
    enum class PropertyType : uint8_t;

    void Property(std::string_view aName, PropertyType aType);
    void ObjectValue(uint32_t aStoredId);

    ByteWriter m_data;
};

struct ActorSpec
{
    uint32_t m_id;
    std::string_view m_editorId;
    std::string_view m_name;
    uint32_t m_flags; // base statistics flags
    uint16_t m_level;
    uint32_t m_outfit;
};
// aScripts may be null: an actor without attached scripts. aRecordFlags may ask for compression.
void WriteActor(PluginBuilder& aBuilder, const ActorSpec& aActor, const ScriptWriter* aScripts,
                uint32_t aRecordFlags = 0);
} // namespace SampleData
