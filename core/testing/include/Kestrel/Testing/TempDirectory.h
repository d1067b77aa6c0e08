#pragma once

// Test support: a fresh directory under the system's temporary directory, removed with
// everything in it when the object goes, and a path for one file in a directory of its
// own. Test programs run in parallel processes, so the names are random. One thread.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace Kestrel::Testing
{
class TempDirectory
{
public:
    explicit TempDirectory(const std::string& aPrefix = "kestrel-test")
    {
        static std::atomic<unsigned> s_counter{0};
        std::random_device random;
        for (;;)
        {
            const std::string name = aPrefix + "-" + std::to_string(random()) + "-" + std::to_string(s_counter++);
            m_path = std::filesystem::temp_directory_path() / name;
            if (std::filesystem::create_directory(m_path))
                return;
        }
    }
    ~TempDirectory()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& Path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};

// The path of a file named aName in a fresh directory that goes with the object. The
// file itself is not created.
class TempFile
{
public:
    explicit TempFile(const std::string& aName, const std::string& aPrefix = "kestrel-test")
        : m_directory(aPrefix)
        , m_path(m_directory.Path() / aName)
    {
    }

    const std::filesystem::path& Path() const noexcept { return m_path; }

private:
    TempDirectory m_directory;
    std::filesystem::path m_path;
};

// Whether two names differing only in case are two entries in aDirectory (not on Windows
// or macOS, as a rule). Tests that need it skip where it is not so.
inline bool IsCaseSensitive(const std::filesystem::path& aDirectory)
{
    const std::filesystem::path lower = aDirectory / "case-probe";
    std::ofstream(lower, std::ios::binary).close();
    std::error_code error;
    const bool sensitive = !std::filesystem::exists(aDirectory / "CASE-PROBE", error);
    std::filesystem::remove(lower, error);
    return sensitive;
}

// Whether this user can make symbolic links in aDirectory (on Windows, only an
// administrator or in developer mode).
inline bool CanMakeSymbolicLinks(const std::filesystem::path& aDirectory)
{
    const std::filesystem::path link = aDirectory / "link-probe";
    std::error_code error;
    std::filesystem::create_symlink(aDirectory / "nowhere", link, error);
    if (error)
        return false;
    std::filesystem::remove(link, error);
    return true;
}
} // namespace Kestrel::Testing
