// A fixed-size ring of length-prefixed records between any number of writers
// and one reader, inside one process. Every record takes one whole slot of
// block_size payload bytes plus its length header (2 bytes, or 4 when
// block_size passes 65535, in host order). A writer never waits on a full
// ring: the oldest record is dropped to make room and counted. The reader
// takes records out in one of four modes, waiting a bounded time when the
// ring is empty.
//
// The ring owns its data area. Its mutex guards the indices, the count, the
// slots and the statistics; pending (the payload bytes stored) changes
// atomically under it and is read without it. A write signals the reader
// event, a read call the writer event. rbuf_clear and rbuf_exit take no lock:
// no other thread may use the ring meanwhile. A mode-2 callback runs with the
// mutex held and must not call into the same ring.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "libpal/env/cond.h"
#include "libpal/env/mutex.h"

// Read modes of rbuf_read_imp.
constexpr int RBUF_READ_RECORDS = 0;  // whole records with their headers
constexpr int RBUF_READ_ONE = 1;      // one payload
constexpr int RBUF_READ_CB = 2;       // every record to a callback
constexpr int RBUF_READ_ALL = 3;      // payloads concatenated

struct rbuf {
    uint32_t all_size;
    uint32_t BlockSize;  // largest payload + header
    uint32_t count;      // records stored
    uint32_t MaxQueueSize;  // slots
    uint8_t *data;
    uint64_t read_index;   // records taken out so far (read or dropped)
    uint64_t write_index;  // records ever written
    uint64_t bytes_written;
    uint64_t records_written;
    uint64_t bytes_read;
    uint64_t read_calls;
    uint64_t bytes_dropped;
    uint64_t records_dropped;
    std::atomic<int32_t> pending;
    mutex *lock;
    pcond *reader_event;
    pcond *writer_event;
    uint8_t wide;     // 4-byte headers
    uint8_t bs_byte;  // header width
};

struct rbuf_stat {
    uint64_t bytes_written;
    uint64_t bytes_read;
    uint64_t bytes_dropped;
    uint64_t records_written;
    uint64_t read_calls;
    uint64_t records_dropped;
};

// Walks a buffer filled in mode 0 from a 2-byte ring.
struct rbuf_cursor {
    const uint8_t *data;
    uint32_t length;
    uint32_t offset;
};

using rbuf_rec_proc = void (*)(const void *payload, uint32_t len, void *user);

// None for all_size <= 2, block_size < 3 or fewer than two slots.
rbuf *rbuf_init(uint32_t all_size, uint32_t block_size);
int rbuf_exit(rbuf *h);
int rbuf_clear(rbuf *h);
// 0, or -1 for a size of 0 or above block_size.
int rbuf_write(rbuf *h, const void *block, uint32_t size);
// Waits for room (at most two waits of timeout_ms), then writes: 0, -1 still
// full, or the failed wait's result (-2 on time-out).
int rbuf_write_wait(rbuf *h, const void *block, uint32_t size, int timeout_ms);
// Reserves the next slot and returns its payload address with the mutex held;
// the caller fills size bytes and ends with rbuf_alloc_commit. None on a bad
// size (the mutex is not taken).
void *rbuf_alloc_lock(rbuf *h, uint32_t size);
// Completes a reserved write: pending, unlock, signal the reader.
void rbuf_alloc_commit(rbuf *h, uint32_t size);
void rbuf_unlock(rbuf *h);

// Bytes copied (0 for mode 2, and when nothing came within the waits), or -1.
int rbuf_read_imp(rbuf *h, void *buf, rbuf_rec_proc proc, void *user, uint32_t len, int mode, int timeout_ms);
int rbuf_read_records(rbuf *h, void *buf, uint32_t len);
int rbuf_read(rbuf *h, void *buf, uint32_t len);
int rbuf_read_wait(rbuf *h, void *buf, uint32_t len, int timeout_ms);
int rbuf_read_cb(rbuf *h, rbuf_rec_proc proc, void *user);
int rbuf_read_all(rbuf *h, void *buf, uint32_t len);
int rbuf_read_all_wait(rbuf *h, void *buf, uint32_t len, int timeout_ms);

int32_t rbuf_get_data_len(const rbuf *h);
// 1 when one slot or none is free.
int rbuf_is_full(rbuf *h);
int rbuf_is_empty(rbuf *h);
int rbuf_has_drops(const rbuf *h);
uint64_t rbuf_get_drop_count(const rbuf *h);
int rbuf_get_stat(rbuf *h, rbuf_stat *st);
// The next payload and its length; none at the end or at a record that does
// not fit the buffer.
const void *rbuf_rec_next(rbuf_cursor *c, uint32_t *len);
