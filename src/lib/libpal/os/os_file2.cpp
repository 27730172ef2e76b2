/*
 * Opens files, standard streams and pseudo devices behind one os_file object. An open call
 * normalises the path, lets os_file_ops_find choose a table of operations, and has that table's
 * init produce a handle, which file_new wraps together with a copy of the path. Later calls go
 * through the table with the handle, until os_file_close runs exit and frees the record. A handle
 * of 0 means failure, so kinds backed by a descriptor store it plus one. The less common
 * operations share the ioctl slot, each with its own control code and argument record.
 */
#include "libpal/os/os_file2.h"

#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libpal/comm/posix/verror.h"
#include "libpal/comm/verrmsg.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/os/posix/os_dev_info.h"
#include "libpal/os/posix/os_file2.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_zz.h"

// Defaults and device operations of the standard and device kinds.

static int dev_exit(intptr_t) { return 1; }

// For kinds with nothing to flush; 1 is success, as for the other flag-returning operations.
static int dflt_sync(intptr_t h) {
    PL_CHECK("pal", h, "file", 0);
    return 1;
}

// Accepts any length and changes nothing, so code that truncates its output also works on a stream
// or device.
static int dflt_truncate(intptr_t h, int64_t) {
    PL_CHECK("pal", h, "file", 0);
    return 1;
}

// The position is reported as 0 whatever offset is asked for, which agrees with dflt_offset.
static int64_t dflt_seek(intptr_t h, int64_t, int) {
    PL_CHECK("pal", h, "file", -1);
    return 0;
}

static int64_t dflt_offset(intptr_t h) {
    PL_CHECK("pal", h, "file", -1);
    return 0;
}

static int64_t dflt_size(intptr_t h) {
    PL_CHECK("pal", h, "file", 0);
    return 0;
}

static int dflt_ioctl(intptr_t h, int code, void *arg, size_t) {
    PL_CHECK("pal", h, "file", 0);
    // Other codes are refused before arg is looked at. This matters because some do not carry a
    // pointer there: os_file_chmod puts the mode itself in arg.
    if (code != OS_FILE_GET_INFO && code != OS_FILE_GET_ERR) return 0;
    PL_CHECK("pal", arg, "file && buf", 0);
    if (code == OS_FILE_GET_INFO) {
        auto *info = static_cast<os_file_info_rec *>(arg);
        // The info record's dev field is not set here; os_file_ioctl passes it to os_dev_get_model
        // after this returns.
        info->kind = OS_FILE_KIND_CHAR;
        info->size = 0;
        info->offset = 0;
        info->block_size = 512;
        return 1;
    }
    *static_cast<int32_t *>(arg) = 0;
    return 1;
}

static ssize_t fd_read(intptr_t h, void *buf, size_t len) {
    PL_CHECK("pal", h && buf, "file && data", -1);
    // The handle is the descriptor plus one, so handle 1 reads descriptor 0. This is a single
    // read, and a short count or an EINTR failure goes to the caller as it is.
    return read(static_cast<int>(h - 1), buf, len);
}

// A stream has no positions, so the offset is ignored and the call consumes input just like
// fd_read.
static ssize_t fd_pread(intptr_t h, void *buf, size_t len, int64_t) { return fd_read(h, buf, len); }

static ssize_t fd_writ(intptr_t h, const void *buf, size_t len) {
    PL_CHECK("pal", h && buf, "file && data", -1);
    return write(static_cast<int>(h - 1), buf, len);
}

static ssize_t fd_pwrit(intptr_t h, const void *buf, size_t len, int64_t) { return fd_writ(h, buf, len); }

// Turns fsync's 0 or -1 into 1 or 0. On a pipe fsync fails with EINVAL, so this gives 0 there.
static int fd_sync(intptr_t h) {
    PL_CHECK("pal", h, "file", 0);
    return fsync(static_cast<int>(h - 1)) == 0;
}

