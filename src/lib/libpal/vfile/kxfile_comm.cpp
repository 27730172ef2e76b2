/*
 * Moves bytes between callers and a stream's driver through one buffer per stream. That buffer
 * serves either as a read window (rpos to rend) or as a write window (wbase, wpos, wend), and null
 * pointers mean the window is closed. kxfile_toread and towrite switch direction, settling the
 * other window first so that the driver position matches what the caller has seen. Input enters
 * through read_fill and output leaves through __kxfile_writv, which closes the write window on
 * failure. Public calls take the stream's lock around unlocked helpers, and writable streams sit
 * in a shared list for flushing all at once.
 */
#include "libpal/vfile/kxfile_comm.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/vfile/kxcrypt.h"

uint32_t g_kxfile_rw_bsize = KXFILE_DEF_BSIZE;
parr *g_write_fp_array = nullptr;

namespace {

// Recursive, so a thread already holding it, such as one inside the flush-all walk, can still add
// or remove a stream.
pthread_mutex_t g_wlist_mu = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

using stream_guard = kxfile_lock_guard;

// Push-back area of the record itself, used while a stream has no buffer.
unsigned char *record_pushback_end(kxfile *f) { return reinterpret_cast<unsigned char *>(f + 1) + KXFILE_PUSHBACK; }

// Gives a buffered stream its buffer on first use; without memory the stream
// goes on unbuffered.
void buf_ready(kxfile *f)
{
    // After this call f->buf is set in every case, so callers may do pointer arithmetic on it.
    if (f->buf) return;
    if (f->buf_size) {
        // The push-back area sits in front of the buffer: the default size allocates 262152 bytes
        // and f->buf starts 8 bytes in.
        auto *b = static_cast<unsigned char *>(os_malloc(KXFILE_PUSHBACK + size_t(f->buf_size)));
        if (b) {
            f->own_buf = b;
            f->buf = b + KXFILE_PUSHBACK;
            return;
        }
        // Zeroing the size sends later transfers down the unbuffered path and stops further
        // allocation attempts.
        f->buf_size = 0;
    }
    f->buf = record_pushback_end(f);
}

void close_windows(kxfile *f)
{
    // Whatever the windows still hold is forgotten, so pending output has to be written before
    // this is called.
    f->rpos = f->rend = nullptr;
    f->wend = f->wpos = f->wbase = nullptr;
}

// Writes out pending output; 0, or -1 when that failed.
int write_pending(kxfile *f)
{
    if (!f->wend || f->wpos == f->wbase) return 0;
    // The return value counts caller data, which is none here, so failure is recognised by the
    // write window having been closed.
    __kxfile_writv(f, nullptr, 0);
    return f->wend ? 0 : -1;
}

// Seeks the driver back over unread buffered input; 0 or -1.
int unread_seek_back(kxfile *f)
{
    // The driver stands at the end of what was buffered, ahead of the reader. With 96 bytes unread
    // it is moved by -96; an empty or closed window needs no move and counts as success.
    if (!f->rpos || f->rpos >= f->rend) return 0;
    if (!f->drv->seek || f->drv->seek(f->handle, -(f->rend - f->rpos), 1) < 0) return -1;
    return 0;
}

void set_transfer_flag(kxfile *f, ssize_t r)
{
    // Zero means the end of input and a negative count an error. The error number comes from
    // errno, so no other call may come between the driver read and this one.
    if (r == 0)
        f->flags |= KXF_EOF;
    else
        kxfile_set_error(f, errno);
}

// Fills for a caller buffer of n bytes: n-1 bytes straight into it, then the
// stream buffer, whose first byte completes the caller's buffer. Gives the
// bytes delivered to the caller.
size_t read_fill(kxfile *f, unsigned char *out, size_t n)
{
    // The end is remembered: the driver is not asked again until a seek, a push-back or
    // kxfile_clearerr removes the flag.
    if (f->flags & KXF_EOF) return 0;
    buf_ready(f);
    // Unbuffered reads go straight to the caller and may be short; callers that need more loop.
    if (f->buf_size == 0) {
        ssize_t r = kxfile_drv_read(f, out, n);
        if (r <= 0) {
            set_transfer_flag(f, r);
            return 0;
        }
        return size_t(r);
    }
    size_t got = 0;
    // Large reads skip the extra copy. For 10000 bytes, 9999 go directly to the caller and the
    // last one arrives with a buffer fill that also reads ahead. For one byte just the buffer fill
    // happens.
    if (n > 1) {
        ssize_t r = kxfile_drv_read(f, out, n - 1);
        if (r <= 0) {
            set_transfer_flag(f, r);
            return 0;
        }
        got = size_t(r);
        // A short direct read ends the call here, without a second driver read that might block.
        if (got < n - 1) return got;
    }
    ssize_t r = kxfile_drv_read(f, f->buf, f->buf_size);
    // The flag is set, but bytes already delivered are still reported; the caller sees the end or
    // error on its next attempt.
    if (r <= 0) {
        set_transfer_flag(f, r);
        return got;
    }
    out[got++] = f->buf[0];
    // The first byte has already gone to the caller, so the window starts behind it.
    f->rpos = f->buf + 1;
    f->rend = f->buf + r;
    return got;
}

// Opens the write window, leaving a read window first; false when writing is
// forbidden.
bool towrite(kxfile *f)
{
    // An open write window means the direction was settled earlier, which keeps repeated writes
    // cheap.
    if (f->wend) return true;
    if (f->flags & KXF_NO_WRITE) {
        kxfile_set_error(f, EBADF);
        return false;
    }
    // Moves the driver back to where the reader stopped, so the write lands there and not after
    // the read-ahead. The result is not tested, so input from an unseekable source is dropped.
    if (f->rpos) unread_seek_back(f);
    buf_ready(f);
    f->rpos = f->rend = nullptr;
    f->wbase = f->wpos = f->buf;
    // For an unbuffered stream this equals wpos: the window counts as open but has no room, so
    // each non-empty write goes straight to __kxfile_writv.
    f->wend = f->buf + f->buf_size;
    return true;
}

}  // namespace

