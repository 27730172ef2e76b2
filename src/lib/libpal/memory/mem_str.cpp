/*
 * Copies lists of texts or pieces into a fixed buffer, and keeps a byte block that grows as bytes
 * are appended. The four public concatenation calls run on two shared loops, where a flag chooses
 * between failing and cutting on overflow. The byte block gets its memory in byte_buf_reserve,
 * which appending and setting the length both go through, so data and cap grow together. A
 * byte_buf must be initialised or reset before its first use.
 */
#include "libpal/memory/mem_str.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

// Copies the texts of ap one after the other, each with its NUL. A text that
// does not fit fails the strict form; the truncating form cuts it (its last
// byte in the buffer a NUL) and stops.
int cat_strs(char *buf, size_t size, va_list ap, bool strict)
{
    size_t pos = 0;
    for (const char *s = va_arg(ap, const char *); s; s = va_arg(ap, const char *)) {
        size_t n = strlen(s) + 1;
        // pos never passes size, so the subtraction can't wrap, while a sum of pos and n might.
        if (n > size - pos) {
            if (strict)
                return mem_add_str();
            if (pos < size) {
                // With size 8, "key" takes 4 bytes and "value" needs 6, so "val" is copied and the
                // NUL lands in byte 7.
                memcpy(buf + pos, s, size - pos - 1);
                buf[size - 1] = '\0';
                pos = size;
            }
            break;
        }
        memcpy(buf + pos, s, n);
        pos += n;
    }
    return (int)pos;
}

int cat_iov(char *buf, size_t size, const mem_iov *iov, int count, bool strict)
{
    size_t pos = 0;
    for (int i = 0; i < count; i++) {
        size_t n = iov[i].len;
        if (n > size - pos) {
            if (strict)
                return mem_add_str();
            if (size > 0) {
                memcpy(buf + pos, iov[i].data, size - pos);
                // The NUL replaces a copied byte; when earlier pieces filled the buffer exactly,
                // it replaces their last one.
                buf[size - 1] = '\0';
                pos = size;
            }
            break;
        }
        // An empty piece may carry a null data pointer, which memcpy must not be given.
        if (n)
            memcpy(buf + pos, iov[i].data, n);
        pos += n;
    }
    return (int)pos;
}

size_t round_page(size_t n) { return (n + BYTE_BUF_PAGE - 1) / BYTE_BUF_PAGE * BYTE_BUF_PAGE; }

}  // namespace

int mem_add_str(void)
{
    PL_ASSERT_LOG("pal", "slen <= blen");
    pl_dump_stack();
    return -1;
}

int mem_cat_strs(char *buf, size_t size, ...)
{
    va_list ap;
    va_start(ap, size);
    int r = cat_strs(buf, size, ap, true);
    va_end(ap);
    return r;
}

int mem_cat_strs2(char *buf, size_t size, ...)
{
    va_list ap;
    va_start(ap, size);
    int r = cat_strs(buf, size, ap, false);
    va_end(ap);
    return r;
}

int mem_cat_iov(char *buf, size_t size, const mem_iov *iov, int count)
{
    return cat_iov(buf, size, iov, count, true);
}

int mem_cat_iov2(char *buf, size_t size, const mem_iov *iov, int count)
{
    return cat_iov(buf, size, iov, count, false);
}

int byte_buf_init(byte_buf *b, size_t first_cap)
{
    byte_buf_reset(b);
    return byte_buf_reserve(b, first_cap);
}

int byte_buf_reserve(byte_buf *b, size_t n)
{
    if (b->cap >= n)
        return 0;
    if (n > SIZE_MAX - BYTE_BUF_PAGE)
        return -1;
    size_t cap = round_page(n);
    char *data = (char *)os_realloc(b->data, cap);
    if (!data)
        return -1;
    // A first block starts as an empty text, readable before anything is appended.
    if (!b->data)
        data[0] = '\0';
    b->data = data;
    b->cap = cap;
    return 0;
}

int byte_buf_add(byte_buf *b, const void *bytes, size_t n)
{
    if (b->cap == 0 && byte_buf_reserve(b, BYTE_BUF_PAGE) < 0)
        return -1;
    // Keeps need within SIZE_MAX / 2, so that doubling it below can't wrap.
    if (n > SIZE_MAX / 2 - b->len - 1)
        return -1;
    size_t need = b->len + n + 1;
    // The buffer's own bytes are found again in the grown block.
    const char *src = static_cast<const char *>(bytes);
    bool own = b->data && src >= b->data && src < b->data + b->cap;
    size_t own_at = own ? size_t(src - b->data) : 0;
    // Asking for double spares later appends a reallocation: at len 4000 and cap 4096, 200 more
    // bytes need 4201, ask for 8402 and get 12288.
    if (b->cap < need && byte_buf_reserve(b, need * 2) < 0)
        return -1;
    if (own)
        src = b->data + own_at;
    if (n)
        memmove(b->data + b->len, src, n);
    b->len += n;
    b->data[b->len] = '\0';
    return 0;
}

int byte_buf_set_len(byte_buf *b, size_t n)
{
    // n may equal cap, with no byte left for a NUL; the next byte_buf_add then grows the block.
    if (byte_buf_reserve(b, n) < 0)
        return -1;
    b->len = n;
    return 0;
}

int byte_buf_clear(byte_buf *b)
{
    b->len = 0;
    if (b->data)
        b->data[0] = '\0';
    return 0;
}

void byte_buf_reset(byte_buf *b)
{
    b->data = nullptr;
    b->len = 0;
    b->cap = 0;
}

int byte_buf_exit(byte_buf *b)
{
    os_free(b->data);
    byte_buf_reset(b);
    return 0;
}
