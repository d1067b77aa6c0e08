/*
 * Turns loaded records into JSON along two paths: the ToJson functions build trees in memory, the
 * Write functions stream the same members through a JsonWriter. WriteDocument and
 * WriteCountsDocument use only the streaming path, so a large collection never needs a tree of its
 * own. Both open one object, write the load order and the counts, and WriteDocument then adds the
 * list of all record headers and one list for each decoded map. A member added to one path must be
 * added to the other, at its place in key order on the streaming side.
 */
#include <plugin_dump/Document.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace PluginDump
{
namespace
{
// The document itself keeps the order in which its members are written, load order first; only the
// objects within it are sorted by key.
constexpr std::string_view kLoadOrderKey = "loadOrder";
constexpr std::string_view kCountsKey = "counts";
// Used twice: as a key among the counts and as the key of the list of headers.
constexpr std::string_view kAllKey = "all";

Json StringToJson(const Kestrel::String& aText)
{
    // Passes pointer and length, so a zero byte inside the text does not cut it short.
    return BytesToJson(std::string_view(aText.data(), aText.size()));
}

// The name of the entry aRecord's file was read for; null for a record no file gave.
const Kestrel::String* FileOf(const IndexedRecord& aRecord, const RecordSources& aSources)
{
    // An index at or past the definition count stands for no file, so this test must come before
    // the lookup below.
    if (aRecord.m_definition >= aSources.GetDefinitionCount())
        return nullptr;
    // Points into data reached through aSources; the caller must not keep it beyond the life of
    // that data.
    return &aSources.GetFileOf(aRecord.m_definition).m_entry.m_filename;
}

// The references are pointers, each read here, so none may be null. Sorting makes the output
// independent of the order in which the meshes were attached to the world; a mesh listed twice
// stays twice.
std::vector<uint32_t> SortedNavMeshIds(const WRLD& aWorld)
{
    std::vector<uint32_t> navMeshIds;
    navMeshIds.reserve(aWorld.m_navMeshRefs.size());
    for (const NAVM* navMesh : aWorld.m_navMeshRefs)
        navMeshIds.push_back(navMesh->m_formId);
    std::sort(navMeshIds.begin(), navMeshIds.end());
    return navMeshIds;
}

Json VertexToJson(const Chunks::NavMeshData::Vertex& aVertex)
{
    return Json::array({FloatToJson(aVertex.m_x), FloatToJson(aVertex.m_y), FloatToJson(aVertex.m_z)});
}

// Taking the array by reference keeps its length in the type, so an array of any other length does
// not compile.
Json IndicesToJson(const int16_t (&aIndices)[3])
{
    return Json::array({aIndices[0], aIndices[1], aIndices[2]});
}

Json ScriptValueToJson(const Chunks::ScriptValue& aValue)
{
    // Gives every member whatever the property's type is; the type stands beside the value in
    // ScriptPropertyToJson, and a reader picks the member that fits it.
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
    // The single value and the array are both written, so a property without array elements gets
    // an empty list, not a missing key.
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
    // The count is the record's own field, not the size of the list beside it, so a difference
    // between the two stays visible in the output.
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
    // As with the properties, scriptCount is the field and not the length of the list.
    return {{"version", aData.m_version},
            {"objectFormat", aData.m_objectFormat},
            {"scriptCount", aData.m_scriptCount},
            {"scripts", std::move(scripts)}};
}

const char* TypedValueTypeName(Chunks::TypedValue::TYPE aType) noexcept
{
    // There is no default label: NONE and any value outside the listed ones both arrive at the
    // return after the switch.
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
    // Both numbers are given for every type and come from the same two helpers that the streamed
    // form calls, so the rule for a type that does not match is kept in one place.
    return {{"type", TypedValueTypeName(aValue.m_type)},
            {"int", SettingInt(aValue)},
            {"float", FloatToJson(SettingFloat(aValue))}};
}

// Builds the five lists first and moves them into the object at the end, which spares a copy of
// the vertices and triangles.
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

    // Generic, since the optional cell id and grid positions need not share one number type.
    const auto asNumber = [](auto aValue) { return Json(aValue); };
    // The order of members here is free, because the tree sorts them; WriteNavMesh has to spell
    // out the sorted order by hand.
    return {{"version", aMesh.m_version},
            {"magic", aMesh.m_magic},
            {"parentWorld", aMesh.m_parentWorld},
            {"resolvedParentWorld", aMesh.m_resolvedParentWorld},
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

// The streamed forms below write each object's members in byte order of their keys,
// the order the trees above keep them in, so both give the same text.

void WriteVertex(JsonWriter& aWriter, const Chunks::NavMeshData::Vertex& aVertex)
{
    aWriter.BeginArray();
    aWriter.Float(aVertex.m_x);
    aWriter.Float(aVertex.m_y);
    aWriter.Float(aVertex.m_z);
    aWriter.EndArray();
}

void WriteIndices(JsonWriter& aWriter, const int16_t (&aIndices)[3])
{
    aWriter.BeginArray();
    for (const int16_t index : aIndices)
        aWriter.Number(index);
    aWriter.EndArray();
}

// Expects the key to be written already. Either branch must then write exactly one value, so an
// empty gridX comes out as "gridX":null and the key is never left without a value.
template <class T, class Write> void WriteOptional(JsonWriter& aWriter, const std::optional<T>& aValue, Write aWrite)
{
    if (!aValue)
        return aWriter.Null();
    aWrite(*aValue);
}

void WriteScriptValue(JsonWriter& aWriter, const Chunks::ScriptValue& aValue)
{
    aWriter.BeginObject();
    aWriter.Key("bool").Bool(aValue.m_bool);
    aWriter.Key("float").Float(aValue.m_float);
    aWriter.Key("formId").Number(aValue.m_formId);
    aWriter.Key("int").Number(aValue.m_int);
    aWriter.Key("string").Bytes(aValue.m_string);
    aWriter.EndObject();
}

void WriteScriptProperty(JsonWriter& aWriter, const Chunks::ScriptProperty& aProperty)
{
    aWriter.BeginObject();
    aWriter.Key("array").BeginArray();
    for (const Chunks::ScriptValue& value : aProperty.m_array)
        WriteScriptValue(aWriter, value);
    aWriter.EndArray();
    aWriter.Key("name").Bytes(aProperty.m_name);
    aWriter.Key("status").Number(aProperty.m_status);
    aWriter.Key("type").Number(static_cast<uint32_t>(aProperty.m_type));
    // Key gives back the writer, so the key is written while the argument is evaluated and the
    // function called then writes the object as its value. The other nested calls of this shape
    // rely on the same order.
    WriteScriptValue(aWriter.Key("value"), aProperty.m_value);
    aWriter.EndObject();
}

void WriteScript(JsonWriter& aWriter, const Chunks::Script& aScript)
{
    aWriter.BeginObject();
    aWriter.Key("name").Bytes(aScript.m_name);
    // Comes before "propertyCount": the names first differ at "i" (0x69) against "y" (0x79).
    aWriter.Key("properties").BeginArray();
    for (const Chunks::ScriptProperty& property : aScript.m_properties)
        WriteScriptProperty(aWriter, property);
    aWriter.EndArray();
    aWriter.Key("propertyCount").Number(aScript.m_propertyCount);
    aWriter.Key("status").Number(aScript.m_status);
    aWriter.EndObject();
}

void WriteScriptData(JsonWriter& aWriter, const Chunks::ScriptData& aData)
{
    aWriter.BeginObject();
    aWriter.Key("objectFormat").Number(aData.m_objectFormat);
    aWriter.Key("scriptCount").Number(aData.m_scriptCount);
    aWriter.Key("scripts").BeginArray();
    for (const Chunks::Script& script : aData.m_scripts)
        WriteScript(aWriter, script);
    aWriter.EndArray();
    aWriter.Key("version").Number(aData.m_version);
    aWriter.EndObject();
}

void WriteNavMesh(JsonWriter& aWriter, const Chunks::NavMeshData& aMesh)
{
    // Captures the writer, since WriteOptional hands its callback the value alone.
    const auto number = [&aWriter](auto aValue) { aWriter.Number(aValue); };
    aWriter.BeginObject();
    // Max comes before min, since "a" sorts below "i". The order of the keys follows their bytes,
    // not their meaning.
    WriteVertex(aWriter.Key("boundsMax"), aMesh.m_boundsMax);
    WriteVertex(aWriter.Key("boundsMin"), aMesh.m_boundsMin);
    aWriter.Key("coverTriangles").BeginArray();
    for (const uint16_t triangle : aMesh.m_coverTriangles)
        aWriter.Number(triangle);
    aWriter.EndArray();
    aWriter.Key("doorLinks").BeginArray();
    for (const auto& link : aMesh.m_doorLinks)
    {
        aWriter.BeginObject();
        aWriter.Key("doorId").Number(link.m_doorId);
        aWriter.Key("triangle").Number(link.m_triangle);
        aWriter.Key("type").Number(link.m_type);
        aWriter.EndObject();
    }
    aWriter.EndArray();
    aWriter.Key("edgeLinks").BeginArray();
    for (const auto& link : aMesh.m_edgeLinks)
    {
        aWriter.BeginObject();
        aWriter.Key("navMeshId").Number(link.m_navMeshId);
        aWriter.Key("triangle").Number(link.m_triangle);
        aWriter.Key("type").Number(link.m_type);
        aWriter.EndObject();
    }
    aWriter.EndArray();
    // Capitals sort by their bytes too: "S" (0x53) is below "X" (0x58), so the size comes before
    // the two grid positions.
    aWriter.Key("gridSize").Number(aMesh.m_gridSize);
    WriteOptional(aWriter.Key("gridX"), aMesh.m_gridX, number);
    WriteOptional(aWriter.Key("gridY"), aMesh.m_gridY, number);
    aWriter.Key("magic").Number(aMesh.m_magic);
    aWriter.Key("maxDistanceX").Float(aMesh.m_maxDistanceX);
    aWriter.Key("maxDistanceY").Float(aMesh.m_maxDistanceY);
    WriteOptional(aWriter.Key("parentCell"), aMesh.m_parentCell, number);
    aWriter.Key("parentWorld").Number(aMesh.m_parentWorld);
    aWriter.Key("resolvedParentWorld").Number(aMesh.m_resolvedParentWorld);
    aWriter.Key("triangles").BeginArray();
    for (const auto& triangle : aMesh.m_triangles)
    {
        aWriter.BeginObject();
        aWriter.Key("coverFlags").Number(triangle.m_coverFlags);
        WriteIndices(aWriter.Key("edgeIndices"), triangle.m_edgeIndices);
        aWriter.Key("flags").Number(triangle.m_flags);
        WriteIndices(aWriter.Key("vertexIndices"), triangle.m_vertexIndices);
        aWriter.EndObject();
    }
    aWriter.EndArray();
    // "version" goes before "vertices", as "s" is below "t" at the fourth letter.
    aWriter.Key("version").Number(aMesh.m_version);
    aWriter.Key("vertices").BeginArray();
    for (const auto& vertex : aMesh.m_vertices)
        WriteVertex(aWriter, vertex);
    aWriter.EndArray();
    aWriter.EndObject();
}

// A list sorted by form id visits its map's table all over, each record a cache miss
// of its own when read one after the other. Reading the first and last bytes of a
// batch of them first lets their misses overlap: the batch is in the cache by the
// time it is written. Volatile reads, so that the compiler keeps them.
constexpr size_t kFetchBatch = 16;

// Takes a half-open range, so equal pointers read nothing. Each record pointer must be valid, as
// two of its bytes are read.
template <class T> void FetchRecords(const Entry<T>* aBegin, const Entry<T>* aEnd)
{
    for (const Entry<T>* entry = aBegin; entry != aEnd; ++entry)
    {
        // The view as unsigned char is what allows reading a record of any type byte by byte.
        const auto* bytes = reinterpret_cast<const volatile unsigned char*>(entry->m_record);
        static_cast<void>(bytes[0]);
        // The last byte brings in the second cache line when a small record straddles two. Lines
        // in the middle of a larger record are not touched here.
        static_cast<void>(bytes[sizeof(T) - 1]);
    }
}

// "key":[record,record,...], one record written at a time.
template <class T, class Write>
void WriteList(JsonWriter& aWriter, std::string_view aKey, const std::vector<Entry<T>>& aEntries, Write aWrite)
{
    aWriter.Key(aKey).BeginArray();
    // With 40 entries the batches are 0 to 16, 16 to 32 and 32 to 40. An empty list skips the loop
    // and comes out as an empty array.
    for (size_t batch = 0; batch < aEntries.size(); batch += kFetchBatch)
    {
        // Cuts the last batch at the end of the list, so neither the fetch nor the write goes past
        // it.
        const size_t batchEnd = std::min(batch + kFetchBatch, aEntries.size());
        FetchRecords(aEntries.data() + batch, aEntries.data() + batchEnd);
        // Writes the very range just fetched, in the order of the list; batching changes when
        // memory is read, not what is written.
        for (size_t i = batch; i < batchEnd; ++i)
            aWrite(aWriter, aEntries[i].m_formId, *aEntries[i].m_record);
    }
    aWriter.EndArray();
}

template <class Map> void WriteTypedList(JsonWriter& aWriter, const Map& aMap, const Selection& aSelection)
{
    using T = typename Map::mapped_type;
    // A lambda, because WriteRecord is a set of overloads and cannot be passed by name to a
    // template. The record type picks the overload, so each decoded map needs a WriteRecord for
    // what it holds.
    const auto write = [](JsonWriter& aTo, uint32_t aFormId, const T& aRecord) { WriteRecord(aTo, aFormId, aRecord); };
    WriteList(aWriter, TypeCodeText(T::kType), SelectedEntries(aMap, aSelection), write);
}

// The members both documents start with, inside the open document object.
void WriteLoadOrderAndCounts(JsonWriter& aWriter, const Kestrel::Vector<PluginData>& aLoadOrder,
                             const RecordCollection& aCollection)
{
    // Both entry points come through here, so the two documents start with the same text for the
    // same data.
    WriteLoadOrder(aWriter.Key(kLoadOrderKey), aLoadOrder);
    WriteCounts(aWriter.Key(kCountsKey), aCollection);
}
} // namespace

Json LoadOrderToJson(const Kestrel::Vector<PluginData>& aLoadOrder)
{
    // An array, so the entries stay in the order of the vector; sorting by key applies only within
    // each entry.
    Json entries = Json::array();
    for (const PluginData& plugin : aLoadOrder)
    {
        entries.push_back(
            {{"file", NameToJson(plugin.m_filename)}, {"light", plugin.m_isLight}, {"index", plugin.GetIndex()}});
    }
    return entries;
}

Json CountsToJson(const RecordCollection& aCollection)
{
    // The inner pair starts with a string, which makes nlohmann build an object with one member
    // instead of an array. The counts are sizes of whole maps; no selection reaches this function.
    Json counts = {{kAllKey, aCollection.m_allRecords.size()}};
    // The parameter is a reference to const, which has no member types, so the reference and const
    // are stripped before asking for mapped_type.
    aCollection.ForEachDecodedMap([&](const auto& aMap) {
        using T = typename std::remove_cvref_t<decltype(aMap)>::mapped_type;
        // Each map needs a type code of its own: a repeated code would overwrite the earlier count
        // here, while WriteCounts would write the key twice.
        counts[TypeCodeText(T::kType)] = aMap.size();
    });
    return counts;
}

// Record is packed, so its fields are copied out before nlohmann takes them by reference.
Json HeaderToJson(uint32_t aFormId, const IndexedRecord& aRecord, const RecordSources& aSources)
{
    // Null when no file gave the record; the member is then written as JSON null, so the key is
    // present for every record.
    const Kestrel::String* file = FileOf(aRecord, aSources);
    return {{"formId", aFormId},
            {"file", file ? NameToJson(std::string_view(file->data(), file->size())) : Json()},
            {"type", BytesToJson(TypeCodeText(aRecord.m_type))},
            {"dataSize", uint32_t(aRecord.m_dataSize)},
            {"flags", uint32_t(aRecord.m_flags)},
            {"versionControl", uint32_t(aRecord.m_versionControl)},
            {"formVersion", uint16_t(aRecord.m_formVersion)},
            {"unknown", uint16_t(aRecord.m_unknown)}};
}

// The id comes from the caller rather than from the record, as in all these overloads.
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
    // References to the nested parts only shorten the lines below; nothing is copied until the
    // tree is built.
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
    // Members follow no special order here; compare the streamed overload, where bleedoutOverride
    // has to come first.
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
    // Objects keep the order of the record and are not merged, so an item listed twice appears
    // twice. Each has both the id and its resolved form.
    for (const Chunks::ContainerObject& object : aRecord.m_objects)
        objects.push_back(
            {{"formId", object.m_formId}, {"count", object.m_count}, {"resolvedFormId", object.m_resolvedFormId}});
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
    // These helpers name Json as the result type, so that the braces become an object before
    // OptionalToJson receives it.
    const auto centerCell = [](const Chunks::CenterCell& aCell) { return Json{{"x", aCell.m_x}, {"y", aCell.m_y}}; };
    const auto landData = [](const Chunks::LandData& aLand) {
        return Json{{"defaultLandHeight", FloatToJson(aLand.m_defaultLandHeight)},
                    {"defaultWaterHeight", FloatToJson(aLand.m_defaultWaterHeight)}};
    };
    const auto asNumber = [](uint32_t aValue) { return Json(aValue); };
    // Optional members that are absent become null, so every world has the same set of keys. The
    // meshes appear as sorted ids only, not as nested objects.
    return {{"formId", aFormId},
            {"editorId", StringToJson(aRecord.m_editorId)},
            {"centerCell", OptionalToJson(aRecord.m_centerCell, centerCell)},
            {"climateId", OptionalToJson(aRecord.m_climateId, asNumber)},
            {"landData", OptionalToJson(aRecord.m_landData, landData)},
            {"parentWorldId", OptionalToJson(aRecord.m_parentWorldId, asNumber)},
            {"musicId", aRecord.m_musicId},
            {"distantLodMultiplier", FloatToJson(aRecord.m_distantLodMultiplier)},
            {"navMeshRefs", SortedNavMeshIds(aRecord)},
            {"resolvedClimateId", OptionalToJson(aRecord.m_resolvedClimateId, asNumber)},
            {"resolvedParentWorldId", OptionalToJson(aRecord.m_resolvedParentWorldId, asNumber)},
            {"resolvedMusicId", aRecord.m_resolvedMusicId}};
}

Json RecordToJson(uint32_t aFormId, const NAVM& aRecord)
{
    return {{"formId", aFormId}, {"navMesh", NavMeshToJson(aRecord.m_navMesh)}};
}

void WriteLoadOrder(JsonWriter& aWriter, const Kestrel::Vector<PluginData>& aLoadOrder)
{
    // No key is written here; the caller has written it, so the array becomes the value of
    // whatever key came last.
    aWriter.BeginArray();
    for (const PluginData& plugin : aLoadOrder)
    {
        aWriter.BeginObject();
        aWriter.Key("file").Name(plugin.m_filename);
        aWriter.Key("index").Number(plugin.GetIndex());
        aWriter.Key("light").Bool(plugin.m_isLight);
        aWriter.EndObject();
    }
    aWriter.EndArray();
}

void WriteCounts(JsonWriter& aWriter, const RecordCollection& aCollection)
{
    // Gathers the counts before writing any, because the maps are visited in an order that need
    // not be that of their keys, and a streamed member cannot be moved afterwards.
    std::vector<std::pair<std::string, size_t>> counts{{std::string(kAllKey), aCollection.m_allRecords.size()}};
    aCollection.ForEachDecodedMap([&](const auto& aMap) {
        using T = typename std::remove_cvref_t<decltype(aMap)>::mapped_type;
        counts.emplace_back(TypeCodeText(T::kType), aMap.size());
    });
    // Pairs compare by key first. Capitals sort below small letters, so a code such as "WRLD" goes
    // before "all": "W" is 0x57 and "a" is 0x61.
    std::sort(counts.begin(), counts.end());
    aWriter.BeginObject();
    for (const auto& [key, count] : counts)
        aWriter.Key(key).Number(count);
    aWriter.EndObject();
}

void WriteHeader(JsonWriter& aWriter, uint32_t aFormId, const IndexedRecord& aRecord, const RecordSources& aSources)
{
    aWriter.BeginObject();
    // The casts make copies of the packed fields here too, so the writer never gets a reference to
    // a misaligned member.
    aWriter.Key("dataSize").Number(uint32_t(aRecord.m_dataSize));
    // One lookup serves both branches, and each writes the key with one value. The name goes
    // through Name, as in the load order, while the type code goes through Bytes.
    if (const Kestrel::String* file = FileOf(aRecord, aSources))
        aWriter.Key("file").Name(*file);
    else
        aWriter.Key("file").Null();
    aWriter.Key("flags").Number(uint32_t(aRecord.m_flags));
    aWriter.Key("formId").Number(aFormId);
    aWriter.Key("formVersion").Number(uint16_t(aRecord.m_formVersion));
    aWriter.Key("type").Bytes(TypeCodeText(aRecord.m_type));
    aWriter.Key("unknown").Number(uint16_t(aRecord.m_unknown));
    aWriter.Key("versionControl").Number(uint32_t(aRecord.m_versionControl));
    aWriter.EndObject();
}

void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const REFR& aRecord)
{
    const Chunks::MapMarkerData& marker = aRecord.m_markerData;
    aWriter.BeginObject();
    // Nested objects are opened and closed by hand, so each BeginObject needs its EndObject before
    // the next outer key.
    aWriter.Key("basicObject").BeginObject();
    aWriter.Key("baseId").Number(aRecord.m_basicObject.m_baseId);
    aWriter.EndObject();
    aWriter.Key("formId").Number(aFormId);
    aWriter.Key("markerData").BeginObject();
    aWriter.Key("flags").Number(marker.m_flags);
    aWriter.Key("isMarker").Bool(marker.m_isMarker);
    // The cast turns the marker's type into a plain number, the same 16-bit one the tree gives.
    aWriter.Key("marker").Number(static_cast<uint16_t>(marker.m_marker));
    aWriter.EndObject();
    aWriter.EndObject();
}