kxfile *kxfile_new(uint32_t flags, uint32_t buf_size, int32_t lbf)
{
    // The zeroed block leaves both windows closed, and the extra bytes behind the record serve as
    // push-back space for a stream without a buffer.
    auto *f = static_cast<kxfile *>(os_zalloc(sizeof(kxfile) + KXFILE_PUSHBACK));
    if (!f) return nullptr;
    f->magic = VFILE_MAGIC;
    f->lock = mutex_malloc();
    f->flags = flags;
    f->own_handle = 1;
    f->buf_size = buf_size;
    f->buf = buf_size ? nullptr : record_pushback_end(f);
    f->lbf = lbf;
    // From here a flush-all walk can meet the record before its creator sets the driver. That
    // works because flushing closed windows never touches the driver.
    if (!(flags & KXF_NO_WRITE)) kxfile_wlist_add(f);
    return f;
}

// Neither writes pending output nor closes the handle; both must be done before this call.
void kxfile_free(kxfile *f)
{
    if (!f) return;
    // Out of the write list first: once that returns, no flush-all walk can
    // reach the record.
    kxfile_wlist_remove(f);
    if (f->crypt_ctx) kxfile_crypt_close(f);
    mutex_free(f->lock);
    f->lock = nullptr;
    f->magic = 0;
    // This covers just the buffer allocated by buf_ready. One supplied through kxfile_setvbuf
    // remains the caller's.
    os_free(f->own_buf);
    os_free(f);
}

void KXLOCK(kxfile *f)
{
    PL_ASSERT("pal", f != nullptr, "f!=NULL");
    PL_ASSERT("pal", f->magic == VFILE_MAGIC, "f->magic==VFILE_MAGIC");
    if (f->lock) mutex_lock(f->lock);
}

void KXUNLOCK(kxfile *f)
{
    if (f && f->lock) mutex_unlock(f->lock);
}

void kxfile_wlist_lock(void) { pthread_mutex_lock(&g_wlist_mu); }
void kxfile_wlist_unlock(void) { pthread_mutex_unlock(&g_wlist_mu); }

int kxfile_wlist_add(kxfile *f)
{
    kxfile_wlist_lock();
    int rc = g_write_fp_array ? parr_push(g_write_fp_array, f) : -1;
    kxfile_wlist_unlock();
    return rc;
}

int kxfile_wlist_remove(kxfile *f)
{
    kxfile_wlist_lock();
    // Without a list the result is -1, which kxfile_free ignores, so a stream can still be freed
    // after the list is gone.
    int rc = g_write_fp_array ? parr_remove_value(g_write_fp_array, f) : -1;
    kxfile_wlist_unlock();
    return rc < 0 ? -1 : 0;
}

