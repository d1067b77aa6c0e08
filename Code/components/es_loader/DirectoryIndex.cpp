#include <es_loader/DirectoryIndex.h>

#include <Kestrel/Files.h>

#include <string>
#include <system_error>
#include <type_traits>

namespace
{
constexpr bool kNativeIsNarrow = std::is_same_v<DirectoryIndex::NativeString, std::string>;
} // namespace

// Joining an empty name adds just the separator that joining any entry's name would:
// a name has no root, so the join only appends.
DirectoryIndex::DirectoryIndex(const std::filesystem::path& aDirectory) : m_prefix((aDirectory / "").native())
{
    try
    {
        const std::error_code error = Kestrel::ListDirectory(aDirectory, [&](Kestrel::NativeName aName) {
            if constexpr (kNativeIsNarrow)
                m_entries.try_emplace(Kestrel::String(aName.data(), aName.size()));
            else
            {
                // The standard path-to-narrow conversion. Names can only coincide
                // where it is lossy; the first entry met keeps the name, as it would
                // in a scan.
                const std::string narrow = std::filesystem::path(aName).string();
                m_entries.try_emplace(Kestrel::String(narrow.data(), narrow.size()), aName);
            }
        });
        if (error)
            m_failure =
                std::make_exception_ptr(std::filesystem::filesystem_error("Cannot read directory", aDirectory, error));
    }
    catch (const std::system_error&)
    {
        // A name the conversion cannot take; memory errors go on at once.
        m_failure = std::current_exception();
    }
}

std::filesystem::path DirectoryIndex::Find(const Kestrel::String& aName) const
{
    NativeString fullPath;
    if (!Find(aName, fullPath))
        return {};
    return std::filesystem::path(std::move(fullPath));
}

bool DirectoryIndex::Find(const Kestrel::String& aName, NativeString& aFullPath) const
{
    aFullPath.clear();
    const auto found = m_entries.find(aName);
    if (found == m_entries.end())
    {
        // Every entry met before the failure is listed, so a scan for this name would
        // have reached the failure.
        if (m_failure)
            std::rethrow_exception(m_failure);
        return false;
    }
    aFullPath.append(m_prefix);
    if constexpr (kNativeIsNarrow)
        aFullPath.append(aName.data(), aName.size());
    else
        aFullPath.append(found->second);
    return true;
}
