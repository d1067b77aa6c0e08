/*
 * Gives positioned reads and identity checks on one read-only file, through a platform object that
 * the first Open creates and later ones reuse; the queries and reads return false while no file is
 * open.
 */
#include <Kestrel/RandomAccessFile.h>

#include "Platform.h"

#include <new>
#include <utility>

namespace Kestrel
{
RandomAccessFile::RandomAccessFile() noexcept = default;
RandomAccessFile::~RandomAccessFile() = default;
RandomAccessFile::RandomAccessFile(RandomAccessFile&&) noexcept = default;
RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&&) noexcept = default;

bool RandomAccessFile::Open(const std::filesystem::path::value_type* aPath) noexcept
{
    // A failed allocation leaves this null, so Open returns false instead of throwing out of a
    // noexcept function.
    if (!m_file)
        m_file.reset(new (std::nothrow) Platform::ReadOnlyFile);
    if (!m_file)
        return false;
    // The earlier file is given up before the new path is tried, so a failed Open does not keep
    // it.
    m_file->Close();
    return m_file->Open(aPath, Platform::Sharing::kEveryone);
}

void RandomAccessFile::Close() noexcept
{
    if (m_file)
        m_file->Close();
}

bool RandomAccessFile::IsOpen() const noexcept
{
    return m_file && m_file->IsOpen();
}

bool RandomAccessFile::Is(const FileIdentity& aExpected) const noexcept
{
    FileIdentity identity;
    bool unlinked = false;
    // The identity is compared only once Identify has filled it; an unlinked file never matches.
    return IsOpen() && m_file->Identify(identity, unlinked) && !unlinked && identity == aExpected;
}

bool RandomAccessFile::Identify(FileIdentity& aIdentity) const noexcept
{
    // Required by the call but dropped, so unlike Is, this also succeeds for an unlinked file.
    bool unlinked = false;
    return IsOpen() && m_file->Identify(aIdentity, unlinked);
}

bool RandomAccessFile::ReadAt(uint64_t aOffset, uint8_t* aData, size_t aSize, size_t& aRead) const noexcept
{
    // Set first, so the caller reads 0 when no file is open.
    aRead = 0;
    return IsOpen() && m_file->ReadAt(aOffset, aData, aSize, aRead);
}
} // namespace Kestrel
