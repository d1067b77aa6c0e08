#include <es_loader/DirectoryIndex.h>

#include <es_loader/FileNames.h>

#include <Kestrel/Files.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace
{
// A name as the system gives it, as narrow UTF-8: as it is where the system's names
// are narrow, converted where they are wide (not to the ANSI code page, which
// path::string would use there). aStorage keeps a converted name.
[[maybe_unused]] std::string_view ToNarrow(std::string_view aName, std::string&) noexcept
{
    return aName;
}

[[maybe_unused]] std::string_view ToNarrow(std::wstring_view aName, std::string& aStorage)
{
    const std::u8string utf8 = std::filesystem::path(aName).u8string();
    aStorage.assign(utf8.begin(), utf8.end());
    return aStorage;
}
} // namespace

// Joining an empty name adds just the separator that joining any entry's name would:
// a name has no root, so the join only appends.
DirectoryIndex::DirectoryIndex(const std::filesystem::path& aDirectory, std::span<const std::string_view> aNames)
    : m_prefix((aDirectory / "").native())
{
    m_entries.reserve(aNames.size());
    m_variants.reserve(aNames.size());
    for (const std::string_view name : aNames)
    {
        m_entries.try_emplace(name);
        m_variants.try_emplace(FoldAsciiCase(name));
    }

    try
    {
        std::string converted;
        Kestrel::String folded;
        const std::error_code error = Kestrel::ListDirectory(aDirectory, [&](Kestrel::NativeName aName) {
            const std::string_view narrow = ToNarrow(aName, converted);
            // Names can only coincide where the conversion is lossy; the first entry
            // met keeps the name, as it would in a scan.
            if (const auto entry = m_entries.find(narrow); entry != m_entries.end() && !entry->second.m_found)
                entry.value() = {true, NativeString(aName)};

            FoldAsciiCase(narrow, folded);
            if (const auto variants = m_variants.find(folded); variants != m_variants.end())
            {
                CaseVariants& found = variants.value();
                if (found.m_names.empty())
                    found.m_native = NativeString(aName);
                found.m_names.emplace_back(narrow);
            }
        });
        // Reported in one order, whatever order the system lists them in.
        for (auto variants = m_variants.begin(); variants != m_variants.end(); ++variants)
            std::sort(variants.value().m_names.begin(), variants.value().m_names.end());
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
    if (entry == m_entries.end())
        return false;
    if (entry->second.m_found)
    {
        aFullPath.append(m_prefix);
        aFullPath.append(entry->second.m_native);
        return true;
    }

    // Every entry met before the failure was looked at, so a scan for this name
    // would have reached the failure.
    if (m_failure)
        std::rethrow_exception(m_failure);
    const CaseVariants* variants = FindVariants(aName);
    if (!variants || variants->m_names.size() != 1)
        return false;
    aFullPath.append(m_prefix);
    aFullPath.append(variants->m_native);
    return true;
}

std::span<const Kestrel::String> DirectoryIndex::GetCaseConflicts(std::string_view aName) const
{
    const auto entry = m_entries.find(aName);
    if (entry == m_entries.end() || entry->second.m_found)
        return {};
    const CaseVariants* variants = FindVariants(aName);
    if (!variants || variants->m_names.size() < 2)
        return {};
    return variants->m_names;
}

const DirectoryIndex::CaseVariants* DirectoryIndex::FindVariants(std::string_view aName) const
{
    const auto variants = m_variants.find(FoldAsciiCase(aName));
    return variants == m_variants.end() ? nullptr : &variants->second;
}
