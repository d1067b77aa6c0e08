/*
 * Answers where an indexed record came from by way of its definition number, and ties navigation
 * meshes to their parent worlds.
 */
#include <es_loader/RecordCollection.h>

#include <type_traits>

bool IsDecodedType(uint32_t aType) noexcept
{
    bool decoded = false;
    RecordCollection::ForEachDecodedType(
        [&]<class T>(std::type_identity<T>) { decoded = decoded || aType == T::kType; });
    return decoded;
}

void RecordCollection::LinkNavMeshes()
{
    for (const auto& [formId, navMesh] : m_navMeshStore)
    {
        const uint32_t worldId = navMesh.m_navMesh.m_parentWorld;
        if (worldId == 0)
            continue;
        // Nothing clears the list first, so a second run would add each mesh again.
        m_worlds[worldId].m_navMeshRefs.push_back(&navMesh);
    }
}

const PluginData* RecordCollection::GetOrigin(uint32_t aFormId) const noexcept
{
    const auto found = m_allRecords.find(aFormId);
    // A definition number at or past the sources' count has no file behind it, so it is answered
    // like an absent id.
    if (found == m_allRecords.end() || found->second.m_definition >= m_sources.GetDefinitionCount())
        return nullptr;
    return &m_sources.GetFileOf(found->second.m_definition).m_entry;
}

Kestrel::Vector<uint32_t> RecordCollection::GetDefinitions(uint32_t aFormId) const
{
    const auto found = m_allRecords.find(aFormId);
    if (found == m_allRecords.end() || found->second.m_definition >= m_sources.GetDefinitionCount())
        return {};
    if (m_sources.KeepsVersions())
        return m_sources.GetVersions(aFormId);
    return Kestrel::Vector<uint32_t>(1, found->second.m_definition);
}
