/*
 * Puts a buffer between a caller and positioned read and write callbacks. The write side gathers
 * adjoining small writes and passes them on as one block when the run breaks, the buffer would
 * overflow, or a flush or close asks for it. The read side fetches ahead and serves following
 * sequential reads from memory. Neither side takes a lock, so a context needs one caller at a
 * time.
 */
#include "libpal/tframe/cache_pwrite.h"

#include <algorithm>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

cache_pwrite_ctx *cache_pwrite_open(const cache_pwrite_conf *conf)
{
    auto *c = static_cast<cache_pwrite_ctx *>(os_zalloc(sizeof(cache_pwrite_ctx)));
    if (!c) return nullptr;
    // With a buf_size of 0 every write takes the direct path, and the one byte only keeps the
    // allocation from being empty.
    c->buf = static_cast<unsigned char *>(os_malloc(conf->buf_size ? conf->buf_size : 1));
    if (!c->buf) {
        os_free(c);
        return nullptr;
    }
    c->buf_size = conf->buf_size;
    c->user = conf->user;
    c->write = conf->write;
    return c;
}

ssize_t cache_pwrite_fflush(cache_pwrite_ctx *c)
{
    PL_CHECK("pal", c != nullptr, "ctx != NULL", -1);
    if (c->count == 0) return 0;
    ssize_t rc = c->write(c->user, c->buf, c->count, c->offset);
    if (rc < 0) return -1;
    // A short write counts as failure but loses nothing. With 100 bytes at offset 0 and 60
    // written, the other 40 move to the front with offset 60, and the next flush goes on from
    // there.
    if (static_cast<size_t>(rc) < c->count) {
        // keep the tail gathered at its own offset
        memmove(c->buf, c->buf + rc, c->count - rc);
        c->count -= static_cast<uint32_t>(rc);
        c->offset += rc;
        return -1;
    }
    c->count = 0;
    return rc;
}

ssize_t cache_pwrite(cache_pwrite_ctx *c, const void *data, size_t len, int64_t off)
{
    PL_CHECK("pal", c != nullptr, "ctx != NULL", -1);
    if (len >= c->buf_size) {
        // Older bytes must go out first, or a later flush could overwrite this newer data where
        // the two overlap.
        if (cache_pwrite_fflush(c) < 0) return -1;
        ssize_t rc = c->write(c->user, data, len, off);
        return rc < 0 ? -1 : rc;
    }
    // With a buffer of 8, 5 bytes at 0 and 2 at 5 gather to 7; 2 more at 7 would make 9, so the 7
    // are flushed first. If that fails, the new data is not taken.
    if (c->count && (off != c->offset + c->count || c->count + len > c->buf_size)) {
        if (cache_pwrite_fflush(c) < 0) return -1;
    }
    if (c->count == 0) c->offset = off;
    memcpy(c->buf + c->count, data, len);
    c->count += static_cast<uint32_t>(len);
    return static_cast<ssize_t>(len);
}

int cache_pwrite_close(cache_pwrite_ctx *c)
{
    PL_CHECK("pal", c != nullptr, "ctx != NULL", -1);
    // The result of this last flush is not returned; a caller that needs it calls
    // cache_pwrite_fflush beforehand.
    cache_pwrite_fflush(c);
    os_free(c->buf);
    os_free(c);
    return 0;
}

cache_pread_ctx *cache_pread_open(const cache_pread_conf *conf)
{
    auto *c = static_cast<cache_pread_ctx *>(os_zalloc(sizeof(cache_pread_ctx)));
    if (!c) return nullptr;
    c->buf_size = conf->buf_size ? conf->buf_size : CACHE_PREAD_DEF_SIZE;
    c->buf = static_cast<unsigned char *>(os_malloc(c->buf_size));
    if (!c->buf) {
        os_free(c);
        return nullptr;
    }
    c->end = conf->end;
    c->user = conf->user;
    c->read = conf->read;
    return c;
}

ssize_t cache_pread(cache_pread_ctx *c, void *buf, size_t len, int64_t off)
{
    PL_CHECK("pal", c != nullptr, "ctx != NULL", -1);
    if (len >= c->buf_size) {
        cache_pread_reset(c);
        ssize_t rc = c->read(c->user, buf, len, off);
        return rc < 0 ? -1 : rc;
    }
    auto *out = static_cast<unsigned char *>(buf);
    size_t done = 0;
    // Only a read that continues exactly where the last one stopped uses the buffer. With a buffer
    // of 8, reading 3 at 0 fetches 8; reading 6 at 3 then copies the remaining 5, fetches from 8
    // and takes 1.
    if (c->valid && off == c->offset + c->pos) {
        size_t k = std::min<size_t>(len, c->valid - c->pos);
        memcpy(out, c->buf + c->pos, k);
        c->pos += static_cast<uint32_t>(k);
        if (c->pos == c->valid) cache_pread_reset(c);
        if (k == len) return static_cast<ssize_t>(len);
        done = k;
        off += static_cast<int64_t>(k);
    } else {
        cache_pread_reset(c);
    }
    size_t ahead = c->buf_size;
    // An end of 0 means no limit. With end 10 and off 8 only 2 bytes are asked for, and at or past
    // the end none.
    if (c->end) {
        uint64_t at = static_cast<uint64_t>(off);
        ahead = at >= c->end ? 0 : static_cast<size_t>(std::min<uint64_t>(ahead, c->end - at));
    }
    ssize_t got = 0;
    if (ahead > 0) {
        // The buffer is already marked empty here, so a failed read leaves no stale bytes to be
        // served later.
        got = c->read(c->user, c->buf, ahead, off);
        if (got < 0) return -1;
    }
    size_t rest = len - done;
    size_t k = std::min<size_t>(rest, static_cast<size_t>(got));
    memcpy(out + done, c->buf, k);
    // a read that ended short or exactly at the request leaves nothing to keep
    if (static_cast<size_t>(got) > k) {
        c->valid = static_cast<uint32_t>(got);
        c->pos = static_cast<uint32_t>(k);
        c->offset = off;
    }
    return static_cast<ssize_t>(done + k);
}

int cache_pread_reset(cache_pread_ctx *c)
{
    PL_CHECK("pal", c != nullptr, "ctx != NULL", -1);
    // With valid at 0 the next read goes to the callback.
    c->pos = 0;
    c->valid = 0;
    return 0;
}

int cache_pread_close(cache_pread_ctx *c)
{
    PL_CHECK("pal", c != nullptr, "ctx != NULL", -1);
    os_free(c->buf);
    os_free(c);
    return 0;
}
