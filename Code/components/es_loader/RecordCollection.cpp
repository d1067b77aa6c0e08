/*
 * Inverts the meshes' parent-world ids into per-world pointer lists.
 */
#include <es_loader/RecordCollection.h>

void RecordCollection::LinkNavMeshes()
{
    for (const auto& [formId, navMesh] : m_navMeshStore)
    {
        const uint32_t worldId = navMesh.m_navMesh.m_parentWorld;
        if (worldId == 0)
            continue;
        // A second run would append the same pointers again.
        m_worlds[worldId].m_navMeshRefs.push_back(&navMesh);
    }
}
