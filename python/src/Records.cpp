/*
 * Declares which parts of the decoded records Python sees, and under which names. The Bind
 * functions chain ViewTypeBuilder calls that tie each attribute to a C++ member or function, build
 * the types of nested parts before the type that holds them, and join the steps with &&, so the
 * first failure ends the chain and reaches BindRecords as false. A type that is a record takes
 * FormIdKey; nested parts and load order entries do not. Small functions convert the fields that
 * should not go out as stored. Scripts use the quoted names, so changing one breaks them.
 */
#include "Records.h"

#include "OnDemand.h"
#include "Views.h"

#include <plugin_dump/Selection.h>

#include <es_loader/PluginData.h>
#include <es_loader/RecordCollection.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace KestrelPython
{
// Gives a vertex to Python as a plain (x, y, z) tuple, which is why no view type is bound for it
// below. The specialization must stand before the first code that makes the compiler instantiate
// AsTuple for Vertex, so keep it above the navigation mesh bindings.
template <> struct AsTuple<Chunks::NavMeshData::Vertex>
{
    static auto Get(const Chunks::NavMeshData::Vertex& aVertex)
    {
        // The element types are deduced from the members and the values copied, so the tuple does
        // not depend on the vertex afterwards.
        return std::tuple{aVertex.m_x, aVertex.m_y, aVertex.m_z};
    }
};

namespace
{
using Chunks::NavMeshData;

// Gives a setting's type as a name, unlike a script property's type, which BindScripts exposes as
// a number. The strings are literals, so the pointer stays valid for good.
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
    // The switch has no default, so a compiler that checks enum switches can point out a new TYPE
    // left without a name. NONE and a value outside the enumerators both end at the return below.
    case Chunks::TypedValue::TYPE::NONE:
        break;
    }
    return "NONE";
}