void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const CLMT& aRecord)
{
    const Chunks::WeatherList& weather = aRecord.m_weatherList;
    const Chunks::ClimateTiming& timing = aRecord.m_timing;
    aWriter.BeginObject();
    aWriter.Key("editorId").Bytes(aRecord.m_editorId);
    aWriter.Key("formId").Number(aFormId);
    aWriter.Key("glareTexture").Bytes(aRecord.m_glareTexture);
    aWriter.Key("sunTexture").Bytes(aRecord.m_sunTexture);
    // The six timing members are sorted among themselves, with "moons" ahead of the sunrise and
    // sunset times and "volatility" last.
    aWriter.Key("timing").BeginObject();
    aWriter.Key("moons").Number(timing.m_moons);
    aWriter.Key("sunriseBegin").Number(timing.m_sunriseBegin);
    aWriter.Key("sunriseEnd").Number(timing.m_sunriseEnd);
    aWriter.Key("sunsetBegin").Number(timing.m_sunsetBegin);
    aWriter.Key("sunsetEnd").Number(timing.m_sunsetEnd);
    aWriter.Key("volatility").Number(timing.m_volatility);
    aWriter.EndObject();
    aWriter.Key("weatherList").BeginObject();
    aWriter.Key("chance").Number(weather.m_chance);
    aWriter.Key("globalId").Number(weather.m_globalId);
    aWriter.Key("weatherId").Number(weather.m_weatherId);
    aWriter.EndObject();
    aWriter.EndObject();
}

