/*
 * Turns a loaded record collection into indented text on a stream. WriteReport prints the summary,
 * then the selected records of each decoded map, then bare header lines for the selected records
 * of other types. A decoded record passes through WriteRecords, which pairs the shared WriteHeader
 * with the WriteFields overload picked by the record's C++ type. Small helpers turn form ids, raw
 * bytes, optionals and script values into text, so that a kind of value reads alike across the
 * sections. No state is kept between calls; the lines simply follow the order of the writes.
 */
#include <plugin_dump/Report.h>

#include <plugin_dump/Summary.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace PluginDump
{
namespace
{
// Both bounds are inclusive. A line feed (0x0A) and DEL (0x7F) fall outside, so an escaped text
// cannot break a report line.
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7E;
// Form ids of a world's navigation meshes per line.
constexpr size_t kIdsPerLine = 8;

// Two blanks deeper than kIndent, and kItemIndent two deeper again: section line, nested line,
// item line.
constexpr const char* kNestedIndent = "    ";
constexpr const char* kItemIndent = "      ";

std::string Quote(const Kestrel::String& aText)
{
    // Passing the size keeps zero bytes inside the string, which then show as \x00; a plain C
    // string would end at the first one.
    return QuoteBytes(std::string_view(aText.data(), aText.size()));
}

std::string Bool(bool aValue)
{
    return aValue ? "true" : "false";
}

// aFormat is called only when a value is present. The "none" is unquoted, so it cannot be mistaken
// for a quoted text that holds that word.
template <class T, class Format> std::string Optional(const std::optional<T>& aValue, Format aFormat)
{
    return aValue ? aFormat(*aValue) : std::string("none");
}

std::string Point(const Chunks::NavMeshData::Vertex& aVertex)
{
    return fmt::format("({}, {}, {})", aVertex.m_x, aVertex.m_y, aVertex.m_z);
}

const char* PropertyTypeName(Chunks::ScriptProperty::TYPE aType) noexcept
{
    using TYPE = Chunks::ScriptProperty::TYPE;
    // With no default case, a compiler can warn when an enumerator is added without a name. A
    // value that matches no case leaves the switch and reads "no value".
    switch (aType)
    {
    case TYPE::kObject:
        return "object";
    case TYPE::kString:
        return "string";
    case TYPE::kInt:
        return "int";
    case TYPE::kFloat:
        return "float";
    case TYPE::kBool:
        return "bool";
    case TYPE::kObjectArray:
        return "object array";
    case TYPE::kStringArray:
        return "string array";
    case TYPE::kIntArray:
        return "int array";
    case TYPE::kFloatArray:
        return "float array";
    case TYPE::kBoolArray:
        return "bool array";
    }
    return "no value";
}

// A value as its element type reads it.
std::string ScriptValueText(Chunks::ScriptProperty::TYPE aType, const Chunks::ScriptValue& aValue)
{
    using TYPE = Chunks::ScriptProperty::TYPE;
    switch (aType)
    {
    case TYPE::kObject:
        return FormIdText(aValue.m_formId);
    case TYPE::kString:
        return Quote(aValue.m_string);
    case TYPE::kInt:
        return fmt::format("{}", aValue.m_int);
    case TYPE::kFloat:
        return fmt::format("{}", aValue.m_float);
    // The default shares this branch so that each path returns a text. PropertyValueText gets here
    // only after IsScalarType or IsArrayType has accepted the property's type.
    case TYPE::kBool:
    default:
        return Bool(aValue.m_bool);
    }
}

// ", value ..." for the types that carry one; nothing for the others.
std::string PropertyValueText(const Chunks::ScriptProperty& aProperty)
{
    using Property = Chunks::ScriptProperty;
    // The leading comma belongs to the value, so the caller can append the result straight after
    // the status. A type that is neither scalar nor array gives an empty text, and the line ends
    // at the status.
    if (Property::IsScalarType(aProperty.m_type))
        return ", value " + ScriptValueText(aProperty.m_type, aProperty.m_value);
    if (!Property::IsArrayType(aProperty.m_type))
        return {};

    // The elements are formatted by a type derived once from the array's type, not by one of their
    // own.
    const Property::TYPE elementType = Property::ElementType(aProperty.m_type);
    // The text doubles as the first-element flag: it is empty only before the first element,
    // because ScriptValueText gives at least one character even for an empty string, which reads
    // as two quotes. Ints 1 and 2 give ", value [1, 2]"; an empty array gives ", value []".
    std::string text;
    for (const Chunks::ScriptValue& value : aProperty.m_array)
        text += (text.empty() ? "" : ", ") + ScriptValueText(elementType, value);
    return ", value [" + text + "]";
}

// Both calls take the type from T: the header through T::kType, the fields through overload
// resolution. A type added to the decoded maps therefore needs a WriteFields overload that accepts
// it, or this does not compile.
template <class T> void WriteRecords(std::ostream& aOut, const std::vector<Entry<T>>& aEntries)
{
    for (const Entry<T>& entry : aEntries)
    {
        // The blank line goes before each record, so the first one is also set apart from the
        // "Records" heading.
        aOut << '\n';
        WriteHeader(aOut, T::kType, entry.m_formId, *entry.m_record);
        WriteFields(aOut, *entry.m_record);
    }
}
} // namespace

std::string FormIdText(uint32_t aFormId)
{
    // The "0x" is literal text because the X format would otherwise need an upper-case prefix.
    // Eight padded digits give every id ten characters, which keeps columns aligned.
    return fmt::format("0x{:08X}", aFormId);
}

std::string IndexText(const PluginData& aPlugin)
{
    return fmt::format("{}{}", aPlugin.m_isLight ? "light " : "", aPlugin.GetIndex());
}

std::string EscapeBytes(std::string_view aBytes)
{
    std::string text;
    for (const char c : aBytes)
    {
        // char is signed on some platforms. The cast makes byte 0xE9 count as 233 rather than -23
        // in the range test and in the hex format.
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so that a literal backslash in the data cannot be read as
        // the start of an \xNN escape. Both characters are printable, so the test below then
        // appends the character itself: a"b becomes a\"b.
        if (c == '"' || c == '\\')
            text += '\\';
        if (byte >= kFirstPrintable && byte <= kLastPrintable)
            text += c;
        else
            text += fmt::format("\\x{:02X}", byte);
    }
    return text;
}

std::string QuoteBytes(std::string_view aBytes)
{
    // The quotes make an empty text and trailing blanks visible; a quote inside the text arrives
    // already escaped.
    return '"' + EscapeBytes(aBytes) + '"';
}

void WriteHeader(std::ostream& aOut, uint32_t aType, uint32_t aFormId, const Record& aRecord)
{
    // The type code may hold any four bytes, so it is escaped as well: a code of zero reads
    // \x00\x00\x00\x00. The casts hand fmt plain integers whatever the types of the header fields
    // are.
    aOut << fmt::format("{} {}  dataSize {}  flags 0x{:08X}  versionControl 0x{:08X}  formVersion {}  unknown {}\n",
                        EscapeBytes(TypeCodeText(aType)), FormIdText(aFormId), uint32_t(aRecord.m_dataSize),
                        uint32_t(aRecord.m_flags), uint32_t(aRecord.m_versionControl), uint16_t(aRecord.m_formVersion),
                        uint16_t(aRecord.m_unknown));
}

void WriteFields(std::ostream& aOut, const REFR& aRecord)
{
    const Chunks::MapMarkerData& marker = aRecord.m_markerData;
    // The marker is printed as its number, so a value without a name here still shows; kLandmark
    // alone gets a word beside it.
    const bool isLandmark = marker.m_marker == Chunks::MapMarkerData::MARKER_TYPE::kLandmark;
    aOut << kIndent << "basicObject: baseId " << FormIdText(aRecord.m_basicObject.m_baseId) << '\n';
    aOut << kIndent
         << fmt::format("markerData: isMarker {}, marker {}{}, flags 0x{:02X}\n", Bool(marker.m_isMarker),
                        static_cast<uint16_t>(marker.m_marker), isLandmark ? " (landmark)" : "", marker.m_flags);
}

void WriteFields(std::ostream& aOut, const CLMT& aRecord)
{
    const Chunks::WeatherList& weather = aRecord.m_weatherList;
    const Chunks::ClimateTiming& timing = aRecord.m_timing;
    aOut << kIndent << "editorId: " << Quote(aRecord.m_editorId) << '\n';
    // Despite its name, the weather list is a single set of three values, so there is no count and
    // no loop.
    aOut << kIndent
         << fmt::format("weatherList: weatherId {}, chance {}, globalId {}\n", FormIdText(weather.m_weatherId),
                        weather.m_chance, FormIdText(weather.m_globalId));
    aOut << kIndent << "sunTexture: " << Quote(aRecord.m_sunTexture) << '\n';
    aOut << kIndent << "glareTexture: " << Quote(aRecord.m_glareTexture) << '\n';
    aOut << kIndent
         << fmt::format("timing: sunriseBegin {}, sunriseEnd {}, sunsetBegin {}, sunsetEnd {}, volatility {}, "
                        "moons {}\n",
                        timing.m_sunriseBegin, timing.m_sunriseEnd, timing.m_sunsetBegin, timing.m_sunsetEnd,
                        timing.m_volatility, timing.m_moons);
}

void WriteFields(std::ostream& aOut, const NPC& aRecord)
{
    const Chunks::BaseStats& stats = aRecord.m_baseStats;
    const Chunks::ScriptData& scripts = aRecord.m_scriptData;
    aOut << kIndent << "editorId: " << Quote(aRecord.m_editorId) << '\n';
    // The flags are shown raw and IsUnique() adds a word after them, so bits that have no word
    // here stay visible.
    aOut << kIndent
         << fmt::format("baseStats: flags 0x{:08X}{}, magickaOffset {}, staminaOffset {}, level {}, calcMinLevel {}, "
                        "calcMaxLevel {}, speedMultiplier {}, dispositionBase {}, templateDataFlags 0x{:04X}, "
                        "healthOffset {}, bleedoutOverride {}\n",
                        stats.m_flags, stats.IsUnique() ? " (unique)" : "", stats.m_magickaOffset,
                        stats.m_staminaOffset, stats.m_level, stats.m_calcMinLevel, stats.m_calcMaxLevel,
                        stats.m_speedMultiplier, stats.m_dispositionBase, stats.m_templateDataFlags,
                        stats.m_healthOffset, stats.m_bleedoutOverride);
    aOut << kIndent << "defaultOutfit: formId " << FormIdText(aRecord.m_defaultOutfit.m_formId) << '\n';
    aOut << kIndent
         << fmt::format("scriptData: version {}, objectFormat {}, scriptCount {}\n", scripts.m_version,
                        scripts.m_objectFormat, scripts.m_scriptCount);
    // The loops walk the vectors, while scriptCount and propertyCount are printed from their own
    // fields. The two are independent, so a count can be compared with the lines that follow it.
    for (const Chunks::Script& script : scripts.m_scripts)
    {
        aOut << kNestedIndent
             << fmt::format("script {}: status {}, propertyCount {}\n", Quote(script.m_name), script.m_status,
                            script.m_propertyCount);
        for (const Chunks::ScriptProperty& property : script.m_properties)
        {
            // The number goes beside the name because all types without a name read "no value".
            const auto type = static_cast<uint32_t>(property.m_type);
            aOut << kItemIndent
                 << fmt::format("property {}: type {} ({}), status {}{}\n", Quote(property.m_name), type,
                                PropertyTypeName(property.m_type), property.m_status, PropertyValueText(property));
        }
    }
}

void WriteFields(std::ostream& aOut, const CONT& aRecord)
{
    aOut << kIndent << "editorId: " << Quote(aRecord.m_editorId) << '\n';
    aOut << kIndent << "objects (" << aRecord.m_objects.size() << "):\n";
    // Both ids are printed, so that an object can be matched by m_formId as well as by its
    // load-order id, where the two differ.
    for (const Chunks::ContainerObject& object : aRecord.m_objects)
        aOut << kNestedIndent
             << fmt::format("formId {} (load order {}), count {}\n", FormIdText(object.m_formId),
                            FormIdText(object.m_resolvedFormId), object.m_count);
}

void WriteFields(std::ostream& aOut, const GMST& aRecord)
{
    using TYPE = Chunks::TypedValue::TYPE;
    // The same four bytes are read both ways before the type is looked at: bits 0x3F800000 are
    // 1065353216 as an int and 1 as a float. The switch then picks the reading to print.
    const int32_t bits = SettingInt(aRecord.m_value);
    const float asFloat = SettingFloat(aRecord.m_value);

    aOut << kIndent << "editorId: " << Quote(aRecord.m_editorId) << '\n';
    switch (aRecord.m_value.m_type)
    {
    // The number is printed rather than true or false, so a stored value other than 0 or 1 stays
    // visible.
    case TYPE::BOOL:
        aOut << kIndent << fmt::format("value: BOOL {}\n", bits);
        return;
    case TYPE::INT:
        aOut << kIndent << fmt::format("value: INT {}\n", bits);
        return;
    case TYPE::FLOAT:
        aOut << kIndent << fmt::format("value: FLOAT {}\n", asFloat);
        return;
    // The named types return above. NONE and any value outside the enumerators reach the last
    // line, which shows both readings.
    case TYPE::NONE:
        break;
    }
    aOut << kIndent << fmt::format("value: NONE (int {}, float {})\n", bits, asFloat);
}

void WriteFields(std::ostream& aOut, const WRLD& aRecord)
{
    // The ids are copied out because the record is const and the list is printed in id order,
    // whatever order m_navMeshRefs has. Each pointer is dereferenced without a test, so it must
    // point to a living NAVM.
    std::vector<uint32_t> navMeshIds;
    navMeshIds.reserve(aRecord.m_navMeshRefs.size());
    for (const NAVM* navMesh : aRecord.m_navMeshRefs)
        navMeshIds.push_back(navMesh->m_formId);
    std::sort(navMeshIds.begin(), navMeshIds.end());

    // These two serve as the aFormat of Optional and run only when the field is present.
    const auto cell = [](const Chunks::CenterCell& aCell) { return fmt::format("x {}, y {}", aCell.m_x, aCell.m_y); };
    const auto land = [](const Chunks::LandData& aLand) {
        return fmt::format("defaultLandHeight {}, defaultWaterHeight {}", aLand.m_defaultLandHeight,
                           aLand.m_defaultWaterHeight);
    };
    aOut << kIndent << "editorId: " << Quote(aRecord.m_editorId) << '\n';
    aOut << kIndent << "centerCell: " << Optional(aRecord.m_centerCell, cell) << '\n';
    // The stored id and the load-order id are separate optionals, so either can read "none" on its
    // own.
    aOut << kIndent << "climateId: " << Optional(aRecord.m_climateId, FormIdText) << " (load order "
         << Optional(aRecord.m_resolvedClimateId, FormIdText) << ")\n";
    aOut << kIndent << "landData: " << Optional(aRecord.m_landData, land) << '\n';
    aOut << kIndent << "parentWorldId: " << Optional(aRecord.m_parentWorldId, FormIdText) << " (load order "
         << Optional(aRecord.m_resolvedParentWorldId, FormIdText) << ")\n";
    // Unlike the climate and the parent world, the music id is not optional: a zero prints as
    // 0x00000000, not as "none".
    aOut << kIndent << "musicId: " << FormIdText(aRecord.m_musicId) << " (load order "
         << FormIdText(aRecord.m_resolvedMusicId) << ")\n";
    // Formatted by fmt so that the stream's precision setting does not decide the digits.
    aOut << kIndent << "distantLodMultiplier: " << fmt::format("{}", aRecord.m_distantLodMultiplier) << '\n';
    aOut << kIndent << "navMeshRefs (" << navMeshIds.size() << "):";
    // The separator comes before each id: a new line for ids 0, 8, 16 and so on, a blank for the
    // others. Ten ids give a line of eight and a line of two; no ids leave the heading alone. The
    // four blanks match kNestedIndent.
    for (size_t i = 0; i < navMeshIds.size(); ++i)
        aOut << (i % kIdsPerLine == 0 ? "\n    " : " ") << FormIdText(navMeshIds[i]);
    aOut << '\n';
}

void WriteFields(std::ostream& aOut, const NAVM& aRecord)
{
    const Chunks::NavMeshData& mesh = aRecord.m_navMesh;
    // Generic, so that it fits both grid fields whatever their number types are.
    const auto number = [](auto aValue) { return fmt::format("{}", aValue); };
    aOut << kIndent
         << fmt::format("navMesh: version {}, magic 0x{:08X}, parentWorld {} (load order {}), parentCell {}, gridX {}, "
                        "gridY {}\n",
                        mesh.m_version, mesh.m_magic, FormIdText(mesh.m_parentWorld),
                        FormIdText(mesh.m_resolvedParentWorld), Optional(mesh.m_parentCell, FormIdText),
                        Optional(mesh.m_gridX, number), Optional(mesh.m_gridY, number));

    aOut << kNestedIndent << "vertices (" << mesh.m_vertices.size() << "):\n";
    // The position leads the line, so that a vertex index in the triangles below can be looked up
    // here.
    for (size_t i = 0; i < mesh.m_vertices.size(); ++i)
        aOut << kItemIndent << i << ": " << Point(mesh.m_vertices[i]) << '\n';

    aOut << kNestedIndent << "triangles (" << mesh.m_triangles.size() << "):\n";
    // Numbered from 0 like the vertices, for the sections below that name a triangle by number.
    for (size_t i = 0; i < mesh.m_triangles.size(); ++i)
    {
        const auto& triangle = mesh.m_triangles[i];
        aOut << kItemIndent
             << fmt::format("{}: vertexIndices ({}, {}, {}), edgeIndices ({}, {}, {}), flags 0x{:04X}, "
                            "coverFlags 0x{:04X}\n",
                            i, triangle.m_vertexIndices[0], triangle.m_vertexIndices[1], triangle.m_vertexIndices[2],
                            triangle.m_edgeIndices[0], triangle.m_edgeIndices[1], triangle.m_edgeIndices[2],
                            triangle.m_flags, triangle.m_coverFlags);
    }

    aOut << kNestedIndent << "edgeLinks (" << mesh.m_edgeLinks.size() << "):\n";
    for (const auto& link : mesh.m_edgeLinks)
        aOut << kItemIndent
             << fmt::format("type {}, navMeshId {}, triangle {}\n", link.m_type, FormIdText(link.m_navMeshId),
                            link.m_triangle);

    aOut << kNestedIndent << "doorLinks (" << mesh.m_doorLinks.size() << "):\n";
    for (const auto& link : mesh.m_doorLinks)
        aOut << kItemIndent
             << fmt::format("triangle {}, type {}, doorId {}\n", link.m_triangle, link.m_type,
                            FormIdText(link.m_doorId));

    // This list stays on one line, with a blank before each number, so an empty one ends at
    // "(0):". The elements are uint16_t, which a stream prints as numbers; an 8-bit type would
    // come out as characters.
    aOut << kNestedIndent << "coverTriangles (" << mesh.m_coverTriangles.size() << "):";
    for (const uint16_t triangle : mesh.m_coverTriangles)
        aOut << ' ' << triangle;
    aOut << '\n';

    aOut << kNestedIndent
         << fmt::format("gridSize {}, maxDistanceX {}, maxDistanceY {}, boundsMin {}, boundsMax {}\n", mesh.m_gridSize,
                        mesh.m_maxDistanceX, mesh.m_maxDistanceY, Point(mesh.m_boundsMin), Point(mesh.m_boundsMax));
}

void WriteReport(std::ostream& aOut, const std::filesystem::path& aDirectory,
                 const Kestrel::Vector<PluginData>& aLoadOrder, const RecordCollection& aCollection,
                 const LogTally& aLog, const Selection& aSelection)
{
    // The summary gets no selection, so its counts cover the whole load even when few records are
    // listed below.
    WriteSummary(aOut, aDirectory, aLoadOrder, aCollection, aLog);

    // Records of other types have only their header to show.
    const auto others = SortedEntries(aCollection.m_allRecords, [&](uint32_t aFormId, const Record& aRecord) {
        return !IsDecodedType(aRecord.m_type) && aSelection.Includes(aRecord.m_type, aFormId);
    });

    // The heading needs the total before any record is written, so the decoded maps are visited
    // twice: first only to count, then to write. The second pass builds and sorts the entries one
    // map at a time.
    size_t selected = others.size();
    aCollection.ForEachDecodedMap([&](const auto& aMap) { selected += CountSelected(aMap, aSelection); });
    aOut << "\nRecords (" << selected << " selected):\n";
    aCollection.ForEachDecodedMap([&](const auto& aMap) { WriteRecords(aOut, SelectedEntries(aMap, aSelection)); });
    // Header-only records form one block behind a single blank line, while decoded records each
    // bring their own.
    if (!others.empty())
        aOut << '\n';
    // There is no static type to head the line with here, so the record's own m_type is used.
    for (const Entry<IndexedRecord>& entry : others)
        WriteHeader(aOut, entry.m_record->m_type, entry.m_formId, *entry.m_record);
}
} // namespace PluginDump