// Expands the data block by block in a local array. The result counts source bytes, not the longer
// output, so a caller can advance its own pointer by it.
ssize_t kxfile_write_crlf(kxfile *f, const void *data, size_t len)
{
    constexpr size_t block_size = 8192;
    unsigned char block[block_size];
    const auto *src = static_cast<const unsigned char *>(data);
    size_t done = 0;
    while (done < len) {
        size_t out = 0, used = 0;
        while (done + used < len && out < block_size - 1) {
            unsigned char c = src[done + used];
            if (c == '\n') {
                // A pair is never split across blocks: with 8190 bytes filled, a newline waits for
                // the next block, while an ordinary byte still fits.
                if (out + 2 > block_size - 1) break;
                block[out++] = '\r';
            }
            block[out++] = c;
            used++;
        }
        ssize_t r = kxfile_drv_write(f, block, out);
        // Progress made by earlier blocks is reported first; the caller's retry with the remainder
        // then meets the error itself.
        if (r < 0) return done ? ssize_t(done) : -1;
        if (size_t(r) < out) {
            // count the source bytes whose output was written whole
            size_t o = 0;
            for (size_t i = 0; i < used; i++) {
                size_t w = src[done + i] == '\n' ? 2 : 1;
                // If "a\nb" was expanded to four bytes and the driver took three, 'a' and the
                // newline are counted and the result is 2; 'b' is left for the caller to send
                // again.
                if (o + w > size_t(r)) break;
                o += w;
                done++;
            }
            return ssize_t(done);
        }
        done += used;
    }
    return ssize_t(done);
}

ssize_t __kxfile_writv(kxfile *f, const void *data, size_t len)
{
    PL_CHECK("pal", f != nullptr && (data != nullptr || len == 0), "f && list && size", -1);
    // Pending output goes first and the caller's data second, which keeps the bytes in the order
    // they were written.
    struct piece {
        const unsigned char *p;
        size_t n;
    } pieces[2] = {{f->wbase, f->wend ? size_t(f->wpos - f->wbase) : 0}, {static_cast<const unsigned char *>(data), len}};
    size_t data_done = 0;
    for (int i = 0; i < 2; i++) {
        piece &pc = pieces[i];
        while (pc.n > 0) {
            ssize_t r = (f->flags & KXF_CRLF) ? kxfile_write_crlf(f, pc.p, pc.n) : kxfile_drv_write(f, pc.p, pc.n);
            // A driver that accepts nothing is treated as failed, since retrying would loop
            // forever; it is recorded as EIO because errno says nothing in that case.
            if (r <= 0) {
                // Closing the window discards unwritten output and is the sign by which
                // write_pending detects the failure.
                f->wend = f->wpos = f->wbase = nullptr;
                kxfile_set_error(f, r < 0 ? errno : EIO);
                return ssize_t(data_done);
            }
            pc.p += r;
            pc.n -= size_t(r);
            if (i == 0)
                f->wbase += r;
            else
                data_done += size_t(r);
        }
    }
    // Everything pending has gone out, so the whole buffer is free again.
    if (f->wend) f->wbase = f->wpos = f->buf;
    return ssize_t(len);
}

size_t kxfile_write_unlocked(const void *data, size_t len, kxfile *f)
{
    // Comes before the length test, so even an empty write switches direction and records EBADF on
    // a read-only stream.
    if (!towrite(f)) return 0;
    if (len == 0) return 0;
    const auto *src = static_cast<const unsigned char *>(data);
    // Data that does not fit is sent together with the pending bytes instead of being split. With
    // 144 bytes free, a write of 200 sends everything, while one of exactly 144 is copied and
    // leaves the buffer full until the next transfer.
    if (len > size_t(f->wend - f->wpos)) {
        ssize_t r = __kxfile_writv(f, src, len);
        return r < 0 ? 0 : size_t(r);
    }
    size_t head = 0;
    if (f->lbf == '\n') {
        // Searching from the end sends all complete lines in one go: "ab\ncd" writes out "ab\n"
        // and keeps "cd" in the buffer.
        const unsigned char *nl = static_cast<const unsigned char *>(memrchr(src, '\n', len));
        if (nl) {
            head = size_t(nl - src) + 1;
            ssize_t r = __kxfile_writv(f, src, head);
            if (r < 0 || size_t(r) < head) return r < 0 ? 0 : size_t(r);
        }
    }
    // This fits in either case: the length was checked against the free space, and a write of the
    // head has emptied the buffer.
    memcpy(f->wpos, src + head, len - head);
    f->wpos += len - head;
    return len;
}

