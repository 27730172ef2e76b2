/*
 * Stores records in equal slots of one data area and hands them out oldest first. read_index and
 * write_index only count upward between clears, and slot_of maps them onto the slots. A write
 * reserves a slot and leaves the mutex held, fills the payload, then commits, which raises
 * pending, unlocks and wakes the reader. The read calls share rbuf_read_imp, which waits on
 * pending before it takes the mutex, except in callback mode, which does not wait.
 */
#include "libpal/memory/rbuf.h"

#include <cstring>
#include <new>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

// With 10 slots, index 13 lands in slot 3.
uint8_t *slot_of(rbuf *h, uint64_t index) { return h->data + (size_t)(index % h->MaxQueueSize) * h->BlockSize; }

// The header goes through memcpy because an odd slot size leaves slots unaligned.
uint32_t header_get(const rbuf *h, const uint8_t *slot)
{
    if (h->wide) {
        uint32_t n;
        memcpy(&n, slot, 4);
        return n;
    }
    uint16_t n;
    memcpy(&n, slot, 2);
    return n;
}

void header_put(const rbuf *h, uint8_t *slot, uint32_t size)
{
    if (h->wide) {
        memcpy(slot, &size, 4);
    } else {
        uint16_t n = (uint16_t)size;
        memcpy(slot, &n, 2);
    }
}

// Takes the oldest record out of the slots; its slot.
uint8_t *take_oldest(rbuf *h)
{
    // The bytes stay in place until a writer reuses the slot, so the result is good only while the
    // mutex is held. count and pending are left to the caller.
    uint8_t *slot = slot_of(h, h->read_index);
    h->read_index++;
    return slot;
}

// Waits for data as a read does: true when pending became non-zero.
bool wait_for_data(rbuf *h, int timeout_ms)
{
    // A wake-up that finds nothing stored gets one more wait, so the call may last about two
    // timeouts.
    for (int i = 0; i < 2; i++) {
        if (h->pending.load() != 0)
            return true;
        if (pcond_wait(h->reader_event, timeout_ms) != 0)
            return false;
    }
    return h->pending.load() != 0;
}

}  // namespace

rbuf *rbuf_init(uint32_t all_size, uint32_t block_size)
{
    PL_CHECK("bsv", all_size > 2, "all_size>2", nullptr);
    PL_CHECK("bsv", block_size > 2, "block_size>2 && block_size<=UINT16_MAX", nullptr);
    uint8_t bs_byte = block_size > UINT16_MAX ? 4 : 2;
    // For all_size 1024 and block_size 100, a slot takes 102 bytes, which gives 10 slots and
    // leaves 4 bytes unused.
    uint64_t slot_size = (uint64_t)block_size + bs_byte;
    uint64_t slots = all_size / slot_size;
    if (slots < 2) {
        LOG2(LOG2_ERR, "bsv", "MaxQueueSize=%d <2 error\n", (int)slots);
        return nullptr;
    }
    auto *data = static_cast<uint8_t *>(os_malloc(all_size));
    void *mem = data ? os_zalloc(sizeof(rbuf)) : nullptr;
    if (!mem) {
        os_free(data);
        return nullptr;
    }
    // The atomic member needs a real construction in the raw memory; rbuf_exit runs the matching
    // destructor before freeing it.
    rbuf *h = new (mem) rbuf{};
    h->all_size = all_size;
    h->BlockSize = (uint32_t)slot_size;
    h->MaxQueueSize = (uint32_t)slots;
    h->data = data;
    h->wide = bs_byte == 4;
    h->bs_byte = bs_byte;
    h->lock = mutex_malloc();
    h->reader_event = pcond_init();
    h->writer_event = pcond_init();
    if (!h->lock || !h->reader_event || !h->writer_event) {
        rbuf_exit(h);
        return nullptr;
    }
    return h;
}

int rbuf_exit(rbuf *h)
{
    PL_CHECK("bsv", h != nullptr, "h!=NULL", -1);
    mutex_free(h->lock);
    if (h->reader_event)
        pcond_exit(h->reader_event);
    if (h->writer_event)
        pcond_exit(h->writer_event);
    os_free(h->data);
    h->~rbuf();
    os_free(h);
    return 0;
}