void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const NPC& aRecord)
{
    const Chunks::BaseStats& stats = aRecord.m_baseStats;
    aWriter.BeginObject();
    // Sorted by key rather than by the order of the record's fields; a new stat goes in at its
    // place in the alphabet, not at the end.
    aWriter.Key("baseStats").BeginObject();
    aWriter.Key("bleedoutOverride").Number(stats.m_bleedoutOverride);
    aWriter.Key("calcMaxLevel").Number(stats.m_calcMaxLevel);
    aWriter.Key("calcMinLevel").Number(stats.m_calcMinLevel);
    aWriter.Key("dispositionBase").Number(stats.m_dispositionBase);
    aWriter.Key("flags").Number(stats.m_flags);
    aWriter.Key("healthOffset").Number(stats.m_healthOffset);
    aWriter.Key("level").Number(stats.m_level);
    aWriter.Key("magickaOffset").Number(stats.m_magickaOffset);
    aWriter.Key("speedMultiplier").Number(stats.m_speedMultiplier);
    aWriter.Key("staminaOffset").Number(stats.m_staminaOffset);
    aWriter.Key("templateDataFlags").Number(stats.m_templateDataFlags);
    aWriter.EndObject();
    aWriter.Key("defaultOutfit").BeginObject();
    aWriter.Key("formId").Number(aRecord.m_defaultOutfit.m_formId);
    aWriter.EndObject();
    aWriter.Key("editorId").Bytes(aRecord.m_editorId);
    aWriter.Key("formId").Number(aFormId);
    // The script data writes an object of its own as the value of this key, with empty lists when
    // the record has no scripts.
    WriteScriptData(aWriter.Key("scriptData"), aRecord.m_scriptData);
    aWriter.EndObject();
}