size_t kxfile_write(const void *data, size_t size, size_t count, kxfile *f)
{
    stream_guard g(f);
    if (size == 0 || count == 0) return 0;
    // Dividing first detects a product that would wrap around to a small length.
    if (count > SIZE_MAX / size) {
        kxfile_set_error(f, EOVERFLOW);
        return 0;
    }
    size_t total = size * count;
    size_t n = kxfile_write_unlocked(data, total, f);
    // A short write reports complete items: 10 bytes written with items of 4 give 2.
    return n == total ? count : n / size;
}

int kxfile_putc_unlocked(int c, kxfile *f)
{
    unsigned char ch = static_cast<unsigned char>(c);
    // The line-end byte is kept off this fast path so that kxfile_write_unlocked can send the line
    // out. An lbf of -1 matches no byte value.
    if (f->wend && f->wpos < f->wend && int(ch) != f->lbf) {
        *f->wpos++ = ch;
        return ch;
    }
    return kxfile_write_unlocked(&ch, 1, f) == 1 ? ch : -1;
}

int kxfile_putc(int c, kxfile *f)
{
    stream_guard g(f);
    return kxfile_putc_unlocked(c, f);
}

int kxfile_putchar(int c) { return kxfile_putc(c, kx_stdout); }

int kxfile_putline(const char *text, kxfile *f)
{
    // One lock spans text and newline, so another thread's output cannot come between them.
    stream_guard g(f);
    size_t n = strlen(text);
    if (kxfile_write_unlocked(text, n, f) != n) return -1;
    return kxfile_write_unlocked("\n", 1, f) == 1 ? 10 : -1;
}

int kxfile_puts(const char *text) { return kxfile_putline(text, kx_stdout); }

int kxfile_vprintf(kxfile *f, const char *fmt, va_list ap)
{
    char *text = nullptr;
    // Formatting happens before the lock is taken, so other threads are not held up by it, and the
    // text then goes out as one write.
    int n = os_vasprintf(&text, fmt, ap);
    if (n < 0) return n;
    stream_guard g(f);
    size_t w = kxfile_write_unlocked(text, size_t(n), f);
    os_free(text);
    return w == size_t(n) ? n : -1;
}

int kxfile_printf(kxfile *f, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = kxfile_vprintf(f, fmt, ap);
    va_end(ap);
    return n;
}

int kxfile_stdout_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = kxfile_vprintf(kx_stdout, fmt, ap);
    va_end(ap);
    return n;
}

int kxfile_toread(kxfile *f)
{
    if (f->wend) {
        // Written now, because reading continues from the driver's position and that must lie
        // behind the output.
        write_pending(f);
        f->wend = f->wpos = f->wbase = nullptr;
    }
    if (f->flags & KXF_NO_READ) {
        kxfile_set_error(f, EBADF);
        return -1;
    }
    buf_ready(f);
    // Sets up an empty window that is not null: this marks read mode and makes the next read
    // refill. Placing it at the buffer's end leaves the whole buffer as room for pushed-back
    // bytes.
    f->rpos = f->rend = f->buf + f->buf_size;
    return (f->flags & KXF_EOF) ? -1 : 0;
}

int kxfile_getc_refill_unlocked(kxfile *f)
{
    for (;;) {
        int c;
        if (f->rpos && f->rpos < f->rend) {
            c = *f->rpos++;
        } else {
            // A window that is merely empty does not need opening again; read_fill alone refills
            // it.
            if (!f->rpos && kxfile_toread(f) < 0) return -1;
            unsigned char ch;
            if (read_fill(f, &ch, 1) != 1) return -1;
            c = ch;
        }
        // In text mode a '\r' sends the loop round again, so "a\r\nb" is read as 'a', '\n', 'b'. A
        // lone '\r' vanishes too.
        if ((f->flags & KXF_BINARY) || c != '\r') return c;
    }
}

int kxfile_getc_refill(kxfile *f)
{
    stream_guard g(f);
    return kxfile_getc_refill_unlocked(f);
}

int kxfile_getchar(void) { return kxfile_getc(kx_stdin); }