// The linked meshes' form ids, ascending (the collection keeps pointers, in link order).
std::vector<uint32_t> NavMeshIds(const WRLD& aWorld)
{
    std::vector<uint32_t> ids;
    ids.reserve(aWorld.m_navMeshRefs.size());
    // The pointers are followed without a test, so each must refer to a live NAVM. A world with no
    // linked mesh skips the loop and gives an empty vector.
    for (const NAVM* navMesh : aWorld.m_navMeshRefs)
        ids.push_back(navMesh->m_formId);
    // Makes the result independent of link order: meshes linked as 30, 10, 20 give 10, 20, 30. A
    // repeated id would stay.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Shows the name, the kind and the index, so a standard entry Base.esm with index 2 reads
// 'Base.esm', standard 2 after the type's name.
PyObject* EntryRepr(const ViewObject& aView)
{
    const auto& entry = *static_cast<const PluginData*>(aView.m_value);
    PyObject* name = FileNameToPython(entry.m_filename);
    if (!name)
        return nullptr;
    // %R inserts repr(name), which adds the quotes and escapes unprintable characters. It takes no
    // reference, so ours is released afterwards, also when the formatting failed and repr is null.
    PyObject* repr = PyUnicode_FromFormat("<kestrel.LoadOrderEntry %R, %s %u>", name,
                                          entry.m_isLight ? "light" : "standard", unsigned(entry.GetIndex()));
    Py_DECREF(name);
    return repr;
}

// The Record header is packed: its fields are read by value, never bound to a reference.
// Beside them, what is read again from the record's file when asked.
bool BindHeaders(PyObject* aModule)
{
    // The lambdas return copies, because a pointer to member, as the other types use, could lead
    // to a reference to a misaligned field. The type code goes out as text, the other header
    // fields as numbers. RecordFile accepts an Origin without an owner; the editor id, the
    // placement, chunks and versions are read through the owner's load and need one.
    return ViewTypeBuilder<IndexedRecord>("kestrel.RecordHeader",
                                          "A record: its header as stored and its file; its contents read on demand.")
        .FormIdKey()
        .Field<[](const IndexedRecord& aRecord) { return PluginDump::TypeCodeText(aRecord.m_type); }>("type")
        .Field<[](const IndexedRecord& aRecord) { return uint32_t(aRecord.m_dataSize); }>("dataSize")
        .Field<[](const IndexedRecord& aRecord) { return uint32_t(aRecord.m_flags); }>("flags")
        .Field<[](const IndexedRecord& aRecord) { return uint32_t(aRecord.m_versionControl); }>("versionControl")
        .Field<[](const IndexedRecord& aRecord) { return uint16_t(aRecord.m_formVersion); }>("formVersion")
        .Field<[](const IndexedRecord& aRecord) { return uint16_t(aRecord.m_unknown); }>("unknown")
        .Computed<&RecordFile>("file")
        .Computed<&RecordEditorId>("editor_id", false)
        .Computed<&RecordPlacement>("placement", false)
        .Method("chunks", &RecordChunks, false,
                "The record's chunks in order, read again from its file: a list of (type, bytes), the payload "
                "inflated, an XXXX folded into the size of the chunk after it.")
        .Method("versions", &RecordVersions, false,
                "Every definition of the record in the order read, the last the one kept: a list of dicts "
                "{file, offset, chunks} (needs load(..., overrides=True)).")
        .Build(aModule);
}

// basicObject and markerData have attributes of their own, so their types are built ahead of
// kestrel.ObjectRef. The marker is converted to uint16_t, so a script sees a number and not a
// name.
bool BindObjectRefs(PyObject* aModule)
{
    using Chunks::MapMarkerData;
    return ViewTypeBuilder<Chunks::BasicObject>("kestrel.BasicObject", "The base of a placed object.")
               .Field<&Chunks::BasicObject::m_baseId>("baseId")
               .Build(aModule) &&
           ViewTypeBuilder<MapMarkerData>("kestrel.MapMarkerData", "The map marker of a placed object.")
               .Field<&MapMarkerData::m_isMarker>("isMarker")
               .Field<[](const MapMarkerData& aData) { return uint16_t(aData.m_marker); }>("marker")
               .Field<&MapMarkerData::m_flags>("flags")
               .Build(aModule) &&
           ViewTypeBuilder<REFR>("kestrel.ObjectRef", "A placed object (REFR).")
               .FormIdKey()
               .Field<&REFR::m_basicObject>("basicObject")
               .Field<&REFR::m_markerData>("markerData")
               .Build(aModule);
}

// Despite its name, a WeatherList is one weather here: a climate's weatherList has a single
// weatherId, chance and globalId and is no Python list. The timing fields go out without any
// conversion of units.
bool BindClimates(PyObject* aModule)
{
    using Chunks::ClimateTiming;
    using Chunks::WeatherList;
    return ViewTypeBuilder<WeatherList>("kestrel.WeatherList", "The first weather of a climate.")
               .Field<&WeatherList::m_weatherId>("weatherId")
               .Field<&WeatherList::m_chance>("chance")
               .Field<&WeatherList::m_globalId>("globalId")
               .Build(aModule) &&
           ViewTypeBuilder<ClimateTiming>("kestrel.ClimateTiming", "Sun and moon timing, as stored.")
               .Field<&ClimateTiming::m_sunriseBegin>("sunriseBegin")
               .Field<&ClimateTiming::m_sunriseEnd>("sunriseEnd")
               .Field<&ClimateTiming::m_sunsetBegin>("sunsetBegin")
               .Field<&ClimateTiming::m_sunsetEnd>("sunsetEnd")
               .Field<&ClimateTiming::m_volatility>("volatility")
               .Field<&ClimateTiming::m_moons>("moons")
               .Build(aModule) &&
           ViewTypeBuilder<CLMT>("kestrel.Climate", "A climate (CLMT).")
               .FormIdKey()
               .Field<&CLMT::m_editorId>("editorId")
               .Field<&CLMT::m_weatherList>("weatherList")
               .Field<&CLMT::m_sunTexture>("sunTexture")
               .Field<&CLMT::m_glareTexture>("glareTexture")
               .Field<&CLMT::m_timing>("timing")
               .Build(aModule);
}

// The types nest, and are built from the inside out: ScriptData has scripts, a Script has
// properties, and a ScriptProperty has a value and an array. The stored counts are attributes
// beside the lists; nothing here derives one from the other.
bool BindScripts(PyObject* aModule)
{
    using Chunks::Script;
    using Chunks::ScriptData;
    using Chunks::ScriptProperty;
    using Chunks::ScriptValue;
    // All five members are exposed whatever the type, because the type is an attribute of the
    // property and not of the value. A script must read the property's type first and then choose
    // the member.
    return ViewTypeBuilder<ScriptValue>("kestrel.ScriptValue",
                                        "One value of a script property; its type says which member counts.")
               .Field<&ScriptValue::m_formId>("formId")
               .Field<&ScriptValue::m_string>("string")
               .Field<&ScriptValue::m_int>("int")
               .Field<&ScriptValue::m_float>("float")
               .Field<&ScriptValue::m_bool>("bool")
               .Build(aModule) &&
           ViewTypeBuilder<ScriptProperty>("kestrel.ScriptProperty", "A named, typed property of a script.")
               .Field<&ScriptProperty::m_name>("name")
               .Field<[](const ScriptProperty& aProperty) { return uint32_t(aProperty.m_type); }>("type")
               .Field<&ScriptProperty::m_status>("status")
               .Field<&ScriptProperty::m_value>("value")
               .Field<&ScriptProperty::m_array>("array")
               .Build(aModule) &&
           ViewTypeBuilder<Script>("kestrel.Script", "A script attached to a record.")
               .Field<&Script::m_name>("name")
               .Field<&Script::m_status>("status")
               .Field<&Script::m_propertyCount>("propertyCount")
               .Field<&Script::m_properties>("properties")
               .Build(aModule) &&
           ViewTypeBuilder<ScriptData>("kestrel.ScriptData", "The scripts attached to a record (VMAD).")
               .Field<&ScriptData::m_version>("version")
               .Field<&ScriptData::m_objectFormat>("objectFormat")
               .Field<&ScriptData::m_scriptCount>("scriptCount")
               .Field<&ScriptData::m_scripts>("scripts")
               .Build(aModule);
}

// baseStats and defaultOutfit get their types here, while scriptData uses the ScriptData type that
// BindScripts builds; BindRecords runs BindScripts before this function.
bool BindNpcs(PyObject* aModule)
{
    using Chunks::BaseStats;
    // Offsets, levels and flags go out as separate stored numbers. Nothing here adds them up to
    // final statistics or reads level in the light of flags.
    return ViewTypeBuilder<BaseStats>("kestrel.BaseStats", "An actor's base statistics, as stored.")
               .Field<&BaseStats::m_flags>("flags")
               .Field<&BaseStats::m_magickaOffset>("magickaOffset")
               .Field<&BaseStats::m_staminaOffset>("staminaOffset")
               .Field<&BaseStats::m_level>("level")
               .Field<&BaseStats::m_calcMinLevel>("calcMinLevel")
               .Field<&BaseStats::m_calcMaxLevel>("calcMaxLevel")
               .Field<&BaseStats::m_speedMultiplier>("speedMultiplier")
               .Field<&BaseStats::m_dispositionBase>("dispositionBase")
               .Field<&BaseStats::m_templateDataFlags>("templateDataFlags")
               .Field<&BaseStats::m_healthOffset>("healthOffset")
               .Field<&BaseStats::m_bleedoutOverride>("bleedoutOverride")
               .Build(aModule) &&
           ViewTypeBuilder<Chunks::DefaultOutfit>("kestrel.DefaultOutfit", "An actor's default outfit.")
               .Field<&Chunks::DefaultOutfit::m_formId>("formId")
               .Build(aModule) &&
           ViewTypeBuilder<NPC>("kestrel.Npc", "An actor (NPC_).")
               .FormIdKey()
               .Field<&NPC::m_editorId>("editorId")
               .Field<&NPC::m_baseStats>("baseStats")
               .Field<&NPC::m_defaultOutfit>("defaultOutfit")
               .Field<&NPC::m_scriptData>("scriptData")
               .Build(aModule);
}

// A setting shows both readings of its value, and type tells which one is meant: the bytes of
// 0x3F800000 read as int 1065353216 and as float 1.0.
bool BindContainersAndSettings(PyObject* aModule)
{
    using Chunks::ContainerObject;
    using Chunks::TypedValue;
    // formId stays as stored and resolvedFormId stands beside it, so a script can compare the two
    // and must choose the one it needs.
    return ViewTypeBuilder<ContainerObject>("kestrel.ContainerObject", "An item of a container, its id as stored.")
               .Field<&ContainerObject::m_formId>("formId")
               .Field<&ContainerObject::m_count>("count")
               .Field<&ContainerObject::m_resolvedFormId>("resolvedFormId")
               .Build(aModule) &&
           ViewTypeBuilder<CONT>("kestrel.Container", "A container (CONT).")
               .FormIdKey()
               .Field<&CONT::m_editorId>("editorId")
               .Field<&CONT::m_objects>("objects")
               .Build(aModule) &&
           ViewTypeBuilder<TypedValue>("kestrel.TypedValue", "A game setting's value: its four bytes seen both ways.")
               .Field<[](const TypedValue& aValue) { return TypedValueTypeName(aValue.m_type); }>("type")
               .Field<&PluginDump::SettingInt>("int")
               .Field<&PluginDump::SettingFloat>("float")
               .Build(aModule) &&
           ViewTypeBuilder<GMST>("kestrel.GameSetting", "A game setting (GMST).")
               .FormIdKey()
               .Field<&GMST::m_editorId>("editorId")
               .Field<&GMST::m_value>("value")
               .Build(aModule);
}

// The climate, parent world and music ids each appear twice, as stored and resolved. navMeshRefs
// goes through NavMeshIds because the member holds C++ pointers, which mean nothing to a script.
// Meshes are linked only after the load, so a version kept by FollowedRecords shows an empty list
// there.
bool BindWorlds(PyObject* aModule)
{
    using Chunks::CenterCell;
    using Chunks::LandData;
    return ViewTypeBuilder<CenterCell>("kestrel.CenterCell", "A world's centre cell.")
               .Field<&CenterCell::m_x>("x")
               .Field<&CenterCell::m_y>("y")
               .Build(aModule) &&
           ViewTypeBuilder<LandData>("kestrel.LandData", "A world's default heights.")
               .Field<&LandData::m_defaultLandHeight>("defaultLandHeight")
               .Field<&LandData::m_defaultWaterHeight>("defaultWaterHeight")
               .Build(aModule) &&
           ViewTypeBuilder<WRLD>("kestrel.World", "A world space (WRLD).")
               .FormIdKey()
               .Field<&WRLD::m_editorId>("editorId")
               .Field<&WRLD::m_centerCell>("centerCell")
               .Field<&WRLD::m_climateId>("climateId")
               .Field<&WRLD::m_landData>("landData")
               .Field<&WRLD::m_parentWorldId>("parentWorldId")
               .Field<&WRLD::m_musicId>("musicId")
               .Field<&WRLD::m_distantLodMultiplier>("distantLodMultiplier")
               .Field<&NavMeshIds>("navMeshRefs")
               .Field<&WRLD::m_resolvedClimateId>("resolvedClimateId")
               .Field<&WRLD::m_resolvedParentWorldId>("resolvedParentWorldId")
               .Field<&WRLD::m_resolvedMusicId>("resolvedMusicId")
               .Build(aModule);
}

// Triangles, edge links and door links come first, then the NavMeshData that holds them, then the
// NAVM record around it. A NavMesh therefore has one data attribute, navMesh, and a script reaches
// the geometry through it.
bool BindNavMeshes(PyObject* aModule)
{
    return ViewTypeBuilder<NavMeshData::Triangle>("kestrel.Triangle", "A triangle of a navigation mesh.")
               .Field<&NavMeshData::Triangle::m_vertexIndices>("vertexIndices")
               .Field<&NavMeshData::Triangle::m_edgeIndices>("edgeIndices")
               .Field<&NavMeshData::Triangle::m_flags>("flags")
               .Field<&NavMeshData::Triangle::m_coverFlags>("coverFlags")
               .Build(aModule) &&
           ViewTypeBuilder<NavMeshData::EdgeLink>("kestrel.EdgeLink", "A link from a triangle to another mesh.")
               .Field<&NavMeshData::EdgeLink::m_type>("type")
               .Field<&NavMeshData::EdgeLink::m_navMeshId>("navMeshId")
               .Field<&NavMeshData::EdgeLink::m_triangle>("triangle")
               .Build(aModule) &&
           ViewTypeBuilder<NavMeshData::DoorLink>("kestrel.DoorLink", "A link from a triangle to a door.")
               .Field<&NavMeshData::DoorLink::m_triangle>("triangle")
               .Field<&NavMeshData::DoorLink::m_type>("type")
               .Field<&NavMeshData::DoorLink::m_doorId>("doorId")
               .Build(aModule) &&
           ViewTypeBuilder<NavMeshData>("kestrel.NavMeshData", "A navigation mesh's geometry and links (NVNM).")
               .Field<&NavMeshData::m_version>("version")
               .Field<&NavMeshData::m_magic>("magic")
               .Field<&NavMeshData::m_parentWorld>("parentWorld")
               .Field<&NavMeshData::m_resolvedParentWorld>("resolvedParentWorld")
               .Field<&NavMeshData::m_parentCell>("parentCell")
               .Field<&NavMeshData::m_gridX>("gridX")
               .Field<&NavMeshData::m_gridY>("gridY")
               .Field<&NavMeshData::m_vertices>("vertices")
               .Field<&NavMeshData::m_triangles>("triangles")
               .Field<&NavMeshData::m_edgeLinks>("edgeLinks")
               .Field<&NavMeshData::m_doorLinks>("doorLinks")
               .Field<&NavMeshData::m_coverTriangles>("coverTriangles")
               .Field<&NavMeshData::m_gridSize>("gridSize")
               .Field<&NavMeshData::m_maxDistanceX>("maxDistanceX")
               .Field<&NavMeshData::m_maxDistanceY>("maxDistanceY")
               .Field<&NavMeshData::m_boundsMin>("boundsMin")
               .Field<&NavMeshData::m_boundsMax>("boundsMax")
               .Build(aModule) &&
           ViewTypeBuilder<NAVM>("kestrel.NavMesh", "A navigation mesh (NAVM).")
               .FormIdKey()
               .Field<&NAVM::m_navMesh>("navMesh")
               .Build(aModule);
}

bool BindLoadOrderEntries(PyObject* aModule)
{
    // FileNameText keeps the name apart from record text such as an editor id; EntryRepr converts
    // the same name with FileNameToPython. The index comes from a call of GetIndex rather than
    // from a member.
    return ViewTypeBuilder<PluginData>("kestrel.LoadOrderEntry", "An accepted entry of \"loadorder.txt\".")
        .Field<[](const PluginData& aEntry) { return FileNameText{aEntry.m_filename}; }>("file")
        .Field<&PluginData::m_isLight>("light")
        .Field<&PluginData::GetIndex>("index")
        .Repr(&EntryRepr)
        .Build(aModule);
}
} // namespace

// BindListView runs first, ahead of the types whose attributes are lists. A false return leaves
// the remaining types unbound and the Python error set; Module.cpp then throws, and the import of
// kestrel fails. A new Bind function belongs after those whose types its fields use.
bool BindRecords(PyObject* aModule)
{
    return BindListView(aModule) && BindHeaders(aModule) && BindObjectRefs(aModule) && BindClimates(aModule) &&
           BindScripts(aModule) && BindNpcs(aModule) && BindContainersAndSettings(aModule) && BindWorlds(aModule) &&
           BindNavMeshes(aModule) && BindLoadOrderEntries(aModule);
}
} // namespace KestrelPython
