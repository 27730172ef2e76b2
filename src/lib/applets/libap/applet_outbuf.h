// Buffered applet output: bytes collected in a 64 KiB pool buffer and
// handed to a stream in large writes, so that a line costs no stream call.
// Flush before any message, so that standard output keeps its order with
// standard error. One writer per run.
#pragma once

#include <cstddef>
#include <cstring>

struct kxfile;

struct ap_out {
    kxfile *f;
    char *buf;
    size_t len;
};

constexpr size_t AP_OUT_SIZE = 65536;

void ap_out_init(ap_out *o, kxfile *f);
// Writes what is collected; a failed write dies with "write error".
void ap_out_flush(ap_out *o);
void ap_out_put_slow(ap_out *o, const void *p, size_t n);
// n copies of c (none for n <= 0).
void ap_out_fill(ap_out *o, char c, long n);
inline void ap_out_text(ap_out *o, const char *s) { ap_out_put_slow(o, s, strlen(s)); }

inline void ap_out_put(ap_out *o, const void *p, size_t n)
{
    if (n <= AP_OUT_SIZE - o->len) {
        memcpy(o->buf + o->len, p, n);
        o->len += n;
    } else {
        ap_out_put_slow(o, p, n);
    }
}

inline void ap_out_putc(ap_out *o, char c)
{
    if (o->len == AP_OUT_SIZE)
        ap_out_flush(o);
    o->buf[o->len++] = c;
}
