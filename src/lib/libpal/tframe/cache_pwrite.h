// Positional caches in front of a positional write or read callback: the
// write cache gathers consecutive small writes into one larger write, the
// read cache reads a block ahead and serves consecutive small reads from it.
// Neither knows what lies behind its callback (the mounted file system puts
// them in front of its file handles).
//
// A cache is its caller's from *_open to *_close and owns its buffer. No
// lock: one thread uses a cache at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Bytes written or read, or a negative value.
using cache_pwrite_fn = ssize_t (*)(void *user, const void *data, size_t len, int64_t off);
using cache_pread_fn = ssize_t (*)(void *user, void *buf, size_t len, int64_t off);

constexpr uint32_t CACHE_PREAD_DEF_SIZE = 2097152;

struct cache_pwrite_conf {
    uint32_t buf_size;
    void *user;
    cache_pwrite_fn write;
};

struct cache_pwrite_ctx {
    unsigned char *buf;
    uint32_t buf_size;
    uint32_t count;  // gathered bytes
    int64_t offset;  // file offset of the first gathered byte
    void *user;
    cache_pwrite_fn write;
};

struct cache_pread_conf {
    uint32_t buf_size;  // 0: CACHE_PREAD_DEF_SIZE
    uint64_t end;       // 0: no limit (typically the file size)
    void *user;
    cache_pread_fn read;
};

struct cache_pread_ctx {
    uint32_t buf_size;
    unsigned char *buf;
    uint32_t pos;    // next unread byte in the buffer
    uint32_t valid;  // valid bytes in the buffer, 0 = empty
    uint64_t end;
    int64_t offset;  // file offset of the buffer's first byte
    void *user;
    cache_pread_fn read;
};

// None when the buffer cannot be allocated.
cache_pwrite_ctx *cache_pwrite_open(const cache_pwrite_conf *conf);
// len, or -1 when gathered bytes had to be written out and could not.
ssize_t cache_pwrite(cache_pwrite_ctx *c, const void *data, size_t len, int64_t off);
// 0 when nothing is gathered, else the bytes written. -1 when the callback
// fails or writes short: the unwritten bytes stay gathered (from the first
// unwritten one) and are tried again by the next flush.
ssize_t cache_pwrite_fflush(cache_pwrite_ctx *c);
// Flushes (its result is not reported) and frees; 0.
int cache_pwrite_close(cache_pwrite_ctx *c);

cache_pread_ctx *cache_pread_open(const cache_pread_conf *conf);
// Bytes delivered (0 at or past the end limit), or -1 when the callback fails.
ssize_t cache_pread(cache_pread_ctx *c, void *buf, size_t len, int64_t off);
// Forgets the buffered bytes; 0.
int cache_pread_reset(cache_pread_ctx *c);
int cache_pread_close(cache_pread_ctx *c);
