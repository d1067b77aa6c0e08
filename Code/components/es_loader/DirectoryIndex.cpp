#include <es_loader/DirectoryIndex.h>

#include <string>
#include <system_error>
#include <type_traits>

namespace
{
using NativeString = std::filesystem::path::string_type;

// The last component of a path the iteration produced: it appends the entry's name
// to the directory after a preferred separator, and no name holds one. Taken from
// the native string, so that no path is built per entry only to be taken apart.
NativeString FileName(const std::filesystem::path& aEntry)
{
    const NativeString& native = aEntry.native();
    const size_t separator = native.rfind(std::filesystem::path::preferred_separator);
    return separator == NativeString::npos ? native : native.substr(separator + 1);
}

// The standard path-to-narrow conversion of a file name; a native narrow name is
// already that.
std::string Narrow(const NativeString& aName)
{
    if constexpr (std::is_same_v<NativeString, std::string>)
        return aName;
    else
        return std::filesystem::path(aName).string();
}
} // namespace

DirectoryIndex::DirectoryIndex(const std::filesystem::path& aDirectory) : m_directory(aDirectory)
{
    try
    {
        for (const auto& entry : std::filesystem::directory_iterator(aDirectory))
        {
            NativeString name = FileName(entry.path());
            const std::string narrow = Narrow(name);
            // Names can only coincide where the conversion is lossy; the first entry
            // met keeps the name, as it would in a scan.
            m_entries.try_emplace(Kestrel::String(narrow.data(), narrow.size()), std::move(name));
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
        return m_directory / found->second;
    // Every entry met before the failure is listed, so a scan for this name would
    // have reached the failure.
    if (m_failure)
        std::rethrow_exception(m_failure);
    return {};
}
