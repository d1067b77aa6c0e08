#include <es_loader/RecordSources.h>

#include <Kestrel/Allocator.h>

#include <algorithm>
#include <numeric>

Kestrel::Vector<uint32_t> RecordSources::GetVersions(uint32_t aFormId) const
{
    // m_byFormId holds definitions; each is ordered by its form id.
    const auto first =
        std::lower_bound(m_byFormId.begin(), m_byFormId.end(), aFormId,
                         [this](uint32_t aDefinition, uint32_t aId) { return m_formIds[aDefinition] < aId; });
    const auto last = std::upper_bound(first, m_byFormId.end(), aFormId, [this](uint32_t aId, uint32_t aDefinition) {
        return aId < m_formIds[aDefinition];
    });
    return Kestrel::Vector<uint32_t>(first, last);
}

uint16_t RecordSources::AddFile(const PluginData& aEntry, const std::filesystem::path& aPath,
                                const Kestrel::FileIdentity& aIdentity)
{
    const Kestrel::ScopedAllocator scope(m_files.get_allocator().GetAllocator());
    SourceFile& file = m_files.emplace_back();
    // Assigned, the members keep the allocator they were made with.
    file.m_entry = aEntry;
    file.m_path = aPath;
    file.m_identity = aIdentity;
    return uint16_t(m_files.size() - 1);
}

void RecordSources::ReserveDefinitions(size_t aMore)
{
    const size_t wanted = m_definitions.size() + aMore;
    if (wanted <= m_definitions.capacity())
        return;
    // Grown geometrically beyond what is asked for, so that many small files do not
    // each move the whole table.
    m_definitions.reserve(std::max(wanted, m_definitions.capacity() + m_definitions.capacity() / 2));
    if (m_keepsVersions)
        m_formIds.reserve(m_definitions.capacity());
}

void RecordSources::FinishVersions()
{
    if (!m_keepsVersions)
        return;
    m_byFormId.resize(m_formIds.size());
    std::iota(m_byFormId.begin(), m_byFormId.end(), uint32_t(0));
    std::stable_sort(m_byFormId.begin(), m_byFormId.end(),
                     [this](uint32_t aLeft, uint32_t aRight) { return m_formIds[aLeft] < m_formIds[aRight]; });
}