void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const CONT& aRecord)
{
    aWriter.BeginObject();
    aWriter.Key("editorId").Bytes(aRecord.m_editorId);
    aWriter.Key("formId").Number(aFormId);
    // The array is opened even when there are no objects, so an empty container gives an empty
    // list and not null.
    aWriter.Key("objects").BeginArray();
    for (const Chunks::ContainerObject& object : aRecord.m_objects)
    {
        aWriter.BeginObject();
        aWriter.Key("count").Number(object.m_count);
        aWriter.Key("formId").Number(object.m_formId);
        aWriter.Key("resolvedFormId").Number(object.m_resolvedFormId);
        aWriter.EndObject();
    }
    aWriter.EndArray();
    aWriter.EndObject();
}

void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const GMST& aRecord)
{
    aWriter.BeginObject();
    aWriter.Key("editorId").Bytes(aRecord.m_editorId);
    aWriter.Key("formId").Number(aFormId);
    aWriter.Key("value").BeginObject();
    // The conversion helpers take the whole typed value, so the number written depends on its type
    // and not on the stored bits alone.
    aWriter.Key("float").Float(SettingFloat(aRecord.m_value));
    aWriter.Key("int").Number(SettingInt(aRecord.m_value));
    aWriter.Key("type").Bytes(TypedValueTypeName(aRecord.m_value.m_type));
    aWriter.EndObject();
    aWriter.EndObject();
}