size_t kxfile_read_unlocked(void *buf, size_t size, size_t count, kxfile *f)
{
    if (size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) {
        kxfile_set_error(f, EOVERFLOW);
        return 0;
    }
    size_t total = size * count;
    auto *out = static_cast<unsigned char *>(buf);
    size_t done = 0;
    // Text mode goes byte by byte because dropped '\r' characters make the number of input bytes
    // unpredictable.
    if (!(f->flags & KXF_BINARY)) {
        for (; done < total; done++) {
            int c = kxfile_getc_unlocked(f);
            if (c < 0) break;
            out[done] = static_cast<unsigned char>(c);
        }
        return done / size;
    }
    if (!f->rpos && kxfile_toread(f) < 0) return 0;
    size_t avail = size_t(f->rend - f->rpos);
    if (avail) {
        done = avail < total ? avail : total;
        memcpy(out, f->rpos, done);
        f->rpos += done;
    }
    while (done < total) {
        // Called once the window is used up. The loop is needed since a driver may return less
        // than asked, as pipes commonly do.
        size_t r = read_fill(f, out + done, total - done);
        if (r == 0) break;
        done += r;
        if (done < total && f->rpos < f->rend) {
            size_t n = size_t(f->rend - f->rpos);
            if (n > total - done) n = total - done;
            memcpy(out + done, f->rpos, n);
            f->rpos += n;
            done += n;
        }
    }
    // Bytes of an incomplete last item are stored and consumed but not counted: 10 bytes with
    // items of 4 give 2.
    return done / size;
}

size_t kxfile_read(void *buf, size_t size, size_t count, kxfile *f)
{
    stream_guard g(f);
    return kxfile_read_unlocked(buf, size, count, f);
}

char *kxfile_gets(char *buf, int size, kxfile *f)
{
    stream_guard g(f);
    if (size < 1) return nullptr;
    // There is room for the terminator alone, so nothing is read and the result is an empty string
    // even at the end of input.
    if (size == 1) {
        buf[0] = '\0';
        return buf;
    }
    size_t limit = size_t(size) - 1, stored = 0;
    if (!(f->flags & KXF_BINARY)) {
        while (stored < limit) {
            int c = kxfile_getc_unlocked(f);
            if (c < 0) break;
            buf[stored++] = char(c);
            if (c == '\n') break;
        }
    } else {
        if (!f->rpos && kxfile_toread(f) < 0) return nullptr;
        while (stored < limit) {
            if (f->rpos >= f->rend) {
                unsigned char ch;
                // Asking for one byte also refills the window on a buffered stream, so the next
                // round can search a whole block for the newline.
                if (read_fill(f, &ch, 1) != 1) break;
                buf[stored++] = char(ch);
                if (ch == '\n') break;
                continue;
            }
            size_t n = size_t(f->rend - f->rpos);
            if (n > limit - stored) n = limit - stored;
            const void *nl = memchr(f->rpos, '\n', n);
            // The newline itself is included in the copy.
            if (nl) n = size_t(static_cast<const unsigned char *>(nl) - f->rpos) + 1;
            memcpy(buf + stored, f->rpos, n);
            f->rpos += n;
            stored += n;
            if (nl) break;
        }
    }
    buf[stored] = '\0';
    // Null means nothing was read; a last line without a newline is still returned.
    return stored ? buf : nullptr;
}

char *kxfile_stdin_gets(char *buf, int size) { return kxfile_gets(buf, size, kx_stdin); }

namespace {

// Makes room for need bytes in a getline buffer; false without memory.
bool line_room(char **buf, size_t *cap, size_t need)
{
    if (need <= *cap) return true;
    // Grows by a quarter plus 64, so long lines need few reallocations: from 0, a need of 200 goes
    // through 64 and 144 to 244.
    size_t n = *cap;
    while (n < need) n = n + n / 4 + 64;
    char *nb = static_cast<char *>(os_realloc(*buf, n));
    // Buffer and capacity keep their old values here, so the caller's pair stays consistent.
    if (!nb) return false;
    *buf = nb;
    *cap = n;
    return true;
}

}  // namespace

