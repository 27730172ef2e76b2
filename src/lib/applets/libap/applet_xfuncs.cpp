/*
 * Wraps allocation, environment changes, mappings, regex compilation, streams and descriptors so
 * that callers need fewer failure checks: the dying forms end the applet, the warning forms report
 * and return the failure. Pool memory comes from the pool that libap_pool_get returns, and having
 * none counts as being out of memory. Opening is layered: xopen calls xopen3, which relies on
 * fd_open3_warn for the message, while xfopen and xfreopen pass their mode through
 * stream_mode_binary.
 */
#include "applets/libap/applet_xfuncs.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "libpal/regex/ere_size.h"
#include "applets/libap/applet_fdio.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_run.h"
#include "libpal/env/log2_entry.h"
#include "libpal/memory/lbuf.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Names of up to 111 characters fit with their NUL; longer ones take a pool copy.
constexpr size_t k_env_name_local = 112;

// Dies when there is no memory; a request of 0 bytes never dies.
void *checked(void *p, size_t n)
{
    if (!p && n > 0)
        applet_die_no_memory();
    return p;
}

}  // namespace

void *xmalloc(size_t n)
{
    lbuf *pool = libap_pool_get();
    return checked(pool ? lbuf_malloc(pool, n) : nullptr, n);
}

void *xzalloc(size_t n)
{
    void *p = xmalloc(n);
    // A request of 0 bytes may come back null without dying, so p is tested before clearing.
    if (p)
        memset(p, 0, n);
    return p;
}

void *xrealloc(void *p, size_t n)
{
    lbuf *pool = libap_pool_get();
    if (!pool)
        return checked(nullptr, n);
    return checked(lbuf_realloc(pool, p, n), n);
}

void ap_free(void *p)
{
    if (p && applet_pool)
        lbuf_free(applet_pool, p);
}

char *xstrdup(const char *s)
{
    if (!s)
        return nullptr;
    return static_cast<char *>(xmemdup(s, strlen(s) + 1));
}

// s needs no NUL within its first n bytes. At least 1 byte is requested, so the block is never
// null.
char *xstrndup(const char *s, size_t n)
{
    size_t len = strnlen(s, n);
    char *p = static_cast<char *>(xmalloc(len + 1));
    memcpy(p, s, len);
    p[len] = '\0';
    return p;
}

void *xmemdup(const void *p, size_t n)
{
    void *q = xmalloc(n);
    if (n)
        memcpy(q, p, n);
    return q;
}

// size_shift packs the element size above a low byte holding log2 of the growth step. Growth
// happens only when index is a multiple of the step, so call this for every index in turn and keep
// the returned pointer. With 0x0804 (8-byte elements, step 16), index 0 allocates 17 elements, 1
// to 15 change nothing, and 16 grows to 33, clearing the 17 from 16 on. The extra element leaves a
// zero after the last index of a step.
void *vector_grow_die(void *vector, uint32_t size_shift, uint32_t index)
{
    size_t step = size_t(1) << (size_shift & 0xff);
    size_t elem = size_shift >> 8;
    if ((index & (step - 1)) != 0)
        return vector;
    size_t count = size_t(index) + step + 1;
    // Keeps count * elem from wrapping to a block smaller than the memset below expects.
    if (elem && count > SIZE_MAX / elem)
        applet_die_no_memory();
    auto *v = static_cast<unsigned char *>(xrealloc(vector, count * elem));
    memset(v + size_t(index) * elem, 0, (step + 1) * elem);
    return v;
}

void *alloc_warn(size_t n)
{
    lbuf *pool = libap_pool_get();
    void *p = pool ? lbuf_malloc(pool, n) : nullptr;
    if (!p && n > 0)
        ap_simple_error_msg("out of memory");
    return p;
}

char *xasprintf(const char *fmt, ...)
{
    lbuf *pool = libap_pool_get();
    char *out = nullptr;
    va_list ap;
    va_start(ap, fmt);
    int n = pool ? lbuf_vasprintf(pool, &out, fmt, ap) : -1;
    va_end(ap);
    if (n < 0)
        applet_die_no_memory();
    return out;
}

void xsetenv(const char *name, const char *value)
{
    if (setenv(name, value, 1) != 0)
        applet_die_no_memory();
}

// Takes NAME or NAME=value: PATH=/bin gives n = 4 and removes PATH.
void applet_unsetenv(const char *text)
{
    size_t n = strcspn(text, "=");
    if (text[n] == '\0') {
        unsetenv(text);
        return;
    }
    if (n < k_env_name_local) {
        char name[k_env_name_local];
        memcpy(name, text, n);
        name[n] = '\0';
        unsetenv(name);
        return;
    }
    char *name = xstrndup(text, n);
    unsetenv(name);
    ap_free(name);
}