int rbuf_clear(rbuf *h)
{
    PL_CHECK("bsv", h != nullptr, "h!=NULL", -1);
    h->count = 0;
    // Equal indices make the ring empty; the old bytes in data are left as they are.
    h->read_index = h->write_index = 0;
    h->bytes_written = h->records_written = h->bytes_read = h->read_calls = 0;
    h->bytes_dropped = h->records_dropped = 0;
    h->pending = 0;
    pcond_reset(h->reader_event);
    pcond_reset(h->writer_event);
    return 0;
}

void *rbuf_alloc_lock(rbuf *h, uint32_t size)
{
    PL_CHECK("bsv", h != nullptr, "h!=NULL", nullptr);
    PL_CHECK("bsv", size > 0 && size <= h->BlockSize - h->bs_byte, "size>0 && size<=ctx->BlockSize-ctx->bs_byte",
             nullptr);
    mutex_lock(h->lock);
    if (h->count >= h->MaxQueueSize) {
        // The dropped length must be read before header_put, because in a full ring the new record
        // takes this same slot. count stays, as one record leaves and one enters.
        uint32_t len = header_get(h, take_oldest(h));
        h->records_dropped++;
        h->bytes_dropped += len;
        h->pending -= (int32_t)len;
    } else {
        h->count++;
    }
    uint8_t *slot = slot_of(h, h->write_index);
    // The record counts as written from here on, but no reader can see it until the commit
    // releases the mutex.
    h->write_index++;
    header_put(h, slot, size);
    h->bytes_written += size;
    h->records_written++;
    return slot + h->bs_byte;
}

void rbuf_alloc_commit(rbuf *h, uint32_t size)
{
    // size must equal the size reserved, because a read or a drop later subtracts the length in
    // the header from pending.
    h->pending += (int32_t)size;
    mutex_unlock(h->lock);
    pcond_signal(h->reader_event);
}

void rbuf_unlock(rbuf *h) { mutex_unlock(h->lock); }

int rbuf_write(rbuf *h, const void *block, uint32_t size)
{
    // Tested before the reservation, so that a failed check does not return with the mutex held.
    PL_CHECK("bsv", block != nullptr, "block!=NULL", -1);
    void *at = rbuf_alloc_lock(h, size);
    if (!at)
        return -1;
    memcpy(at, block, size);
    rbuf_alloc_commit(h, size);
    return 0;
}

int rbuf_write_wait(rbuf *h, const void *block, uint32_t size, int timeout_ms)
{
    // Needed ahead of the loop: rbuf_is_full gives -1 for a null ring, which would count as full
    // and lead to h->writer_event.
    PL_CHECK("bsv", h != nullptr, "h!=NULL", -1);
    // The test and the write lock separately, so the room seen here is not reserved; if other
    // writers take it first, rbuf_write drops the oldest record.
    for (int waits = 0; rbuf_is_full(h); waits++) {
        if (waits == 2)
            return -1;
        int rc = pcond_wait(h->writer_event, timeout_ms);
        if (rc != 0)
            return rc;
    }
    return rbuf_write(h, block, size);
}

int rbuf_read_imp(rbuf *h, void *buf, rbuf_rec_proc proc, void *user, uint32_t len, int mode, int timeout_ms)
{
    PL_CHECK("bsv", h != nullptr, "h!=NULL", -1);
    PL_CHECK("bsv", mode == RBUF_READ_CB ? proc != nullptr : buf != nullptr, "buf!=NULL", -1);
    // The buffer must hold the largest possible record: with BlockSize 102 and 2-byte headers,
    // that is 102 bytes with headers and 100 for payloads alone.
    if (mode == RBUF_READ_RECORDS)
        PL_CHECK("bsv", len >= h->BlockSize, "len>=ctx->BlockSize", -1);
    else if (mode != RBUF_READ_CB)
        PL_CHECK("bsv", (uint64_t)len + h->bs_byte >= h->BlockSize, "len+ctx->bs_byte>=ctx->BlockSize", -1);
    if (mode != RBUF_READ_CB && !wait_for_data(h, timeout_ms))
        return 0;

    auto *out = static_cast<uint8_t *>(buf);
    uint32_t used = 0;
    mutex_lock(h->lock);
    // A read that gave up waiting returned earlier and is not counted.
    h->read_calls++;
    for (;;) {
        // Room is tested against the largest record before one is taken out, so none is lost for
        // lack of space. With payloads of up to 100 bytes and len 250, records of 60 stop after
        // three, at 180 bytes, as only 70 are left.
        uint32_t room = len - used;
        if (mode == RBUF_READ_RECORDS ? room < h->BlockSize
                                      : mode != RBUF_READ_CB && (uint64_t)room + h->bs_byte < h->BlockSize)
            break;
        if (h->read_index >= h->write_index)
            break;
        const uint8_t *slot = take_oldest(h);
        uint32_t n = header_get(h, slot);
        h->bytes_read += n;
        if (mode == RBUF_READ_RECORDS) {
            // Header and payload are packed without the slot's unused rest, the layout
            // rbuf_rec_next walks.
            memcpy(out + used, slot, h->bs_byte + (size_t)n);
            used += h->bs_byte + n;
        } else if (mode == RBUF_READ_CB) {
            proc(slot + h->bs_byte, n, user);
        } else {
            memcpy(out + used, slot + h->bs_byte, n);
            used += n;
        }
        h->count--;
        h->pending -= (int32_t)n;
        if (mode == RBUF_READ_ONE)
            break;
    }
    mutex_unlock(h->lock);
    pcond_signal(h->writer_event);
    return (int)used;
}