static ssize_t null_writ(intptr_t h, const void *buf, size_t len) {
    PL_CHECK("pal", h && buf, "file && data", -1);
    // Reports the full length as written, so a caller that loops until everything is out finishes
    // at once.
    return static_cast<ssize_t>(len);
}

static ssize_t null_pwrit(intptr_t h, const void *buf, size_t len, int64_t) { return null_writ(h, buf, len); }

// Reading the null device is at its end at once, as the system's is.
static ssize_t null_read(intptr_t h, void *buf, size_t) {
    PL_CHECK("pal", h && buf, "file && data", -1);
    return 0;
}

static ssize_t null_pread(intptr_t h, void *buf, size_t len, int64_t) { return null_read(h, buf, len); }

static ssize_t zero_read(intptr_t h, void *buf, size_t len) {
    PL_CHECK("pal", h && buf, "file && data", -1);
    // Always fills the whole request and never signals an end, so the reader must bound its own
    // length.
    memset(buf, 0, len);
    return static_cast<ssize_t>(len);
}

static ssize_t zero_pread(intptr_t h, void *buf, size_t len, int64_t) { return zero_read(h, buf, len); }

// Bytes of the kernel's generator: a predictable seed must not reach
// readers that take key material from "/dev/random".
static ssize_t random_read(intptr_t h, void *buf, size_t len) {
    PL_CHECK("pal", h && buf, "file && data", -1);
    auto *p = static_cast<unsigned char *>(buf);
    size_t done = 0;
    // getrandom may return fewer bytes than asked for, for instance when a signal interrupts a
    // large request, so the loop goes on from done until the buffer is full.
    while (done < len) {
        ssize_t n = getrandom(p + done, len - done, 0);
        if (n < 0) {
            // A signal before any byte arrived is retried. Any other error gives -1 even if part
            // of the buffer is already filled, so a caller never mistakes a partial result for a
            // full one.
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(len);
}

static ssize_t random_pread(intptr_t h, void *buf, size_t len, int64_t) { return random_read(h, buf, len); }

// The handle is fixed at compile time. 1, 2 and 3 stand for descriptors 0, 1 and 2 of the standard
// streams; null, zero and random use 1 merely because a handle must not be 0.
template <intptr_t H>
static intptr_t dev_init(const char *, uint32_t) {
    return H;
}

// Slots not named stay null, and dispatch checks for that: stdin has no writ. The tables are not
// const because os_file_set_std_fd_proc can replace the read and writ entries.
os_file_ops g_os_file_stdin_ops = {
    .name = "stdin", .init = dev_init<1>, .exit = dev_exit, .read = fd_read, .pread = fd_pread,
    .sync = dflt_sync, .truncate = dflt_truncate, .seek = dflt_seek, .offset = dflt_offset, .size = dflt_size,
    .ioctl = dflt_ioctl,
};

os_file_ops g_os_file_stdout_ops = {
    .name = "stdout", .init = dev_init<2>, .exit = dev_exit, .writ = fd_writ, .pwrit = fd_pwrit,
    .sync = fd_sync, .truncate = dflt_truncate, .seek = dflt_seek, .offset = dflt_offset, .size = dflt_size,
    .ioctl = dflt_ioctl,
};

os_file_ops g_os_file_stderr_ops = {
    .name = "stderr", .init = dev_init<3>, .exit = dev_exit, .writ = fd_writ, .pwrit = fd_pwrit,
    .sync = fd_sync, .truncate = dflt_truncate, .seek = dflt_seek, .offset = dflt_offset, .size = dflt_size,
    .ioctl = dflt_ioctl,
};

os_file_ops g_os_file_null_ops = {
    .name = "null", .init = dev_init<1>, .exit = dev_exit, .read = null_read, .writ = null_writ, .pread = null_pread,
    .pwrit = null_pwrit,
    .sync = dflt_sync, .truncate = dflt_truncate, .seek = dflt_seek, .offset = dflt_offset, .size = dflt_size,
    .ioctl = dflt_ioctl,
};

// There is no writ, sync or truncate entry, so those calls are refused by the dispatch check,
// unlike on the null device.
os_file_ops g_os_file_zero_ops = {
    .name = "zero", .init = dev_init<1>, .exit = dev_exit, .read = zero_read, .pread = zero_pread,
    .seek = dflt_seek, .offset = dflt_offset, .size = dflt_size, .ioctl = dflt_ioctl,
};

os_file_ops g_os_file_random_ops = {
    .name = "random", .init = dev_init<1>, .exit = dev_exit, .read = random_read, .pread = random_pread,
    .seek = dflt_seek, .offset = dflt_offset, .size = dflt_size, .ioctl = dflt_ioctl,
};

// Kind choice.

static os_file_ops *const s_builtin[] = {
    &g_os_local_file_ops, &g_os_file_stdin_ops, &g_os_file_stdout_ops, &g_os_file_stderr_ops,
    &g_os_file_null_ops,  &g_os_file_zero_ops,  &g_os_file_random_ops,
};

// Size of the driver table; there is no call to remove an entry, so a slot stays taken for the
// life of the process.
constexpr int OS_FILE_DRIVER_MAX = 4;
static const os_file_driver *s_drivers[OS_FILE_DRIVER_MAX];

int os_file_driver_register(const os_file_driver *drv) {
    for (auto &slot : s_drivers) {
        if (!slot) {
            // Only the pointer is kept, so the driver record must outlive every later open. A
            // fifth registration finds no free slot and gets -1.
            slot = drv;
            return 0;
        }
    }
    return -1;
}

os_file_ops *os_file_ops_find(const char *path) {
    // Drivers are asked before the built-in kinds and in order of registration, so the first whose
    // probe accepts the path wins, even for a "/dev/" name.
    for (const os_file_driver *drv : s_drivers) {
        if (!drv || !drv->probe) continue;
        if (const os_file_ops *ops = drv->probe(path)) return const_cast<os_file_ops *>(ops);
    }
    // The prefix is matched without regard to case, the name after it exactly: "/DEV/null" finds
    // the null kind, while "/dev/NULL" falls through to the local file kind.
    if (path && (strncasecmp(path, "/dev/", 5) == 0 || strncasecmp(path, "\\dev\\", 5) == 0)) {
        for (os_file_ops *ops : s_builtin) {
            if (strcmp(path + 5, ops->name) == 0) return ops;
        }
    }
    return &g_os_local_file_ops;
}

// Opening.

// The path in the form the kinds take, or none with errno set.
static const char *prepare_path(const char *path, char *buf) {
    // Measured before the prefix is dropped, so the copy below fits in a buffer of PL_MAX_PATH
    // bytes, its NUL included.
    if (strlen(path) >= PL_MAX_PATH) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // Returns a literal and leaves buf unused, so callers must work with the returned pointer and
    // not with buf.
    if (strcasecmp(path, "\\\\.\\PhysicalMemory") == 0) return "/dev/pmem";
    // A backslash is part of a Linux name; only a "file://" prefix goes.
    static constexpr char k_file[] = "file://";
    if (strncmp(path, k_file, sizeof k_file - 1) == 0) path += sizeof k_file - 1;
    memcpy(buf, path, strlen(path) + 1);
    return buf;
}

// A record for a fresh handle; a zero handle gives none.
static os_file *file_new(os_file_ops *ops, intptr_t h, char *path_copy) {
    // path_copy belongs to this function on every way out: it is either stored in the record or
    // freed.
    if (!h) {
        os_free(path_copy);
        return nullptr;
    }
    auto *f = static_cast<os_file *>(os_zalloc(sizeof(os_file)));
    if (!f || !path_copy) {
        // The handle is already open, so running out of memory must close it again. errno is saved
        // around the cleanup, and ENOMEM stands in when nothing had set it.
        int eno = errno;
        if (ops->exit) ops->exit(h);
        os_free(f);
        os_free(path_copy);
        errno = eno ? eno : ENOMEM;
        return nullptr;
    }
    f->handle = h;
    f->ops = ops;
    f->path = path_copy;
    return f;
}

static os_file *open_special(const char *zz, uint32_t flags) {
    const char *parts[3] = {};
    int n = str_split_zz(zz, parts, 3, nullptr);
    int kind = os_file_special_kind(zz);
    // An empty multi-string is a bad path; it is told apart here because the kind is -1 for it as
    // well as for an unknown letter.
    if (n == 0) {
        os_set_verr(-2);
        return nullptr;
    }
    // A single part is an ordinary path. The special flag has to be cleared, or os_file_open would
    // come straight back here.
    if (kind == 0) return os_file_open(parts[0], flags & ~OS_FILE_SPECIAL);
    if (kind != 3 || !g_os_file_xattr_ops.open_special) {
        os_set_verr(-37);
        return nullptr;
    }
    os_file_ops *ops = &g_os_file_xattr_ops;
    // With only two parts the attribute name is passed as empty text.
    intptr_t h = ops->open_special(parts[0], 'X', n > 2 ? parts[2] : "", flags);
    // The copy takes in the whole multi-string, so os_file_get_path shows its first part when read
    // as a plain string.
    return file_new(ops, h, h ? str_zz_dup(zz, 3) : nullptr);
}

os_file *os_file_open(const char *path, uint32_t flags) {
    PL_CHECK("pal", path, "path", nullptr);
    if (flags & OS_FILE_SPECIAL) return open_special(path, flags);
    char buf[PL_MAX_PATH];
    const char *p = prepare_path(path, buf);
    if (!p) return nullptr;
    os_file_ops *ops = os_file_ops_find(p);
    PL_CHECK("pal", ops->init, "ops->init", nullptr);
    intptr_t h = ops->init(p, flags);
    // The path is copied only after a successful init, since p may point into the local buffer. A
    // failed open allocates nothing.
    return file_new(ops, h, h ? os_strdup(p) : nullptr);
}

os_file *os_file_open2(const char *path, uint32_t access, uint32_t share, const void *, uint32_t disposition,
                       uint32_t attributes) {
    PL_CHECK("pal", path, "path", nullptr);
    char buf[PL_MAX_PATH];
    const char *p = prepare_path(path, buf);
    if (!p) return nullptr;
    os_file_ops *ops = os_file_ops_find(p);
    intptr_t h = 0;
    // A kind with init2 gets the access, share, disposition and attribute values unchanged.
    // Otherwise access and disposition are translated into open flags, and share and attributes
    // are dropped.
    if (ops->init2) {
        h = ops->init2(p, access, share, disposition, attributes);
    } else {
        PL_CHECK("pal", ops->init, "ops->init", nullptr);
        h = ops->init(p, static_cast<uint32_t>(os_aflag2pf(access, disposition)));
    }
    return file_new(ops, h, h ? os_strdup(p) : nullptr);
}

os_file *os_file_open3(const char *path, int oflags, int mode) {
    PL_CHECK("pal", path, "path", nullptr);
    char buf[PL_MAX_PATH];
    const char *p = prepare_path(path, buf);
    if (!p) return nullptr;
    os_file_ops *ops = os_file_ops_find(p);
    intptr_t h = 0;
    // The same choice for POSIX-style flags: init3 receives them with the mode, while the fallback
    // through init has no place for mode and drops it.
    if (ops->init3) {
        h = ops->init3(p, os_oflag2native(oflags), mode);
    } else {
        PL_CHECK("pal", ops->init, "ops->init", nullptr);
        h = ops->init(p, static_cast<uint32_t>(os_oflag2pf(oflags)));
    }
    return file_new(ops, h, h ? os_strdup(p) : nullptr);
}

int os_file_close(os_file *f) {
    // Closing null is allowed but returns 0, the same value as a failed exit.
    if (!f) return 0;
    int rc = 0;
    if (f->ops && f->ops->exit) {
        rc = f->ops->exit(f->handle);
    } else {
        PL_ASSERT_LOG("pal", "ctx->ops->exit");
        pl_dump_stack();
    }
    // Unlinked after the handle is closed. errno is restored so that the caller still sees the one
    // exit left, and the unlink's own result is not reported.
    if (f->delete_on_close && f->path) {
        int eno = errno;
        unlink(f->path);
        errno = eno;
    }
    // The record is freed whatever exit returned, so f must not be used or closed again after a
    // failure.
    os_free(f->path);
    os_free(f);
    return rc;
}

// Dispatch.

#define OS_FILE_CALL(slot, fail, ...)                                                  \
    do {                                                                               \
        PL_CHECK("pal", f && f->ops && f->ops->slot, "ctx->ops->" #slot, fail);        \
        return f->ops->slot(f->handle, ##__VA_ARGS__);                                 \
    } while (0)

// Each wrapper names its slot and the value for a missing object or operation: -1 where the result
// is a count or position, 0 where it is a success flag.
ssize_t os_file_read(os_file *f, void *buf, size_t len) { OS_FILE_CALL(read, -1, buf, len); }
ssize_t os_file_write(os_file *f, const void *buf, size_t len) { OS_FILE_CALL(writ, -1, buf, len); }
ssize_t os_file_pread(os_file *f, void *buf, size_t len, int64_t off) { OS_FILE_CALL(pread, -1, buf, len, off); }
ssize_t os_file_pwrit(os_file *f, const void *buf, size_t len, int64_t off) {
    OS_FILE_CALL(pwrit, -1, buf, len, off);
}
ssize_t os_file_readv(os_file *f, const struct iovec *iov, int count) { OS_FILE_CALL(readv, -1, iov, count); }
ssize_t os_file_writv(os_file *f, const struct iovec *iov, int count) { OS_FILE_CALL(writv, -1, iov, count); }
ssize_t os_file_preadv(os_file *f, const struct iovec *iov, int count, int64_t off) {
    OS_FILE_CALL(preadv, -1, iov, count, off);
}
ssize_t os_file_pwritv(os_file *f, const struct iovec *iov, int count, int64_t off) {
    OS_FILE_CALL(pwritv, -1, iov, count, off);
}
// Here and in os_file_ftruncate 0 is failure and the operation's non-zero result is success, the
// reverse of the POSIX calls.
int os_file_fsync(os_file *f) { OS_FILE_CALL(sync, 0); }
int os_file_ftruncate(os_file *f, int64_t len) { OS_FILE_CALL(truncate, 0, len); }
int64_t os_file_seek(os_file *f, int64_t off, int whence) { OS_FILE_CALL(seek, -1, off, whence); }
int64_t os_file_offset(os_file *f) { OS_FILE_CALL(offset, -1); }
int64_t os_file_size(os_file *f) { OS_FILE_CALL(size, -1); }

int os_file_ioctl(os_file *f, int code, void *arg, size_t size) {
    // A null object gives 0 without a check message, so the control-code wrappers below accept
    // null too.
    if (!f) return 0;
    PL_CHECK("pal", f->ops && f->ops->ioctl, "ctx->ops->ioctl", 0);
    int rc = f->ops->ioctl(f->handle, code, arg, size);
    // Completes the info record for every kind that answers this code. The size test makes sure
    // the dev field lies inside the caller's buffer, and errno is restored so that the lookup
    // cannot hide the operation's own error.
    if (code == OS_FILE_GET_INFO && arg && size >= sizeof(os_file_info_rec)) {
        int fd = os_file_fd(f);
        auto *info = static_cast<os_file_info_rec *>(arg);
        int eno = errno;
        os_dev_get_model(fd, info->dev, sizeof info->dev, f->path);
        errno = eno;
    }
    return rc;
}

// Members.

int os_file_fd(const os_file *f)
{
    // The extended-attribute and the null, zero and random kinds hold no descriptor.
    if (!f || f->ops == &g_os_file_xattr_ops || f->ops == &g_os_file_null_ops || f->ops == &g_os_file_zero_ops ||
        f->ops == &g_os_file_random_ops)
        return -1;
    // Undoes the plus one: the stdout handle 2 gives descriptor 1.
    return static_cast<int>(f->handle - 1);
}
intptr_t os_file_get_member(const os_file *f) { return f ? f->handle : 0; }

int os_file_set_delete(os_file *f, int flag) {
    // Only noted here; the file is removed in os_file_close, and a later call with 0 cancels it.
    if (f) f->delete_on_close = flag;
    return 1;
}

const char *os_file_get_path(const os_file *f) { return f ? f->path : nullptr; }

// Reads the calling thread's current errno, so it must come directly after the failed call, before
// anything else can change it.
int os_file_last_verr(void) { return os_verr_get(errno); }

int os_file_last_vperror(const os_file *, errp *e) {
    // Saved first because filling e may change errno; restoring it lets the caller still read the
    // original error. The file object plays no part.
    int eno = errno;
    int code = os_verr_get(eno);
    errp_set(e, __FILE__, __LINE__, __func__, code, "%s", strerror(eno));
    errno = eno;
    return code;
}

int os_file_set_std_fd_proc(os_file *f, intptr_t handle, os_file_read_fn read_fn, os_file_writ_fn writ_fn) {
    if (!f || (f->ops != &g_os_file_stdin_ops && f->ops != &g_os_file_stdout_ops && f->ops != &g_os_file_stderr_ops)) {
        LOG2(LOG2_ERR, "pal", "error: only support stdin|stdout|stderr");
        return 0;
    }
    // The handle changes for this object alone, whereas the functions below go into the table
    // shared by all objects of that stream. A null function keeps the current one, and pread and
    // pwrit are not affected.
    f->handle = handle;
    if (read_fn) f->ops->read = read_fn;
    if (writ_fn) f->ops->writ = writ_fn;
    return 1;
}

// Special paths and error categories.

struct special_letter {
    const char *letter;
    int kind;
};

constexpr special_letter s_special_letters[] = {{"S", 1}, {"A", 2}, {"X", 3}};

int os_file_special_kind(const char *zz) {
    const char *parts[3] = {};
    int n = zz ? str_split_zz(zz, parts, 3, nullptr) : 0;
    // Three outcomes share the return value: -1 for an empty, unsplittable or unknown path, 0 for
    // a plain one-part path, and the letter's number otherwise. "file", "X", "name" gives 3.
    if (n <= 0) return -1;
    if (n == 1) return 0;
    for (const auto &row : s_special_letters) {
        if (strcmp(parts[1], row.letter) == 0) return row.kind;
    }
    return -1;
}

// One row maps an error number, valid only within its kind, to a category.
struct err_category {
    int kind;
    int eno;  // the extended-attribute kind reports Windows-style codes
    int category;
};

constexpr err_category s_err_categories[] = {
    {OS_FILE_ERR_KIND_XATTR, 2, 2},    {OS_FILE_ERR_KIND_XATTR, 55, 2}, {OS_FILE_ERR_KIND_XATTR, 23, 1},
    {OS_FILE_ERR_KIND_XATTR, 1117, 1}, {OS_FILE_ERR_KIND_LOCAL, EIO, 1}, {OS_FILE_ERR_KIND_LOCAL, ENXIO, 2},
};

int os_file_err_category(int kind, int eno) {
    // 0 is no error and 3 is any error without a row. EIO gives 1 for the local kind but 3 for the
    // extended-attribute kind, which has no row for that number.
    if (eno == 0) return 0;
    for (const auto &row : s_err_categories) {
        if (row.kind == kind && row.eno == eno) return row.category;
    }
    return 3;
}

// Control-code wrappers.

int os_file_info(const char *path, os_file_info_rec *info) {
    os_file *f = os_file_open(path, OS_FILE_RDONLY);
    if (!f) return 0;
    int rc = os_file_ioctl(f, OS_FILE_GET_INFO, info, sizeof(*info));
    // The close may change errno, so the value left by the query is kept for the caller.
    int eno = errno;
    os_file_close(f);
    errno = eno;
    return rc;
}

int os_file_stat(os_file *f, pl_stat_info *st) { return os_file_ioctl(f, OS_FILE_GET_STAT, st, sizeof(pl_stat_info)); }

int os_file_sparse_ranges(os_file *f, void *ranges, size_t size) {
    return os_file_ioctl(f, OS_FILE_GET_SPARSE_RANGES, ranges, size);
}

int os_file_ioctl_4(os_file *f) { return os_file_ioctl(f, OS_FILE_IOCTL_4, nullptr, 0); }

int os_file_punch(os_file *f, int mode, uint64_t off, uint64_t len) {
    // The record lives on this stack frame, so the ioctl operation may use it only during the
    // call.
    os_file_punch_rec rec = {mode, off, len};
    return os_file_ioctl(f, OS_FILE_PUNCH, &rec, sizeof(rec));
}

int os_file_set_times(os_file *f, const os_file_times *times) {
    // The cast only fits the untyped ioctl argument; the times are input.
    return os_file_ioctl(f, OS_FILE_SET_TIMES, const_cast<os_file_times *>(times), sizeof(os_file_times));
}

int os_file_range_lock(os_file *f, int type, uint64_t start, uint64_t len) {
    os_file_lock_rec rec = {type, start, len};
    return os_file_ioctl(f, OS_FILE_RANGE_LOCK, &rec, sizeof(rec));
}

int os_file_read_write_timeout(os_file *f, int is_read, int ms) {
    // Keeps the timeout between 1 second and 10 minutes, adjusting it instead of refusing. 500 ms
    // is logged as 0 s and becomes 1000; 700000 ms is logged as 700 s and becomes 600000. Zero and
    // negative values also become 1000.
    if (ms < 1000) {
        LOG2(LOG2_WARN, "pal", "timeout=%ds fix=%ds error: too short\n", ms / 1000, 1);
        ms = 1000;
    } else if (ms > 600000) {
        LOG2(LOG2_WARN, "pal", "timeout=%ds fix=%ds error: too long\n", ms / 1000, 600);
        ms = 600000;
    }
    // Passed on in milliseconds as a 32-bit value; only the log lines use seconds.
    int32_t value = ms;
    return os_file_ioctl(f, is_read ? OS_FILE_READ_TIMEOUT : OS_FILE_WRITE_TIMEOUT, &value, sizeof(value));
}

int os_file_read_timeout(os_file *f, int ms) { return os_file_read_write_timeout(f, 1, ms); }
int os_file_write_timeout(os_file *f, int ms) { return os_file_read_write_timeout(f, 0, ms); }

int os_file_ioctl_10(os_file *f, void *ptr, int32_t n) {
    os_file_ioctl10_rec rec = {ptr, n};
    return os_file_ioctl(f, OS_FILE_IOCTL_10, &rec, sizeof(rec));
}

// ptr itself is the argument, not the address of a record holding it as in os_file_ioctl_10.
int os_file_ioctl_11(os_file *f, void *ptr) { return os_file_ioctl(f, OS_FILE_IOCTL_11, ptr, sizeof(void *)); }

// The mode travels in place of the argument pointer.
int os_file_chmod(os_file *f, int mode) {
    // Mode 0644 arrives as the pointer value 420 with size 0, so the operation must convert arg
    // back to an integer and never read through it.
    return os_file_ioctl(f, OS_FILE_CHMOD, reinterpret_cast<void *>(static_cast<intptr_t>(mode)), 0);
}

int os_file_chown(os_file *f, int user, int group) {
    os_file_owner_rec rec = {user, group};
    return os_file_ioctl(f, OS_FILE_CHOWN, &rec, sizeof(rec));
}
