// Texts that are built rather than bounded.
//
// str_buf: a growable text, always NUL-terminated with zero bytes after it.
// The builder owns its text until str_buf_detach hands it to the caller
// (freed with os_free).
//
// str_tail: the newest lines of a stream in a caller's buffer; whole lines
// are dropped from the front to make room.
//
// No locking: each record belongs to its owner.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

struct str_buf {
    char *data;
    size_t len;  // bytes of text
    size_t cap;  // bytes allocated
};

str_buf *str_buf_new(void);
void str_buf_free(str_buf *sb);
// Frees the record; returns the text (none, text freed, when empty).
char *str_buf_detach(str_buf *sb);
// As str_buf_detach, but a new empty text instead of none.
char *str_buf_detach2(str_buf *sb);
void str_buf_clear(str_buf *sb);
// The text, or none when it is empty.
char *str_buf_data(str_buf *sb);

// Appends are inline while the free room holds them (the common case, with
// no call and a small copy); str_buf_add_imp is the worker that grows.
int str_buf_add_imp(str_buf *sb, const void *bytes, size_t count);

// 0, or -1 when memory is short (the builder unchanged); count 0 does nothing.
inline int str_buf_add(str_buf *sb, const void *bytes, size_t count)
{
    if (count == 0)
        return 0;
    // Room for the bytes and the NUL (the capacity is always above the length).
    if (__builtin_expect(count >= sb->cap - sb->len, 0))
        return str_buf_add_imp(sb, bytes, count);
    size_t len = sb->len;
    char *at = sb->data + len;
    memcpy(at, bytes, count);
    at[count] = 0;
    sb->len = len + count;
    return 0;
}

inline int str_buf_adds(str_buf *sb, const char *text) { return str_buf_add(sb, text, strlen(text)); }

inline int str_buf_addc(str_buf *sb, int c)
{
    char ch = (char)c;
    return str_buf_add(sb, &ch, 1);
}

int str_buf_addc_not_exist_tail(str_buf *sb, int c);
// The formatter's result (length, or negative).
int str_buf_vprintf(str_buf *sb, const char *fmt, va_list ap);
int str_buf_printf(str_buf *sb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void str_buf_del_last(str_buf *sb);
void str_buf_cut(str_buf *sb, size_t count);
// Every occurrence of piece replaced by repl; 0, or -1 when memory is short
// (the builder unchanged).
int str_buf_replace(str_buf *sb, const char *piece, const char *repl);

struct str_tail {
    char *buf;  // the caller's
    size_t size;
    size_t used;  // length of the text held
};

void str_tail_init(str_tail *t, char *buf, size_t size);
// Appends text; where it was written, or none when it cannot be placed.
char *str_tail_add(str_tail *t, const char *text);