void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const WRLD& aRecord)
{
    // Takes 32-bit ids only, which is enough for the optional members that use it; the two
    // optional structures below bring callbacks of their own.
    const auto number = [&aWriter](uint32_t aValue) { aWriter.Number(aValue); };
    aWriter.BeginObject();
    // The callback writes the braces as well, so that an absent cell gives a bare null instead of
    // an empty object.
    WriteOptional(aWriter.Key("centerCell"), aRecord.m_centerCell, [&aWriter](const Chunks::CenterCell& aCell) {
        aWriter.BeginObject();
        aWriter.Key("x").Number(aCell.m_x);
        aWriter.Key("y").Number(aCell.m_y);
        aWriter.EndObject();
    });
    WriteOptional(aWriter.Key("climateId"), aRecord.m_climateId, number);
    aWriter.Key("distantLodMultiplier").Float(aRecord.m_distantLodMultiplier);
    aWriter.Key("editorId").Bytes(aRecord.m_editorId);
    aWriter.Key("formId").Number(aFormId);
    WriteOptional(aWriter.Key("landData"), aRecord.m_landData, [&aWriter](const Chunks::LandData& aLand) {
        aWriter.BeginObject();
        aWriter.Key("defaultLandHeight").Float(aLand.m_defaultLandHeight);
        aWriter.Key("defaultWaterHeight").Float(aLand.m_defaultWaterHeight);
        aWriter.EndObject();
    });
    aWriter.Key("musicId").Number(aRecord.m_musicId);
    aWriter.Key("navMeshRefs").BeginArray();
    // The returned vector lives until the loop ends, as the range of a for statement keeps it
    // alive.
    for (const uint32_t navMeshId : SortedNavMeshIds(aRecord))
        aWriter.Number(navMeshId);
    aWriter.EndArray();
    WriteOptional(aWriter.Key("parentWorldId"), aRecord.m_parentWorldId, number);
    WriteOptional(aWriter.Key("resolvedClimateId"), aRecord.m_resolvedClimateId, number);
    aWriter.Key("resolvedMusicId").Number(aRecord.m_resolvedMusicId);
    WriteOptional(aWriter.Key("resolvedParentWorldId"), aRecord.m_resolvedParentWorldId, number);
    aWriter.EndObject();
}

