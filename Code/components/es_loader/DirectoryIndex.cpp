#include <es_loader/DirectoryIndex.h>

#include <string>
#include <system_error>

DirectoryIndex::DirectoryIndex(const std::filesystem::path& aDirectory)
{
    try
    {
        for (const auto& entry : std::filesystem::directory_iterator(aDirectory))
        {
            const std::string name = entry.path().filename().string();
            // Names can only coincide where the conversion is lossy; the first entry
            // met keeps the name, as it would in a scan.
            m_entries.try_emplace(Kestrel::String(name.data(), name.size()), entry.path());
        }
    }
    catch (const std::system_error&)
    {
        // File-system and conversion errors alike; memory errors go on at once.
        m_failure = std::current_exception();
    }
}

std::filesystem::path DirectoryIndex::Find(const Kestrel::String& aName) const
{
    if (const auto found = m_entries.find(aName); found != m_entries.end())
        return found->second;
    // Every entry met before the failure is listed, so a scan for this name would
    // have reached the failure.
    if (m_failure)
        std::rethrow_exception(m_failure);
    return {};
}
