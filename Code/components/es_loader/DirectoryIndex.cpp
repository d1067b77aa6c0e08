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
DirectoryIndex::DirectoryIndex(const std::filesystem::path& aDirectory, std::span<const std::string_view> aNames)
    : m_prefix((aDirectory / "").native())
{
    m_entries.reserve(aNames.size());
    for (const std::string_view name : aNames)
        m_entries.try_emplace(name);

    try
    {
        // Generic, so that only the branch for this system's names is compiled.
        const std::error_code error = Kestrel::ListDirectory(aDirectory, [&](auto aName) {
            if constexpr (kNativeIsNarrow)
            {
                if (const auto entry = m_entries.find(aName); entry != m_entries.end())
                    entry.value().m_found = true;
            }
            else
            {
                // Names are UTF-8, whatever the system's code page. Names can only
                // coincide where the conversion is lossy; the first entry met keeps
                // the name, as it would in a scan.
                const std::string narrow = Kestrel::ToUtf8(std::filesystem::path(aName));
                const auto entry = m_entries.find(narrow);
                if (entry != m_entries.end() && !entry->second.m_found)
                    entry.value() = {true, NativeString(aName)};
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

bool DirectoryIndex::Find(std::string_view aName, NativeString& aFullPath) const
{
    aFullPath.clear();
    const auto entry = m_entries.find(aName);
    if (entry == m_entries.end() || !entry->second.m_found)
    {
        // Every entry met before the failure was looked at, so a scan for this name
        // would have reached the failure.
        if (m_failure)
            std::rethrow_exception(m_failure);
        return false;
    }
    aFullPath.append(m_prefix);
    // Generic, so that only the branch for this system's names is compiled.
    [&](auto& aPath) {
        if constexpr (kNativeIsNarrow)
            aPath.append(aName);
        else
            aPath.append(entry->second.m_native);
    }(aFullPath);
    return true;
}