void WriteRecord(JsonWriter& aWriter, uint32_t aFormId, const NAVM& aRecord)
{
    aWriter.BeginObject();
    aWriter.Key("formId").Number(aFormId);
    // The mesh is nested under its own key, apart from the form id, so the members of the two
    // cannot clash.
    WriteNavMesh(aWriter.Key("navMesh"), aRecord.m_navMesh);
    aWriter.EndObject();
}

void WriteCountsDocument(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder,
                         const RecordCollection& aCollection)
{
    // The writer sends its text to aOut as the calls below are made, so their order is the order
    // of the document.
    JsonWriter writer(aOut);
    writer.BeginObject();
    // Needs the open object above it, since it writes two members and no braces.
    WriteLoadOrderAndCounts(writer, aLoadOrder, aCollection);
    writer.EndObject();
    writer.EndLine();
}

// Only the lists obey aSelection; the counts at the start still cover the whole collection.
void WriteDocument(std::ostream& aOut, const Kestrel::Vector<PluginData>& aLoadOrder,
                   const RecordCollection& aCollection, const Selection& aSelection)
{
    JsonWriter writer(aOut);
    writer.BeginObject();
    WriteLoadOrderAndCounts(writer, aLoadOrder, aCollection);

    // The map of all records mixes types, so the type to test is read from each record, where the
    // typed lists have one type for a whole map.
    const auto selected = [&](uint32_t aFormId, const Record& aRecord) {
        return aSelection.Includes(aRecord.m_type, aFormId);
    };
    // Adds the record sources, which WriteList does not pass on but the header needs to name its
    // file.
    const auto writeHeader = [&](JsonWriter& aTo, uint32_t aFormId, const IndexedRecord& aRecord) {
        WriteHeader(aTo, aFormId, aRecord, aCollection.GetSources());
    };
    // The list of entries is a temporary that holds pointers to the records, so the collection
    // must not change while it is being written.
    WriteList(writer, kAllKey, SortedEntries(aCollection.m_allRecords, selected), writeHeader);

    // One list after another, in the order the collection visits its maps. A map with no selected
    // entries still gets its key, with an empty array. Each entry list is released before the next
    // is built.
    aCollection.ForEachDecodedMap([&](const auto& aMap) { WriteTypedList(writer, aMap, aSelection); });
    writer.EndObject();
    writer.EndLine();
}
} // namespace PluginDump
