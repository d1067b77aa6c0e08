#include <plugin_dump/Document.h>

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <vector>

namespace PluginDump
{
namespace
{
constexpr std::string_view kLoadOrderKey = "loadOrder";
constexpr std::string_view kCountsKey = "counts";
constexpr std::string_view kAllKey = "all";

Json StringToJson(const Kestrel::String& aText)
{
    return BytesToJson(std::string_view(aText.data(), aText.size()));
}

Json VertexToJson(const Chunks::NavMeshData::Vertex& aVertex)
{
    return Json::array({FloatToJson(aVertex.m_x), FloatToJson(aVertex.m_y), FloatToJson(aVertex.m_z)});
}

Json IndicesToJson(const int16_t (&aIndices)[3])
{
    return Json::array({aIndices[0], aIndices[1], aIndices[2]});
}

Json ScriptValueToJson(const Chunks::ScriptValue& aValue)
{
    return {{"formId", aValue.m_formId},
            {"string", StringToJson(aValue.m_string)},
            {"int", aValue.m_int},
            {"float", FloatToJson(aValue.m_float)},
            {"bool", aValue.m_bool}};
}

Json ScriptPropertyToJson(const Chunks::ScriptProperty& aProperty)
{
    Json array = Json::array();
    for (const Chunks::ScriptValue& value : aProperty.m_array)
        array.push_back(ScriptValueToJson(value));
    return {{"name", StringToJson(aProperty.m_name)},
            {"type", static_cast<uint32_t>(aProperty.m_type)},
            {"status", aProperty.m_status},
            {"value", ScriptValueToJson(aProperty.m_value)},
            {"array", std::move(array)}};
}

Json ScriptToJson(const Chunks::Script& aScript)
{
    Json properties = Json::array();
    for (const Chunks::ScriptProperty& property : aScript.m_properties)
        properties.push_back(ScriptPropertyToJson(property));
    return {{"name", StringToJson(aScript.m_name)},
            {"status", aScript.m_status},
            {"propertyCount", aScript.m_propertyCount},
            {"properties", std::move(properties)}};
}

Json ScriptDataToJson(const Chunks::ScriptData& aData)
{
    Json scripts = Json::array();
    for (const Chunks::Script& script : aData.m_scripts)
        scripts.push_back(ScriptToJson(script));
    return {{"version", aData.m_version},
            {"objectFormat", aData.m_objectFormat},
            {"scriptCount", aData.m_scriptCount},
            {"scripts", std::move(scripts)}};
}

const char* TypedValueTypeName(Chunks::TypedValue::TYPE aType) noexcept
{
    switch (aType)
    {
    case Chunks::TypedValue::TYPE::BOOL:
        return "BOOL";
    case Chunks::TypedValue::TYPE::INT:
        return "INT";
    case Chunks::TypedValue::TYPE::FLOAT:
        return "FLOAT";
    case Chunks::TypedValue::TYPE::NONE:
        break;
    }
    return "NONE";
}

Json TypedValueToJson(const Chunks::TypedValue& aValue)
{
    return {{"type", TypedValueTypeName(aValue.m_type)},
            {"int", SettingInt(aValue)},
            {"float", FloatToJson(SettingFloat(aValue))}};
}

Json NavMeshToJson(const Chunks::NavMeshData& aMesh)
{
    Json vertices = Json::array();
    for (const auto& vertex : aMesh.m_vertices)
        vertices.push_back(VertexToJson(vertex));

    Json triangles = Json::array();
    for (const auto& triangle : aMesh.m_triangles)
    {
        triangles.push_back({{"vertexIndices", IndicesToJson(triangle.m_vertexIndices)},
                             {"edgeIndices", IndicesToJson(triangle.m_edgeIndices)},
                             {"flags", triangle.m_flags},
                             {"coverFlags", triangle.m_coverFlags}});
    }

    Json edgeLinks = Json::array();
    for (const auto& link : aMesh.m_edgeLinks)
        edgeLinks.push_back({{"type", link.m_type}, {"navMeshId", link.m_navMeshId}, {"triangle", link.m_triangle}});

    Json doorLinks = Json::array();
    for (const auto& link : aMesh.m_doorLinks)
        doorLinks.push_back({{"triangle", link.m_triangle}, {"type", link.m_type}, {"doorId", link.m_doorId}});

    Json coverTriangles = Json::array();
    for (const uint16_t triangle : aMesh.m_coverTriangles)
        coverTriangles.push_back(triangle);

    const auto asNumber = [](auto aValue) { return Json(aValue); };
    return {{"version", aMesh.m_version},
            {"magic", aMesh.m_magic},
            {"parentWorld", aMesh.m_parentWorld},
            {"parentCell", OptionalToJson(aMesh.m_parentCell, asNumber)},
            {"gridX", OptionalToJson(aMesh.m_gridX, asNumber)},
            {"gridY", OptionalToJson(aMesh.m_gridY, asNumber)},
            {"vertices", std::move(vertices)},
            {"triangles", std::move(triangles)},
            {"edgeLinks", std::move(edgeLinks)},
            {"doorLinks", std::move(doorLinks)},
            {"coverTriangles", std::move(coverTriangles)},
            {"gridSize", aMesh.m_gridSize},
            {"maxDistanceX", FloatToJson(aMesh.m_maxDistanceX)},
            {"maxDistanceY", FloatToJson(aMesh.m_maxDistanceY)},
            {"boundsMin", VertexToJson(aMesh.m_boundsMin)},
            {"boundsMax", VertexToJson(aMesh.m_boundsMax)}};
}

void WriteKey(std::ostream& aOut, std::string_view aKey)
{
    aOut << DumpJson(Json(aKey)) << ':';
}

// ,"key":[record,record,...] with one record encoded at a time.
template <class T, class Encode>
void WriteList(std::ostream& aOut, std::string_view aKey, const std::vector<Entry<T>>& aEntries, Encode aEncode)
{
    aOut << ',';
    WriteKey(aOut, aKey);
    aOut << '[';
    bool first = true;
    for (const Entry<T>& entry : aEntries)
    {
        if (!first)
            aOut << ',';
        first = false;
        aOut << DumpJson(aEncode(entry.m_formId, *entry.m_record));
    }
    aOut << ']';
}

template <class T>
void WriteTypedList(std::ostream& aOut, const Kestrel::Map<uint32_t, T>& aMap, const Selection& aSelection)
{
    const auto encode = [](uint32_t aFormId, const T& aRecord) { return RecordToJson(aFormId, aRecord); };
    WriteList(aOut, TypeCodeText(T::kType), SelectedEntries(aMap, aSelection), encode);
}

// The members both documents start with, without the closing brace.
void WriteLoadOrderAndCounts(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder,
                             const RecordCollection& aCollection)
{
    aOut << '{';
    WriteKey(aOut, kLoadOrderKey);
    aOut << DumpJson(LoadOrderToJson(aLoadOrder)) << ',';
    WriteKey(aOut, kCountsKey);
    aOut << DumpJson(CountsToJson(aCollection));
}
} // namespace

Json LoadOrderToJson(const Kestrel::Vector<PluginData>& aLoadOrder)
{
    Json entries = Json::array();
    for (const PluginData& plugin : aLoadOrder)
    {
        entries.push_back(
            {{"file", StringToJson(plugin.m_filename)}, {"light", plugin.m_isLight}, {"index", plugin.GetIndex()}});
    }
    return entries;
}

Json CountsToJson(const RecordCollection& aCollection)
{
    Json counts = {{kAllKey, aCollection.m_allRecords.size()}};
    aCollection.ForEachDecodedMap([&](const auto& aMap) {
        using T = typename std::remove_cvref_t<decltype(aMap)>::mapped_type;
        counts[TypeCodeText(T::kType)] = aMap.size();
    });
    return counts;
}

// Record is packed, so its fields are copied out before nlohmann takes them by reference.
Json HeaderToJson(uint32_t aFormId, const Record& aRecord)
{
    return {{"formId", aFormId},
            {"type", BytesToJson(TypeCodeText(aRecord.m_type))},
            {"dataSize", uint32_t(aRecord.m_dataSize)},
            {"flags", uint32_t(aRecord.m_flags)},
            {"versionControl", uint32_t(aRecord.m_versionControl)},
            {"formVersion", uint16_t(aRecord.m_formVersion)},
            {"unknown", uint16_t(aRecord.m_unknown)}};
}

Json RecordToJson(uint32_t aFormId, const REFR& aRecord)
{
    const Chunks::MapMarkerData& marker = aRecord.m_markerData;
    return {{"formId", aFormId},
            {"basicObject", {{"baseId", aRecord.m_basicObject.m_baseId}}},
            {"markerData",
             {{"isMarker", marker.m_isMarker},
              {"marker", static_cast<uint16_t>(marker.m_marker)},
              {"flags", marker.m_flags}}}};
}

Json RecordToJson(uint32_t aFormId, const CLMT& aRecord)
{
    const Chunks::WeatherList& weather = aRecord.m_weatherList;
    const Chunks::ClimateTiming& timing = aRecord.m_timing;
    return {{"formId", aFormId},
            {"editorId", StringToJson(aRecord.m_editorId)},
            {"weatherList",
             {{"weatherId", weather.m_weatherId}, {"chance", weather.m_chance}, {"globalId", weather.m_globalId}}},
            {"sunTexture", StringToJson(aRecord.m_sunTexture)},
            {"glareTexture", StringToJson(aRecord.m_glareTexture)},
            {"timing",
             {{"sunriseBegin", timing.m_sunriseBegin},
              {"sunriseEnd", timing.m_sunriseEnd},
              {"sunsetBegin", timing.m_sunsetBegin},
              {"sunsetEnd", timing.m_sunsetEnd},
              {"volatility", timing.m_volatility},
              {"moons", timing.m_moons}}}};
}

Json RecordToJson(uint32_t aFormId, const NPC& aRecord)
{
    const Chunks::BaseStats& stats = aRecord.m_baseStats;
    return {{"formId", aFormId},
            {"editorId", StringToJson(aRecord.m_editorId)},
            {"baseStats",
             {{"flags", stats.m_flags},
              {"magickaOffset", stats.m_magickaOffset},
              {"staminaOffset", stats.m_staminaOffset},
              {"level", stats.m_level},
              {"calcMinLevel", stats.m_calcMinLevel},
              {"calcMaxLevel", stats.m_calcMaxLevel},
              {"speedMultiplier", stats.m_speedMultiplier},
              {"dispositionBase", stats.m_dispositionBase},
              {"templateDataFlags", stats.m_templateDataFlags},
              {"healthOffset", stats.m_healthOffset},
              {"bleedoutOverride", stats.m_bleedoutOverride}}},
            {"defaultOutfit", {{"formId", aRecord.m_defaultOutfit.m_formId}}},
            {"scriptData", ScriptDataToJson(aRecord.m_scriptData)}};
}

Json RecordToJson(uint32_t aFormId, const CONT& aRecord)
{
    Json objects = Json::array();
    for (const Chunks::ContainerObject& object : aRecord.m_objects)
        objects.push_back({{"formId", object.m_formId}, {"count", object.m_count}});
    return {{"formId", aFormId}, {"editorId", StringToJson(aRecord.m_editorId)}, {"objects", std::move(objects)}};
}

Json RecordToJson(uint32_t aFormId, const GMST& aRecord)
{
    return {{"formId", aFormId},
            {"editorId", StringToJson(aRecord.m_editorId)},
            {"value", TypedValueToJson(aRecord.m_value)}};
}

Json RecordToJson(uint32_t aFormId, const WRLD& aRecord)
{
    std::vector<uint32_t> navMeshIds;
    navMeshIds.reserve(aRecord.m_navMeshRefs.size());
    for (const NAVM* navMesh : aRecord.m_navMeshRefs)
        navMeshIds.push_back(navMesh->m_formId);
    std::sort(navMeshIds.begin(), navMeshIds.end());

    const auto centerCell = [](const Chunks::CenterCell& aCell) { return Json{{"x", aCell.m_x}, {"y", aCell.m_y}}; };
    const auto landData = [](const Chunks::LandData& aLand) {
        return Json{{"defaultLandHeight", FloatToJson(aLand.m_defaultLandHeight)},
                    {"defaultWaterHeight", FloatToJson(aLand.m_defaultWaterHeight)}};
    };
    const auto asNumber = [](uint32_t aValue) { return Json(aValue); };
    return {{"formId", aFormId},
            {"editorId", StringToJson(aRecord.m_editorId)},
            {"centerCell", OptionalToJson(aRecord.m_centerCell, centerCell)},
            {"climateId", OptionalToJson(aRecord.m_climateId, asNumber)},
            {"landData", OptionalToJson(aRecord.m_landData, landData)},
            {"parentWorldId", OptionalToJson(aRecord.m_parentWorldId, asNumber)},
            {"musicId", aRecord.m_musicId},
            {"distantLodMultiplier", FloatToJson(aRecord.m_distantLodMultiplier)},
            {"navMeshRefs", navMeshIds}};
}

Json RecordToJson(uint32_t aFormId, const NAVM& aRecord)
{
    return {{"formId", aFormId}, {"navMesh", NavMeshToJson(aRecord.m_navMesh)}};
}

void WriteCountsDocument(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder,
                         const RecordCollection& aCollection)
{
    WriteLoadOrderAndCounts(aOut, aLoadOrder, aCollection);
    aOut << "}\n";
}

void WriteDocument(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder,
                   const RecordCollection& aCollection, const Selection& aSelection)
{
    WriteLoadOrderAndCounts(aOut, aLoadOrder, aCollection);

    const auto selected = [&](uint32_t aFormId, const Record& aRecord) {
        return aSelection.Includes(aRecord.m_type, aFormId);
    };
    WriteList(aOut, kAllKey, SortedEntries(aCollection.m_allRecords, selected), HeaderToJson);

    aCollection.ForEachDecodedMap([&](const auto& aMap) { WriteTypedList(aOut, aMap, aSelection); });
    aOut << "}\n";
}
} // namespace PluginDump
