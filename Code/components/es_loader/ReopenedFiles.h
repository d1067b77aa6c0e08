#pragma once

// The files of a load, opened again after it to read their records: each on demand, at
// most kOpenFiles at once (the least recently read closed first), shared with every other
// program (Kestrel/RandomAccessFile.h). A file is read only while it is the one the load
// read: when it is opened, the file under its path must have the load's identity, and
// after every read the open file must still have it, unwritten and under its name; so the
// bytes handed on are never those of another version. Once a file fails that, it stays
// failed for this object, with one error line naming it. One thread at a time.

#include <es_loader/RecordSources.h>

#include <Kestrel/Containers.h>
#include <Kestrel/RandomAccessFile.h>

#include <spdlog/logger.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class ReopenedFiles
{
public:
    static constexpr size_t kOpenFiles = 64;

    enum class Result : uint8_t
    {
        kRead,
        // The file is not the one the load read any more.
        kChanged,
        // It cannot be opened, or the system refused the read.
        kUnreadable,
    };

    // aSources must outlive this and stay unchanged; error lines go to aLogger, or to
    // spdlog's default logger when it is null.
    ReopenedFiles(const RecordSources& aSources, std::shared_ptr<spdlog::logger> aLogger);

    // Reads up to aSize bytes at aOffset of source file aFile; aRead is how many, fewer
    // only at the end of the file.
    Result ReadAt(uint16_t aFile, uint64_t aOffset, uint8_t* aData, size_t aSize, size_t& aRead);
    // The size of source file aFile as the load read it.
    uint64_t GetSize(uint16_t aFile) const noexcept { return m_sources.GetFiles()[aFile].m_identity.m_size; }
    void CloseAll() noexcept;

private:
    struct Slot
    {
        Kestrel::RandomAccessFile m_file;
        uint64_t m_lastRead = 0;
        bool m_failed = false;
    };

    // The open file, opening it (and closing the least recently read one) when it is not;
    // null, with aResult set, when it cannot be read.
    Kestrel::RandomAccessFile* Open(uint16_t aFile, Result& aResult);
    Result Fail(uint16_t aFile, Result aResult);
    spdlog::logger& Logger() const noexcept;

    const RecordSources& m_sources;
    std::shared_ptr<spdlog::logger> m_logger;
    Kestrel::Vector<Slot> m_slots;
    size_t m_open = 0;
    uint64_t m_reads = 0;
};