// The buffer is resized with os_realloc, so one passed in must come from the matching allocator.
// It stays with the caller, also when the result is -1.
ssize_t kxfile_getline(char **buf, size_t *cap, kxfile *f)
{
    stream_guard g(f);
    if (!buf || !cap) return -1;
    // A null buffer has no capacity, whatever the caller left in the variable.
    if (!*buf) *cap = 0;
    size_t len = 0;
    bool nl_seen = false;
    if (f->flags & KXF_BINARY) {
        while (!nl_seen) {
            if (!f->rpos || f->rpos >= f->rend) {
                // Fetches a single byte to refill the window; the rest of the line is then copied
                // in blocks.
                int c = kxfile_getc_unlocked(f);
                if (c < 0) break;
                if (!line_room(buf, cap, len + 2)) return -1;
                (*buf)[len++] = char(c);
                nl_seen = c == '\n';
                continue;
            }
            size_t n = size_t(f->rend - f->rpos);
            const void *nl = memchr(f->rpos, '\n', n);
            if (nl) {
                n = size_t(static_cast<const unsigned char *>(nl) - f->rpos) + 1;
                nl_seen = true;
            }
            // The extra byte is for the terminator.
            if (!line_room(buf, cap, len + n + 1)) return -1;
            memcpy(*buf + len, f->rpos, n);
            f->rpos += n;
            len += n;
        }
    } else {
        while (!nl_seen) {
            int c = kxfile_getc_unlocked(f);
            if (c < 0) break;
            if (!line_room(buf, cap, len + 2)) return -1;
            (*buf)[len++] = char(c);
            nl_seen = c == '\n';
        }
    }
    if (len == 0) {
        if (line_room(buf, cap, 1)) (*buf)[0] = '\0';
        return -1;
    }
    (*buf)[len] = '\0';
    return ssize_t(len);
}

int kxfile_ungetc(int c, kxfile *f)
{
    stream_guard g(f);
    if (c == -1) return -1;
    if (!f->rpos) {
        if (f->wend) {
            write_pending(f);
            f->wend = f->wpos = f->wbase = nullptr;
        }
        buf_ready(f);
        // The empty window is placed at the buffer's end, so bytes can be pushed back even before
        // the first read.
        f->rpos = f->rend = f->buf + f->buf_size;
    }
    // The limit lies 8 bytes before the buffer. After a fill whose first byte was consumed, rpos
    // is buf + 1, so 9 bytes can be pushed back.
    if (f->rpos <= f->buf - KXFILE_PUSHBACK) return -1;
    *--f->rpos = static_cast<unsigned char>(c);
    // There is something to read again, and kxfile_toread and read_fill would refuse while the
    // flag is set.
    f->flags &= ~KXF_EOF;
    return static_cast<unsigned char>(c);
}

int kxfile_flush_unlocked(kxfile *f)
{
    if (write_pending(f) < 0) return -1;
    if (f->rpos && unread_seek_back(f) < 0) {
        f->wend = f->wpos = f->wbase = nullptr;
        return 0;  // an unseekable source keeps its unread input
    }
    // With both windows closed the next call may read or write, starting at the driver's position.
    close_windows(f);
    return 0;
}

int kxfile_flush(kxfile *f)
{
    if (f) {
        stream_guard g(f);
        return kxfile_flush_unlocked(f);
    }
    int rc = 0;
    // The list lock is held for the whole walk and each stream's lock is taken inside it. Taking
    // the list lock while holding a stream's lock could deadlock against this walk.
    kxfile_wlist_lock();
    for (uint32_t i = 0; g_write_fp_array && i < g_write_fp_array->count; i++) {
        auto *s = static_cast<kxfile *>(g_write_fp_array->data[i]);
        stream_guard g(s);
        // A failure is remembered, but the remaining streams are still flushed.
        if (kxfile_flush_unlocked(s) < 0) rc = -1;
    }
    kxfile_wlist_unlock();
    return rc;
}

int kxfile_seek_unlocked(kxfile *f, int64_t off, int whence)
{
    // Relative offsets count from the reader, not from the driver. With the reader at 100, the
    // driver at 4096 and 3996 bytes unread, +10 becomes -3986 and ends at 110.
    if (whence == 1 && f->rpos) off -= f->rend - f->rpos;
    // Output must reach its old position before the driver moves, and closing the windows first
    // would lose it.
    if (write_pending(f) < 0) return -1;
    close_windows(f);
    if (!f->drv->seek || f->drv->seek(f->handle, off, whence) < 0) return -1;
    f->flags &= ~KXF_EOF;
    return 0;
}

int kxfile_seeko(kxfile *f, int64_t off, int whence)
{
    stream_guard g(f);
    return kxfile_seek_unlocked(f, off, whence);
}

int kxfile_seek(kxfile *f, int64_t off, int whence) { return kxfile_seeko(f, off, whence); }