void applet_unsetenv_free(char *text)
{
    applet_unsetenv(text);
    ap_free(text);
}

void *mmap_read(int os_fd, size_t size) { return mmap(nullptr, size, PROT_READ, MAP_PRIVATE, os_fd, 0); }

void *mmap_anon(size_t size)
{
    return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

void *xmmap_anon(size_t size)
{
    void *p = mmap_anon(size);
    if (p == MAP_FAILED)
        applet_die_no_memory();
    return p;
}

char *regcomp_or_errmsg(regex_t *preg, const char *pattern, int flags)
{
    int rc = ere_regcomp(preg, pattern, flags);
    if (rc == 0)
        return nullptr;
    // The first call, with no buffer, only yields the size needed, NUL included. The text is a
    // pool block for the caller to free; null means success.
    size_t n = regerror(rc, preg, nullptr, 0);
    char *text = static_cast<char *>(xmalloc(n));
    regerror(rc, preg, text, n);
    return text;
}

void xregcomp(regex_t *preg, const char *pattern, int flags)
{
    char *err = regcomp_or_errmsg(preg, pattern, flags);
    if (err)
        ap_error_msg_and_die("bad regex '%s': %s", pattern, err);
}

const char *stream_mode_binary(const char *mode, char out[8])
{
    // Six characters plus b and NUL fill the 8 bytes of out. r+ becomes r+b, while a mode that
    // already has b or t is passed back as is, so the result may point to mode or to out.
    if (!mode || strpbrk(mode, "bt") || strlen(mode) > 6)
        return mode;
    size_t n = strlen(mode);
    memcpy(out, mode, n);
    out[n] = 'b';
    out[n + 1] = '\0';
    return out;
}

kxfile *xfopen(const char *path, const char *mode)
{
    char m[8];
    kxfile *f = kxfile_open(path, stream_mode_binary(mode, m));
    if (!f)
        ap_perror_msg_and_die("can't open '%s'", path);
    return f;
}

kxfile *xfreopen(const char *path, const char *mode, kxfile *stream)
{
    char m[8];
    kxfile *f = kxfile_reopen(path, stream_mode_binary(mode, m), stream);
    if (!f)
        ap_simple_perror_msg_and_die("can't freopen file");
    return f;
}

kxfile *xf_mkstemp(char *tmpl)
{
    kxfile *f = kxfile_mkstemp(tmpl);
    if (!f)
        ap_simple_perror_msg_and_die("can't f_mkstemp file");
    return f;
}

void stream_check_die(kxfile *stream, const char *name)
{
    if (kxfile_error(stream))
        ap_error_msg_and_die("%s: I/O error", name);
}

void stdout_check_die(void) { stream_check_die(kx_stdout, "standard output"); }

void streams_flush_all(void) { kxfile_flush(nullptr); }

void applet_putchar(int c) { kxfile_putchar(c); }

// Unlike puts, adds no newline.
void ap_puts(const char *s) { kxfile_write(s, 1, strlen(s), kx_stdout); }

int fd_open3_warn(const char *path, int flags, int mode)
{
    int fd = os_vfd_open(path, flags, mode);
    if (fd < 0)
        ap_perror_msg("can't open '%s'", path);
    return fd;
}

int fd_open_warn(const char *path, int flags) { return fd_open3_warn(path, flags, 0666); }

int xopen3(const char *path, int flags, int mode)
{
    int fd = fd_open3_warn(path, flags, mode);
    // fd_open3_warn has already printed the reason, so only the jump is left.
    if (fd < 0)
        applet_die_jump();
    return fd;
}

int xopen(const char *path, int flags) { return xopen3(path, flags, 0666); }

void xdup2(int, int) { LOG2(LOG2_ERR, "tag", "no imp!!"); }

void xfd_move(int from, int to)
{
    if (from == to)
        return;
    xdup2(from, to);
    os_vfd_close(from);
}

void xwrite(int fd, const void *buf, size_t n)
{
    if (n == 0)
        return;
    ssize_t done = write_all(fd, buf, n);
    if (done == ssize_t(n))
        return;
    // A negative count is an error; one from 0 up to n - 1 is a short write.
    ap_simple_perror_msg_and_die(done < 0 ? "write error" : "short write");
}

void xwrite_text(int fd, const char *s) { xwrite(fd, s, strlen(s)); }

void xclose(int fd)
{
    if (os_vfd_close(fd) != 0)
        ap_simple_perror_msg_and_die("close failed");
}

int64_t xlseek(int fd, int64_t offset, int whence)
{
    int64_t pos = os_vfd_seek(fd, offset, whence);
    if (pos == -1)
        ap_perror_msg_and_die("lseek(%llu, %d)", (unsigned long long)offset, whence);
    return pos;
}
