/*
 * Moves bytes between virtual descriptors and writes named inputs to descriptor 1. The copy
 * helpers end in fd_copy_core, which first tries an in-kernel copy when both ends are local files,
 * then finishes with a read and write loop. Both stages share one running byte count and the
 * descriptors' own file offsets, so the loop resumes where the kernel stopped. In the core a size
 * of 0 means until end of input, and a negative size means its magnitude, with reading continued
 * after the destination fails.
 */
#include "applets/libap/applet_fdio.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_read.h"
#include "applets/libap/applet_run.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/os/posix/os_file2.h"

namespace {

constexpr size_t k_small_buf = 4096;
constexpr size_t k_big_buf = 2 * 1024 * 1024;
constexpr size_t k_kernel_chunk = size_t(1) << 30;

struct align_free {
    void operator()(void *p) const { os_free_align(p); }
};

// The most bytes a size argument lets a copy take (its magnitude).
int64_t size_bound(int64_t size) { return size >= 0 ? size : size == INT64_MIN ? INT64_MAX : -size; }

// The operating-system descriptor of a local file behind fd, else -1.
int local_os_fd(int fd)
{
    os_file *f = os_vfd_get(fd);
    return f && f->ops == &g_os_local_file_ops ? os_file_fd(f) : -1;
}

// Copies in the kernel while it can; *done grows by what it copied. True
// when the copy is complete; false leaves the rest (from the current file
// offsets on) to the read and write loop, which also reports any failure.
bool kernel_copy(int ifd, int ofd, int64_t size, int64_t *done)
{
    bool use_range = true;
    for (;;) {
        size_t want = size ? size_t(size - *done) : k_kernel_chunk;
        if (want > k_kernel_chunk)
            want = k_kernel_chunk;
        if (want == 0)
            return true;
        // Null offsets make both calls advance the descriptors' own positions, which the fallback
        // loop relies on.
        ssize_t n = use_range ? copy_file_range(ifd, nullptr, ofd, nullptr, want, 0) : sendfile(ofd, ifd, nullptr, want);
        if (n == 0)
            return true;
        if (n > 0) {
            *done += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        // Switching to sendfile is allowed only before any byte has moved and only for errors that
        // mean copy_file_range does not suit these files.
        if (!use_range || *done > 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
            return false;
        use_range = false;
    }
}

}  // namespace

ssize_t write_retry(int fd, const void *buf, size_t n)
{
    for (;;) {
        ssize_t w = os_vfd_write(fd, buf, n);
        if (w >= 0 || errno != EINTR)
            return w;
    }
}

// A failure after partial progress returns the short count, not -1: if 60 of 100 bytes go out
// before an error, the result is 60. Callers must therefore compare the result with n.
ssize_t write_all(int fd, const void *buf, size_t n)
{
    auto *p = static_cast<const char *>(buf);
    size_t total = 0;
    while (total < n) {
        ssize_t w = write_retry(fd, p + total, n - total);
        if (w < 0)
            return total ? ssize_t(total) : w;
        if (w == 0)
            break;
        total += size_t(w);
    }
    return ssize_t(total);
}

int64_t fd_copy_core(int src, int dst, int64_t size)
{
    if (src < 0)
        return -1;
    bool drop_failed_dst = size < 0;
    size = size_bound(size);
    int64_t done = 0;
    // A negative size skips the kernel path, since the source must still be consumed once writing
    // fails.
    if (!drop_failed_dst && dst >= 0) {
        int ifd = local_os_fd(src), ofd = local_os_fd(dst);
        if (ifd >= 0 && ofd >= 0 && kernel_copy(ifd, ofd, size, &done))
            return done;
    }

    char small[k_small_buf];
    std::unique_ptr<void, align_free> big;
    char *buf = small;
    size_t buf_size = sizeof small;
    // A bounded copy of up to 4096 bytes stays on the stack; if the large allocation fails, the
    // small buffer still serves.
    if (size == 0 || size > int64_t(k_small_buf)) {
        big.reset(os_malloc_align(k_big_buf, k_small_buf));
        if (big) {
            buf = static_cast<char *>(big.get());
            buf_size = k_big_buf;
        }
    }
    while (size == 0 || done < size) {
        size_t want = buf_size;
        if (size && uint64_t(size - done) < want)
            want = size_t(size - done);
        ssize_t n = read_retry(src, buf, want);
        if (n < 0) {
            ap_simple_perror_msg("read error");
            return -1;
        }
        if (n == 0)
            break;
        if (dst >= 0 && write_all(dst, buf, size_t(n)) != n) {
            if (!drop_failed_dst) {
                ap_simple_perror_msg("write error");
                return -1;
            }
            // From here on input is only read and counted, so the result is bytes read, not bytes
            // written.
            dst = -1;
        }
        done += n;
    }
    return done;
}

// Zero must be caught here, because the core would take it as copy to the end.
int64_t fd_copy_size(int src, int dst, int64_t size) { return size ? fd_copy_core(src, dst, size) : 0; }

void fd_copy_exact(int src, int dst, int64_t size)
{
    int64_t n = fd_copy_size(src, dst, size);
    if (n < 0)
        applet_die_jump();
    if (n < size_bound(size))
        ap_simple_error_msg_and_die("short read");
}

int64_t fd_copy_to_end(int src, int dst) { return fd_copy_core(src, dst, 0); }

int cat_files(char **names)
{
    static char dash[] = "-";
    char *only[] = {dash, nullptr};
    if (!names || !names[0])
        names = only;
    int status = 0;
    for (; *names; names++) {
        int fd = fd_open_warn_stdin(*names);
        if (fd < 0) {
            status = 1;
            continue;
        }
        if (fd_copy_to_end(fd, 1) < 0)
            status = 1;
        // Descriptor 0 is left open, so standard input outlives this call.
        if (fd != 0)
            os_vfd_close(fd);
    }
    return status;
}
