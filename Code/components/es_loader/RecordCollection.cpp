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
        m_worlds[worldId].m_navMeshRefs.push_back(&navMesh);
    }
}
