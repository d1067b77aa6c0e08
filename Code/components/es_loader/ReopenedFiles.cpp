/*
 * Serves reads of a load's source files by file index, with one slot per file holding its handle,
 * the number of its latest good read and whether it was given up. ReadAt gets the handle from
 * Open, which checks the identity only when the slot is closed, then checks it again after
 * reading. New failures go through Fail, which logs them. Open, Fail and CloseAll keep m_open
 * equal to the number of open slots, which the eviction in Open relies on.
 */
#include <es_loader/ReopenedFiles.h>

#include <Kestrel/Files.h>

#include <spdlog/spdlog.h>

#include <utility>

ReopenedFiles::ReopenedFiles(const RecordSources& aSources, std::shared_ptr<spdlog::logger> aLogger)
    : m_sources(aSources)
    , m_logger(std::move(aLogger))
{
    m_slots.resize(aSources.GetFiles().size());
}

ReopenedFiles::Result ReopenedFiles::ReadAt(uint16_t aFile, uint64_t aOffset, uint8_t* aData, size_t aSize,
                                            size_t& aRead)
{
    aRead = 0;
    Result result = Result::kRead;
    Kestrel::RandomAccessFile* file = Open(aFile, result);
    if (!file)
        return result;
    if (!file->ReadAt(aOffset, aData, aSize, aRead))
        return Fail(aFile, Result::kUnreadable);
    // Asked after the read: a change that began before it shows here, so what was read
    // is the load's version.
    if (!file->Is(m_sources.GetFiles()[aFile].m_identity))
        return Fail(aFile, Result::kChanged);
    // A running count serves as the clock: a higher number means read more recently. A failed read
    // leaves the old number, so that file is closed sooner.
    m_slots[aFile].m_lastRead = ++m_reads;
    return Result::kRead;
}

void ReopenedFiles::CloseAll() noexcept
{
    for (Slot& slot : m_slots)
        slot.m_file.Close();
    m_open = 0;
}

Kestrel::RandomAccessFile* ReopenedFiles::Open(uint16_t aFile, Result& aResult)
{
    Slot& slot = m_slots[aFile];
    if (slot.m_failed)
    {
        // Returned without going through Fail, so a file given up logs nothing more.
        aResult = Result::kChanged;
        return nullptr;
    }
    if (slot.m_file.IsOpen())
        return &slot.m_file;

    if (m_open == kOpenFiles)
    {
        Slot* oldest = nullptr;
        for (Slot& other : m_slots)
        {
            if (other.m_file.IsOpen() && (!oldest || other.m_lastRead < oldest->m_lastRead))
                oldest = &other;
        }
        // Never null here: m_open says kOpenFiles slots are open, and the loop finds one of them.
        oldest->m_file.Close();
        --m_open;
    }

    // The file under the name must be the load's before it is opened: a replacement of
    // the same size and time is another file.
    const SourceFile& source = m_sources.GetFiles()[aFile];
    Kestrel::FileIdentity now;
    if (!Kestrel::IdentifyFile(source.m_path.c_str(), now))
    {
        aResult = Fail(aFile, Result::kChanged);
        return nullptr;
    }
    if (now != source.m_identity)
    {
        aResult = Fail(aFile, Result::kChanged);
        return nullptr;
    }
    // A file swapped in between the identity check and this call is caught by the check after the
    // read in ReadAt.
    if (!slot.m_file.Open(source.m_path.c_str()))
    {
        aResult = Fail(aFile, Result::kUnreadable);
        return nullptr;
    }
    ++m_open;
    return &slot.m_file;
}

spdlog::logger& ReopenedFiles::Logger() const noexcept
{
    return m_logger ? *m_logger : *spdlog::default_logger_raw();
}

ReopenedFiles::Result ReopenedFiles::Fail(uint16_t aFile, Result aResult)
{
    Slot& slot = m_slots[aFile];
    const Kestrel::String& name = m_sources.GetFiles()[aFile].m_entry.m_filename;
    if (aResult == Result::kChanged)
    {
        // For good: what it holds now is not what the index describes.
        if (!slot.m_failed)
            Logger().error("Plugin {} has changed since it was loaded (written, replaced or removed); its records are "
                           "not read again.",
                           name);
        slot.m_failed = true;
        if (slot.m_file.IsOpen())
        {
            slot.m_file.Close();
            --m_open;
        }
        return aResult;
    }
    // The slot is not marked failed, so a later read tries again and may log this line again.
    Logger().error("Plugin {} cannot be read again to read its records.", name);
    return aResult;
}
