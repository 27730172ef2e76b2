// Bytes into buffers: several texts or pieces copied one after the other into
// a caller's buffer (strict forms fail on overflow, the forms ending in 2 cut
// and end with a NUL), and byte_buf, a growable byte block kept NUL-terminated
// by byte_buf_add.
//
// A byte_buf owns its data (freed with byte_buf_exit, or taken by the caller
// and then forgotten with byte_buf_reset). Nothing here takes a lock.
#pragma once

#include <cstddef>

// The overflow report of the strict forms: a soft check failure; -1.
int mem_add_str(void);

// Copies each text with its NUL (key\0value\0), up to the terminating none;
// the bytes written, or -1 when a text does not fit.
int mem_cat_strs(char *buf, size_t size, ...) __attribute__((sentinel));
// As mem_cat_strs, but the text that does not fit is cut, its last byte in
// the buffer becomes a NUL, and copying ends; the bytes written.
int mem_cat_strs2(char *buf, size_t size, ...) __attribute__((sentinel));

struct mem_iov {
    const void *data;
    size_t len;
};

// Copies the pieces one after the other; the bytes written, or -1 when a
// piece does not fit.
int mem_cat_iov(char *buf, size_t size, const mem_iov *iov, int count);
// Truncating form: the piece that does not fit is cut to the room left and
// the buffer's last byte becomes a NUL; the bytes written.
int mem_cat_iov2(char *buf, size_t size, const mem_iov *iov, int count);

#define BYTE_BUF_PAGE 4096

struct byte_buf {
    char *data;
    size_t len;
    size_t cap;  // 0 or a multiple of BYTE_BUF_PAGE
};

// Empty, then byte_buf_reserve(first_cap); 0 or -1.
int byte_buf_init(byte_buf *b, size_t first_cap);
// When cap < n: cap = n rounded up to BYTE_BUF_PAGE and data reallocated;
// 0, or -1 with the buffer unchanged.
int byte_buf_reserve(byte_buf *b, size_t n);
// Appends n bytes and a NUL behind them; 0, or -1 with the bytes unchanged.
int byte_buf_add(byte_buf *b, const void *bytes, size_t n);
// Reserves n and sets len = n (no NUL is written); 0 or -1.
int byte_buf_set_len(byte_buf *b, size_t n);
// len 0 and an empty text when data exists; 0.
int byte_buf_clear(byte_buf *b);
// Forgets data, len and cap without freeing (after the owner took the data).
void byte_buf_reset(byte_buf *b);
// Frees data; len and cap 0; 0.
int byte_buf_exit(byte_buf *b);
