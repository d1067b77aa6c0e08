#pragma once

// Puts the records of a record index, appended in the order read, in form-id order in
// place, and keeps of each form id the record with the highest definition (the one read
// last). A radix sort: the ids under each top byte are cut into prefixes by how many
// records it holds and how widely they spread, one pass moves every record to a bucket
// of whole prefixes (at most kBucketRecords records, unless one prefix holds more), and
// each bucket, small enough to stay in the cache, is sorted through a scratch array by
// the bytes in which its ids differ and rid of its duplicates. The moves into the buckets
// fetch each bucket's next place ahead (Prefetch.h): a move waits on memory otherwise.
// Its scratch (about a megabyte, whatever the count) is all taken before the first record
// moves. One thread.

#include <es_loader/IndexedRecord.h>

#include <Kestrel/Allocator.h>

#include <cstddef>

// How many records a bucket holds at most (but for a prefix that holds more alone), and
// so how many the scratch array does.
inline constexpr size_t kBucketRecords = 16384;

// Orders the aCount records at aRecords (fewer than 2^32: definitions are numbered in 32
// bits) and returns how many are kept, at the front; the rest are left behind them in no
// order. The scratch comes from aScratch; throws std::bad_alloc, with the records as they
// were, when it cannot be had.
size_t OrderByFormId(IndexedRecord* aRecords, size_t aCount, Kestrel::Allocator* aScratch);