int rbuf_read_records(rbuf *h, void *buf, uint32_t len)
{
    return rbuf_read_imp(h, buf, nullptr, nullptr, len, RBUF_READ_RECORDS, 0);
}

int rbuf_read(rbuf *h, void *buf, uint32_t len) { return rbuf_read_imp(h, buf, nullptr, nullptr, len, RBUF_READ_ONE, 0); }

int rbuf_read_wait(rbuf *h, void *buf, uint32_t len, int timeout_ms)
{
    return rbuf_read_imp(h, buf, nullptr, nullptr, len, RBUF_READ_ONE, timeout_ms);
}

int rbuf_read_cb(rbuf *h, rbuf_rec_proc proc, void *user)
{
    int rc = rbuf_read_imp(h, nullptr, proc, user, 0, RBUF_READ_CB, 0);
    return rc < 0 ? rc : 0;
}

int rbuf_read_all(rbuf *h, void *buf, uint32_t len) { return rbuf_read_imp(h, buf, nullptr, nullptr, len, RBUF_READ_ALL, 0); }

int rbuf_read_all_wait(rbuf *h, void *buf, uint32_t len, int timeout_ms)
{
    return rbuf_read_imp(h, buf, nullptr, nullptr, len, RBUF_READ_ALL, timeout_ms);
}

// A record reserved but not yet committed is missing from this figure.
int32_t rbuf_get_data_len(const rbuf *h) { return h ? h->pending.load() : 0; }

int rbuf_is_full(rbuf *h)
{
    PL_CHECK("bsv", h != nullptr, "h!=NULL", -1);
    mutex_guard g(h->lock);
    // With 10 slots this reports full from 9 records on.
    return h->count + 1 >= h->MaxQueueSize ? 1 : 0;
}

int rbuf_is_empty(rbuf *h)
{
    PL_CHECK("bsv", h != nullptr, "h!=NULL", -1);
    mutex_guard g(h->lock);
    return h->read_index >= h->write_index ? 1 : 0;
}

int rbuf_has_drops(const rbuf *h) { return h && h->records_dropped ? 1 : 0; }

uint64_t rbuf_get_drop_count(const rbuf *h) { return h ? h->records_dropped : 0; }

int rbuf_get_stat(rbuf *h, rbuf_stat *st)
{
    PL_CHECK("bsv", h && st, "h!=NULL", -1);
    // Under the mutex the six figures belong to the same moment.
    mutex_guard g(h->lock);
    *st = rbuf_stat{h->bytes_written, h->bytes_read,   h->bytes_dropped,
                    h->records_written, h->read_calls, h->records_dropped};
    return 0;
}

const void *rbuf_rec_next(rbuf_cursor *c, uint32_t *len)
{
    // The offset is compared first, so the subtraction can't wrap.
    if (!c || c->offset >= c->length || c->length - c->offset < 2)
        return nullptr;
    uint16_t n;
    memcpy(&n, c->data + c->offset, 2);
    // The cursor does not move past a cut record, so later calls return none as well.
    if (c->length - c->offset - 2 < n)
        return nullptr;
    // The payload is not copied; it points into the cursor's buffer and lasts as long as that
    // does.
    const uint8_t *payload = c->data + c->offset + 2;
    c->offset += 2u + n;
    if (len)
        *len = n;
    return payload;
}
