#include "Overrides.h"

#include "Views.h"

#include <plugin_dump/Selection.h>

#include <string_view>
#include <type_traits>
#include <vector>

namespace py = pybind11;

namespace KestrelPython
{
namespace
{
py::object Steal(PyObject* aObject)
{
    if (!aObject)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(aObject);
}

py::object Text(std::string_view aBytes)
{
    return Steal(PyUnicode_DecodeLatin1(aBytes.data(), Py_ssize_t(aBytes.size()), nullptr));
}

// The name of the entry whose own prefix is aPrefix; None when there is none.
py::object FileName(const LoadResult& aResult, uint32_t aPrefix)
{
    const PluginData* file = PluginDump::FindFile(aResult.m_entries, aPrefix);
    if (!file)
        return py::none();
    return Text(std::string_view(file->m_filename.data(), file->m_filename.size()));
}

py::dict DefinitionToDict(const LoadResult& aResult, const PluginDump::OverrideLog::Definition& aDefinition)
{
    py::dict definition;
    definition["file"] = FileName(aResult, aDefinition.m_file);
    definition["identical"] = aDefinition.m_identical;
    definition["master"] = FileName(aResult, aDefinition.m_master);
    definition["type"] = Text(PluginDump::TypeCodeText(aDefinition.m_type));
    definition["flags"] = aDefinition.m_flags;
    return definition;
}

// The stored record of aFormId as to_dict gives it, when aType is a decoded type.
py::object Winner(const RecordCollection& aCollection, uint32_t aFormId, uint32_t aType)
{
    py::object winner = py::none();
    aCollection.ForEachDecodedMap([&](const auto& aMap) {
        using T = typename std::remove_cvref_t<decltype(aMap)>::mapped_type;
        const auto found = aMap.find(aFormId);
        if (aType == T::kType && found != aMap.end())
            winner = Steal(DictOf(found->second, aFormId));
    });
    return winner;
}
} // namespace

py::dict OverridesDocument(const LoadResult& aResult)
{
    const PluginDump::OverrideLog& log = *aResult.m_overrides;
    py::list entries;
    for (const PluginData& entry : aResult.m_entries)
        entries.append(Steal(DictOf(entry, 0)));

    py::list overrides;
    for (const uint32_t formId : log.OverriddenIds())
    {
        const std::vector<const PluginDump::OverrideLog::Definition*> definitions = log.Definitions(formId);
        py::list files;
        for (const PluginDump::OverrideLog::Definition* definition : definitions)
            files.append(DefinitionToDict(aResult, *definition));
        py::dict entry;
        entry["formId"] = formId;
        entry["type"] = Text(PluginDump::TypeCodeText(definitions.back()->m_type));
        entry["files"] = files;
        entry["winner"] = Winner(*aResult.m_collection, formId, definitions.back()->m_type);
        overrides.append(entry);
    }

    py::list files;
    for (const PluginData& entry : aResult.m_entries)
    {
        const PluginDump::OverrideLog::FileCounts counts = log.CountsOf(entry.GetFormIdPrefix());
        py::dict file;
        file["file"] = Text(std::string_view(entry.m_filename.data(), entry.m_filename.size()));
        file["records"] = counts.m_records;
        file["overrides"] = counts.m_overrides;
        file["identical"] = counts.m_identical;
        file["deleted"] = counts.m_deleted;
        files.append(file);
    }

    py::dict document;
    document["loadOrder"] = entries;
    document["overrides"] = overrides;
    document["files"] = files;
    return document;
}

py::list History(const LoadResult& aResult, uint32_t aFormId)
{
    py::list definitions;
    for (const PluginDump::OverrideLog::Definition* definition : aResult.m_overrides->Definitions(aFormId))
        definitions.append(DefinitionToDict(aResult, *definition));
    return definitions;
}
} // namespace KestrelPython
