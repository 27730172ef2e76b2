#include "libpal/string/str_buf.h"

#include <cstdio>
#include <cstdint>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/string/str_replace.h"

namespace {

constexpr size_t k_first_cap = 4096;
// Below this capacity the builder grows by 4, from it on by 2.
constexpr size_t k_fast_growth_limit = 65536;
// Formatted texts shorter than this are built on the stack.
constexpr size_t k_small_format = 256;

// Makes room for added bytes and the NUL; the new room is zeroed.
int sb_reserve(str_buf *sb, size_t added)
{
    size_t need;
    if (__builtin_add_overflow(sb->len, added, &need) || __builtin_add_overflow(need, 1, &need))
        return -1;
    if (need <= sb->cap)
        return 0;
    size_t cap = sb->cap;
    while (cap <= need)
        if (__builtin_mul_overflow(cap, cap < k_fast_growth_limit ? 4 : 2, &cap))
            return -1;
    char *data = (char *)os_realloc(sb->data, cap);
    if (!data)
        return -1;
    memset(data + sb->cap, 0, cap - sb->cap);
    sb->data = data;
    sb->cap = cap;
    return 0;
}

}  // namespace

str_buf *str_buf_new(void)
{
    str_buf *sb = (str_buf *)os_zalloc(sizeof(str_buf));
    if (!sb)
        return nullptr;
    sb->data = (char *)os_zalloc(k_first_cap);
    if (!sb->data) {
        os_free(sb);
        return nullptr;
    }
    sb->cap = k_first_cap;
    return sb;
}

void str_buf_free(str_buf *sb)
{
    if (!sb)
        return;
    os_free(sb->data);
    os_free(sb);
}

char *str_buf_detach(str_buf *sb)
{
    if (!sb)
        return nullptr;
    char *text = sb->data;
    if (sb->len == 0) {
        os_free(text);
        text = nullptr;
    }
    os_free(sb);
    return text;
}

char *str_buf_detach2(str_buf *sb)
{
    if (!sb)
        return os_strdup_empty();
    // An empty builder's data is already an empty text.
    char *text = sb->data;
    os_free(sb);
    return text;
}

void str_buf_clear(str_buf *sb)
{
    // The old text is zeroed too, so only zero bytes follow the NUL.
    memset(sb->data, 0, (sb->len > 0 ? sb->len : 1) + 1);
    sb->len = 0;
}

char *str_buf_data(str_buf *sb) { return sb->len ? sb->data : nullptr; }

int str_buf_add_imp(str_buf *sb, const void *bytes, size_t count)
{
    if (count == 0)
        return 0;
    // Bytes from the builder's own text move with it when it grows.
    uintptr_t at = (uintptr_t)bytes, start = (uintptr_t)sb->data;
    bool own = at >= start && at < start + sb->cap;
    if (sb_reserve(sb, count) != 0)
        return -1;
    if (own)
        bytes = sb->data + (at - start);
    memmove(sb->data + sb->len, bytes, count);
    sb->len += count;
    sb->data[sb->len] = 0;
    return 0;
}

int str_buf_addc_not_exist_tail(str_buf *sb, int c)
{
    if (sb->len > 0 && sb->data[sb->len - 1] == (char)c)
        return 0;
    return str_buf_addc(sb, c);
}

int str_buf_vprintf(str_buf *sb, const char *fmt, va_list ap)
{
    // Most texts are short: one formatting pass on the stack and no
    // allocation. The arguments may point into the builder itself, so the
    // text is never formatted straight into its free room.
    char small[k_small_format];
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(small, sizeof small, fmt, again);
    va_end(again);
    if (n >= 0 && (size_t)n < sizeof small) {
        int rc = str_buf_add(sb, small, (size_t)n);
        return rc < 0 ? rc : n;
    }
    char *text;
    n = os_vasprintf(&text, fmt, ap);
    if (n < 0)
        return n;
    int rc = str_buf_add(sb, text, (size_t)n);
    os_free(text);
    return rc < 0 ? rc : n;
}

int str_buf_printf(str_buf *sb, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = str_buf_vprintf(sb, fmt, ap);
    va_end(ap);
    return n;
}

void str_buf_del_last(str_buf *sb) { str_buf_cut(sb, 1); }

void str_buf_cut(str_buf *sb, size_t count)
{
    if (count > sb->len)
        count = sb->len;
    sb->len -= count;
    memset(sb->data + sb->len, 0, count);
}

int str_buf_replace(str_buf *sb, const char *piece, const char *repl)
{
    char *text = str_replace(sb->data, piece, repl);
    if (!text)
        return -1;
    size_t len = strlen(text);
    if (len > sb->len && sb_reserve(sb, len - sb->len) != 0) {
        os_free(text);
        return -1;
    }
    memcpy(sb->data, text, len);
    // A shorter text leaves only zero bytes behind it.
    if (len < sb->len)
        memset(sb->data + len, 0, sb->len - len);
    sb->data[len] = 0;
    sb->len = len;
    os_free(text);
    return 0;
}

void str_tail_init(str_tail *t, char *buf, size_t size)
{
    t->buf = buf;
    t->size = size;
    t->used = 0;
    if (buf && size > 0)
        buf[0] = 0;
}

char *str_tail_add(str_tail *t, const char *text)
{
    if (!text)
        return nullptr;
    size_t len = strlen(text);
    // Even an empty buffer could not hold it.
    if (len >= t->size)
        return nullptr;
    if (t->used + len + 1 > t->size) {
        // Drop whole lines from the front until the new one fits.
        size_t drop = 0;
        while (t->used - drop + len + 1 > t->size) {
            const char *nl = drop < t->used ? (const char *)memchr(t->buf + drop, '\n', t->used - drop) : nullptr;
            if (!nl)
                return nullptr;
            drop = (size_t)(nl - t->buf) + 1;
        }
        memmove(t->buf, t->buf + drop, t->used - drop);
        t->used -= drop;
    }
    char *at = t->buf + t->used;
    memcpy(at, text, len + 1);
    t->used += len;
    return at;
}
