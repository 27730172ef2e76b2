/*
 * Builds every read on os_vfd_read: read_retry deals with EINTR, read_full loops over it until the
 * count or the end is reached, and the exact, closing and named-file reads rest on read_full.
 * read_all gathers a whole input with the same loop into a growing pool block. Lines go another
 * way, one byte at a time through read_retry_nonblock, so that the descriptor stays right behind
 * the last byte taken.
 */
#include "applets/libap/applet_read.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/memory/lbuf.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"

namespace {

constexpr size_t k_line_step = 128;
constexpr size_t k_block_min = 1024;
constexpr size_t k_block_max = 65536;

// n raised to the next multiple of 1024 above it.
size_t block_above(size_t n) { return (n / k_block_min + 1) * k_block_min; }

// The size of the regular file behind fd, else 0.
size_t regular_size(int fd)
{
    os_file *f = os_vfd_get(fd);
    int os_fd = f ? os_file_fd(f) : -1;
    struct stat st;
    return os_fd >= 0 && fstat(os_fd, &st) == 0 && S_ISREG(st.st_mode) ? size_t(st.st_size) : 0;
}

// The whole input into a pool text; none on a read error.
char *read_all(int fd, size_t *limit)
{
    size_t max = limit && *limit ? *limit : AP_READ_LIMIT_DEFAULT;
    // Strictly above the file size, so that an unchanged regular file ends in one short read: 5000
    // bytes give 5 * 1024 = 5120, and the count 5000 ends the loop. Pipes and the like count as
    // size 0 and start with 1024.
    size_t block = block_above(regular_size(fd));
    size_t len = 0;
    char *buf = nullptr;
    for (;;) {
        if (block > max - len)
            block = max - len;
        // One byte more than the block, for the NUL stored after the loop.
        buf = static_cast<char *>(xrealloc(buf, len + block + 1));
        ssize_t n = block ? read_full(fd, buf + len, block) : 0;
        if (n < 0) {
            ap_free(buf);
            return nullptr;
        }
        len += size_t(n);
        if (size_t(n) < block || len >= max)
            break;
        // Grows by about an eighth of what is there: after 80000 bytes the step is 10000, raised
        // to 10240.
        block = block_above(len / 8);
        if (block > k_block_max)
            block = k_block_max;
    }
    buf[len] = '\0';
    if (limit)
        *limit = len;
    return buf;
}

char *file_read_all(const char *name, size_t *limit, bool warn)
{
    int fd = warn ? fd_open_warn(name, OS_O_RDONLY) : os_vfd_open(name, OS_O_RDONLY, 0);
    if (fd < 0)
        return nullptr;
    char *text = read_all(fd, limit);
    // The close may change errno, which file_read_all_die still reports.
    int eno = errno;
    os_vfd_close(fd);
    errno = eno;
    return text;
}

}  // namespace

ssize_t read_retry(int fd, void *buf, size_t n)
{
    for (;;) {
        ssize_t r = os_vfd_read(fd, buf, n);
        if (r >= 0 || errno != EINTR)
            return r;
        errno = 0;
    }
}

ssize_t read_retry_nonblock(int fd, void *buf, size_t n)
{
    for (;;) {
        ssize_t r = read_retry(fd, buf, n);
        if (r >= 0 || errno != EAGAIN)
            return r;
    }
}

ssize_t read_full(int fd, void *buf, size_t n)
{
    auto *p = static_cast<char *>(buf);
    size_t total = 0;
    while (total < n) {
        ssize_t r = read_retry(fd, p + total, n - total);
        if (r < 0)
            return total ? ssize_t(total) : -1;
        if (r == 0)
            break;
        total += size_t(r);
    }
    return ssize_t(total);
}

ssize_t read_close(int fd, void *buf, size_t n)
{
    ssize_t r = read_full(fd, buf, n);
    int eno = errno;
    os_vfd_close(fd);
    errno = eno;
    return r;
}

ssize_t file_read_into(const char *name, void *buf, size_t n)
{
    int fd = os_vfd_open(name, OS_O_RDONLY, 0);
    if (fd < 0)
        return fd;
    return read_close(fd, buf, n);
}

void xread(int fd, void *buf, size_t n)
{
    if (n == 0)
        return;
    // An early end and a read error, -1, both differ from n and die alike.
    if (read_full(fd, buf, n) != ssize_t(n))
        ap_simple_error_msg_and_die("short read");
}

unsigned char xread_char(int fd)
{
    unsigned char c;
    xread(fd, &c, 1);
    return c;
}

char *fd_read_line_alloc(int fd, size_t *limit)
{
    size_t max = limit && *limit ? *limit : AP_READ_LIMIT_DEFAULT;
    size_t len = 0, size = 0;
    char *buf = nullptr;
    bool got = false;
    while (len < max) {
        // Keeps room for this byte and a NUL behind it: at len 127 the 128 bytes grow to 256.
        if (len + 1 >= size) {
            size += k_line_step;
            buf = static_cast<char *>(xrealloc(buf, size));
        }
        if (read_retry_nonblock(fd, buf + len, 1) <= 0)
            break;
        // Tells an empty line, which gives an empty text, from an input that ended or failed
        // before its first byte, which gives none.
        got = true;
        if (buf[len] == '\n')
            break;
        len++;
    }
    if (limit)
        *limit = len;
    if (!got) {
        ap_free(buf);
        return nullptr;
    }
    buf[len] = '\0';
    return buf;
}

char *fd_read_all(int fd, size_t *limit) { return read_all(fd, limit); }

char *file_read_all_warn(const char *name, size_t *limit) { return file_read_all(name, limit, true); }

char *file_read_all_die(const char *name, size_t *limit)
{
    char *text = file_read_all(name, limit, false);
    if (!text)
        ap_perror_msg_and_die("can't read '%s'", name);
    return text;
}
