#pragma once

// Inflating ahead of the file walk, on a thread of its own, so that the second core
// shares the inflating with the map stores. The rules:
// - The thread walks the file's bytes as the walk does (record headers in order,
//   groups entered) and inflates every compressed record of a decoded type with
//   libdeflate into a block of its declared size, holding at most kAheadBytes of
//   such blocks before the walk takes them.
// - It keeps only what InflatePayload would give without a word: a payload that
//   passes its size checks and that libdeflate inflates to exactly the declared size
//   (InflateQuietly). Anything else is left to the walk, which inflates it itself as
//   on one thread, log lines included. The thread never logs and never throws.
// - The walk (TESFile) asks for each compressed record of a decoded type, in file
//   order, through Take, and hands what it gets to the record (SourceRecord); a record
//   is matched by its payload's address, so the thread's reading of a malformed file
//   cannot change a result, only what is saved.
// - Where the walk catches up with the thread, it inflates the next kWalkStretch bytes
//   of the file itself, and the thread goes on behind them: inflating is shared
//   between the two when it is the larger part of the work. A record the thread is
//   inflating is waited for, never inflated twice.
// - The thread reads no further than kLeadBytes into the file ahead of where the walk
//   last said it was (WalkReached), so that the file is resident only around the walk
//   (WalkedPages.h): a stretch of records it does not inflate would otherwise let it
//   run far ahead.
// - The file's bytes stay in place and unchanged from Start until the destructor
//   returns. Blocks come from a region the thread carves (Kestrel/RegionAllocator.h),
//   in huge pages where the system gives them, and go back to it as the walk frees
//   them, from the walk's thread; the region outlives every block the walk was handed.
//   The loader runs this only where it runs the store thread (the default allocator
//   current). Start, Take and the destructor belong to one thread.

#include <es_loader/Record.h>

#include <Kestrel/Buffer.h>
#include <Kestrel/RegionAllocator.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

class InflateAhead
{
public:
    // Smaller files are inflated on the walk's thread: a thread costs more than it saves.
    static constexpr size_t kMinFileSize = size_t(4) << 20;
    static constexpr size_t kAheadBytes = size_t(4) << 20;
    static constexpr size_t kWalkStretch = size_t(256) << 10;
    static constexpr size_t kLeadBytes = size_t(2) << 20;
    // The blocks' region: the payloads held ahead, in blocks rounded up to their size
    // class, and the ones the walk has not freed yet; more goes to the default allocator.
    static constexpr size_t kBlocksReserve = size_t(64) << 20;

    // aData is the whole file, aSize bytes.
    InflateAhead(const uint8_t* aData, size_t aSize) noexcept;
    // Stops the thread and drops what was not taken.
    ~InflateAhead();
    InflateAhead(const InflateAhead&) = delete;
    InflateAhead& operator=(const InflateAhead&) = delete;

    // Starts the thread; false, with none, when it cannot be had.
    bool Start() noexcept;
    // The inflated payload of the record whose payload lies at aPayload in this file,
    // when the thread made it; empty when it did not (the caller then inflates it).
    // Waits only while the thread is inflating that record; where the thread has not
    // got that far, the caller takes the stretch from there. Records are asked for in
    // file order.
    Kestrel::Buffer Take(const uint8_t* aPayload);
    // How far into the file the thread has read: it reads nothing before this offset
    // again. The file's size once it is done.
    const std::atomic<size_t>& GetPosition() const noexcept { return m_position; }
    // The walk has read the file up to aOffset: the thread may read up to kLeadBytes
    // beyond it.
    void WalkReached(size_t aOffset);

private:
    struct Inflated
    {
        const uint8_t* m_payload;
        Kestrel::Buffer m_bytes;
    };

    void Work() noexcept;
    // Waits until the walk is less than kLeadBytes behind aOffset; false once the thread
    // is to stop.
    bool WaitForWalk(size_t aOffset);
    // Ends the inflating of the record at aPayload and queues its block, waiting for
    // room; nothing is queued for an empty block. False once the thread is to stop.
    bool Publish(const uint8_t* aPayload, Kestrel::Buffer&& aBytes);

    const uint8_t* m_data;
    size_t m_size;
    // Made by the thread; released when the walk is done, after every queued block.
    Kestrel::RegionPtr m_blocks;
    std::thread m_thread;
    std::atomic<size_t> m_position{0};

    // Shared, guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Inflated> m_queue;
    size_t m_queuedBytes = 0;
    // The record the thread took up last, and whether it is inflating it now.
    const uint8_t* m_at = nullptr;
    bool m_inflating = false;
    // The walk inflates every record whose payload lies before this offset itself.
    size_t m_walkTakes = 0;
    // Where the walk last said it was (written under m_mutex, read without it too), and
    // whether the thread waits for it to go on.
    std::atomic<size_t> m_walkAt{0};
    bool m_waitingForWalk = false;
    bool m_stopping = false;
    bool m_done = false;
};
