/*
 * Gathers small writes in one buffer and passes it to the stream when it is full or flushed. The
 * buffer may stay full between calls, so the writers test for that before adding, and whatever
 * remains at the end must be flushed by the caller.
 */
#include "applets/libap/applet_outbuf.h"

#include <algorithm>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/vfile/kxopen.h"

void ap_out_init(ap_out *o, kxfile *f)
{
    o->f = f;
    o->buf = static_cast<char *>(xmalloc(AP_OUT_SIZE));
    o->len = 0;
}

void ap_out_flush(ap_out *o)
{
    size_t n = o->len;
    // Emptied first, so a later flush after a failed write cannot send the same bytes twice.
    o->len = 0;
    if (n && kxfile_write(o->buf, 1, n, o->f) != n)
        ap_simple_perror_msg_and_die("write error");
}

void ap_out_put_slow(ap_out *o, const void *p, size_t n)
{
    const char *s = static_cast<const char *>(p);
    while (n > 0) {
        if (o->len == AP_OUT_SIZE)
            ap_out_flush(o);
        size_t take = std::min(n, AP_OUT_SIZE - o->len);
        memcpy(o->buf + o->len, s, take);
        o->len += take;
        s += take;
        n -= take;
    }
}

void ap_out_fill(ap_out *o, char c, long n)
{
    while (n > 0) {
        if (o->len == AP_OUT_SIZE)
            ap_out_flush(o);
        size_t take = std::min(size_t(n), AP_OUT_SIZE - o->len);
        memset(o->buf + o->len, c, take);
        o->len += take;
        n -= long(take);
    }
}
