#include "applets/libap/applet_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/vfile/kxopen.h"

namespace {

constexpr size_t k_chunk_step = 256;

// Holds the stream's lock for one read, also when a die unwinds it.
class stream_lock {
public:
    explicit stream_lock(kxfile *f) : f_(f) { KXLOCK(f_); }
    ~stream_lock() { KXUNLOCK(f_); }
    stream_lock(const stream_lock &) = delete;
    stream_lock &operator=(const stream_lock &) = delete;

private:
    kxfile *f_;
};

// A growing pool buffer; grow_by gives the next size for a need.
struct line_buf {
    char *data;
    size_t size;
    size_t len;
};

void make_room(line_buf *b, size_t need, size_t (*grow_by)(size_t size, size_t need))
{
    if (need <= b->size)
        return;
    size_t size = grow_by(b->size, need);
    if (size < need)
        applet_die_no_memory();
    b->data = static_cast<char *>(xrealloc(b->data, size));
    b->size = size;
}

// Multiples of 256 bytes, at least half as much again, so that long chunks
// do not copy their way up one step at a time.
size_t chunk_grow(size_t size, size_t need)
{
    size_t want = need + size / 2;
    if (want < need || want > SIZE_MAX - k_chunk_step)
        return 0;
    return (want + k_chunk_step - 1) / k_chunk_step * k_chunk_step;
}

size_t line_grow(size_t size, size_t need)
{
    while (size < need) {
        size_t next = size + size / 4 + 64;
        if (next < size)
            return 0;
        size = next;
    }
    return size;
}

// Appends bytes of f to b up to and including the first stop byte (NUL
// and/or newline), or until b holds limit bytes; true when a stop byte ended
// the read.
bool read_until(kxfile *f, line_buf *b, bool at_nul, bool at_nl, size_t (*grow_by)(size_t, size_t),
                size_t limit = SIZE_MAX)
{
    stream_lock lock(f);
    while (b->len < limit) {
        if ((f->flags & KXF_BINARY) && f->rpos && f->rpos < f->rend) {
            size_t n = std::min(size_t(f->rend - f->rpos), limit - b->len);
            const void *nl = at_nl ? memchr(f->rpos, '\n', n) : nullptr;
            if (nl)
                n = size_t(static_cast<const unsigned char *>(nl) - f->rpos) + 1;
            const void *nul = at_nul ? memchr(f->rpos, '\0', n) : nullptr;
            if (nul)
                n = size_t(static_cast<const unsigned char *>(nul) - f->rpos) + 1;
            make_room(b, b->len + n + 1, grow_by);
            memcpy(b->data + b->len, f->rpos, n);
            f->rpos += n;
            b->len += n;
            if (nl || nul)
                return true;
            continue;
        }
        int c = kxfile_getc_unlocked(f);
        if (c < 0)
            return false;
        make_room(b, b->len + 2, grow_by);
        b->data[b->len++] = char(c);
        if ((at_nul && c == '\0') || (at_nl && c == '\n'))
            return true;
    }
    return false;
}

}  // namespace

char *read_chunk(kxfile *f, size_t *len)
{
    line_buf b{};
    if (f)
        read_until(f, &b, true, len != nullptr, chunk_grow);
    if (len)
        *len = b.len;
    if (b.len == 0) {
        ap_free(b.data);
        return nullptr;
    }
    b.data[b.len] = '\0';
    return b.data;
}

char *read_line_keep_nl(kxfile *f)
{
    size_t len;
    return read_chunk(f, &len);
}

char *read_line(kxfile *f)
{
    size_t len;
    char *line = read_chunk(f, &len);
    if (line && line[len - 1] == '\n')
        line[len - 1] = '\0';
    return line;
}

ssize_t read_line_part(char **text, size_t *size, size_t max, kxfile *f)
{
    line_buf b{*text, *text ? *size : 0, 0};
    if (f && max > 0)
        read_until(f, &b, false, true, line_grow, max);
    *text = b.data;
    *size = b.size;
    if (b.len == 0)
        return -1;
    b.data[b.len] = '\0';
    return ssize_t(b.len);
}

ssize_t read_line_grow(char **text, size_t *size, kxfile *f) { return read_line_part(text, size, SIZE_MAX, f); }

int close_unless_stdin(kxfile *f)
{
    int err = kxfile_error(f);
    if (err)
        errno = EIO;
    if (f == kx_stdin)
        return err;
    int rc = kxfile_close(f);
    return err | (rc != 0);
}

int ask_yes_from(kxfile *f)
{
    kxfile_flush(nullptr);
    char *line = read_line(f);
    if (!line)
        return 0;
    const char *p = line + strspn(line, " \t");
    int yes = *p == 'y' || *p == 'Y';
    ap_free(line);
    return yes;
}

int ask_yes(void) { return ask_yes_from(kx_stdin); }