int kxfile_setpos(kxfile *f, int64_t pos) { return kxfile_seeko(f, pos, 0); }

void kxfile_rewind(kxfile *f)
{
    stream_guard g(f);
    kxfile_seek_unlocked(f, 0, 0);
    // The seek clears the end flag at most, so the error state is reset here, whether or not the
    // seek worked.
    f->flags &= ~KXF_ERR;
    f->err = 0;
}

int64_t kxfile_tello(kxfile *f)
{
    stream_guard g(f);
    if (!f->drv->seek) return -1;
    int64_t pending = f->wend ? f->wpos - f->wbase : 0;
    // Pending output of an append stream will land at the end of the file, so the position is
    // measured from there: 500 bytes in the file and 20 pending give 520.
    int whence = (f->flags & KXF_APPEND) && pending ? 2 : 1;
    int64_t pos = f->drv->seek(f->handle, 0, whence);
    if (pos < 0) return -1;
    // Read-ahead is subtracted: a driver at 4096 with 3996 bytes unread means the reader is at
    // 100.
    if (f->rpos) return pos - (f->rend - f->rpos);
    return pos + pending;
}

int64_t kxfile_tell(kxfile *f) { return kxfile_tello(f); }

int kxfile_getpos(kxfile *f, int64_t *pos)
{
    // On failure the caller's variable is left untouched.
    int64_t p = kxfile_tello(f);
    if (p < 0) return -1;
    *pos = p;
    return 0;
}

int kxfile_eof(kxfile *f)
{
    stream_guard g(f);
    return (f->flags & KXF_EOF) ? 1 : 0;
}

int kxfile_error(kxfile *f)
{
    stream_guard g(f);
    return (f->flags & KXF_ERR) ? 1 : 0;
}

int kxfile_errno(kxfile *f)
{
    stream_guard g(f);
    return (f->flags & KXF_ERR) ? f->err : 0;
}

void kxfile_set_error(kxfile *f, int err)
{
    if (!(f->flags & KXF_ERR))
        f->err = err ? err : EIO;
    f->flags |= KXF_ERR;
}

void kxfile_clearerr(kxfile *f)
{
    stream_guard g(f);
    f->flags &= ~(KXF_EOF | KXF_ERR);
    f->err = 0;
}

int kxfile_setvbuf(kxfile *f, char *buf, int mode, size_t size)
{
    stream_guard g(f);
    if (mode < 0 || mode > KX_IONBF) return -1;
    kxfile_flush_unlocked(f);
    // A flush can leave unread input of an unseekable source in place; that window points into the
    // old buffer, so it is closed before the buffer may change.
    close_windows(f);
    f->lbf = -1;
    if (mode == KX_IONBF) {
        f->buf_size = 0;
        // An existing buffer stays as push-back space; a stream that has none yet uses the area
        // behind its record.
        if (!f->buf) f->buf = record_pushback_end(f);
    } else if (buf && size >= KXFILE_PUSHBACK) {
        os_free(f->own_buf);
        f->own_buf = nullptr;
        // The first 8 bytes of the caller's memory become the push-back area, so 4096 bytes give a
        // buffer of 4088. The memory must stay valid for as long as the stream uses it.
        f->buf = reinterpret_cast<unsigned char *>(buf) + KXFILE_PUSHBACK;
        f->buf_size = uint32_t(size - KXFILE_PUSHBACK);
    }
    // An unbuffered stream writes each piece at once and needs no line rule.
    if (mode == KX_IOLBF && f->buf_size != 0) f->lbf = '\n';
    f->flags |= KXF_SETBUF;
    return 0;
}

void kxfile_setbuf(kxfile *f, char *buf)
{
    // No size is passed along, so buf must hold as many bytes as the default buffer size at the
    // time of the call.
    if (buf)
        kxfile_setvbuf(f, buf, KX_IOFBF, g_kxfile_rw_bsize);
    else
        kxfile_setvbuf(f, nullptr, KX_IONBF, 0);
}

void kxfile_setbuffer(kxfile *f, char *buf, size_t size)
{
    if (buf)
        kxfile_setvbuf(f, buf, KX_IOFBF, size);
    else
        kxfile_setvbuf(f, nullptr, KX_IONBF, 0);
}

// Passing no buffer leaves the current one and its size in place and changes just the newline
// rule.
void kxfile_setlinebuf(kxfile *f) { kxfile_setvbuf(f, nullptr, KX_IOLBF, 0); }
