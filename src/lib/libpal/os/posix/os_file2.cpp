/*
 * Implements the file operations table for local files on top of POSIX calls. A handle is the
 * descriptor plus one, so 0 can mean no file; the three open functions make such handles and fd_of
 * turns them back. Reads, writes and seeks return the system's count or offset, or -1, while most
 * other operations turn success into 1 and failure into 0, leaving the reason in errno. Control
 * codes go through a second table, s_ctl_rows. Sizes need more care than the rest, because block
 * devices and pseudo files can report 0.
 */
#include "libpal/os/posix/os_file2.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "libpal/env/pl_check.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/os/os_lock.h"

// Handle 1 is descriptor 0. Callers check for handle 0 first, which would become -1.
static int fd_of(intptr_t h) { return static_cast<int>(h - 1); }

struct flag_row {
    uint32_t lib;
    int native;
};

// Flags that simply add a bit. The access mode is not among them, because O_RDONLY, O_WRONLY and
// O_RDWR are values of one field, not separate bits.
constexpr flag_row s_flag_rows[] = {
    {OS_FILE_CREATE, O_CREAT}, {OS_FILE_APPEND, O_APPEND}, {OS_FILE_TRUNC, O_TRUNC},
    {OS_FILE_DIRECT, O_DIRECT}, {OS_FILE_SYNC, O_SYNC},
};

int os_local_file_flags(uint32_t flags) {
    int native = O_RDONLY;
    // The first match wins, so read-only beats the others when several are set; with none set the
    // file is opened read-only.
    if (flags & OS_FILE_RDONLY)
        native = O_RDONLY;
    else if (flags & OS_FILE_WRONLY)
        native = O_WRONLY;
    else if (flags & OS_FILE_RDWR)
        native = O_RDWR;
    for (const auto &row : s_flag_rows) {
        if (flags & row.lib) native |= row.native;
    }
    // O_NONBLOCK keeps the open itself from waiting, for example on a FIFO without a writer;
    // open_blocking takes it off again.
    return native | O_NONBLOCK | O_LARGEFILE;
}

// Transfers block once the open is done. The program's own files are closed
// on exec: the commands it starts inherit none of them.
static intptr_t open_blocking(const char *path, int native, mode_t mode) {
    int fd = open(path, native | O_CLOEXEC, mode);
    if (fd < 0) return 0;
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        // close may change errno, and the caller should see why fcntl failed.
        int eno = errno;
        close(fd);
        errno = eno;
        return 0;
    }
    return fd + 1;
}

intptr_t os_local_file_init(const char *path, uint32_t flags) {
    PL_CHECK("pal", path, "path", 0);
    int native = os_local_file_flags(flags);
    intptr_t h = open_blocking(path, native, 0644);
    // A second try makes sense only for a file to be created whose directory may be missing.
    // Permission errors return at once, as new directories would not cure them.
    if (h || !(flags & OS_FILE_CREATE) || errno == EPERM || errno == EACCES) return h;
    int eno = errno;
    if (os_mkdir_parent(path) != 0) {
        // Reports why the open failed, not why the directory could not be made.
        errno = eno;
        return 0;
    }
    return open_blocking(path, native, 0644);
}

static intptr_t local_init2(const char *path, uint32_t access, uint32_t, uint32_t disposition, uint32_t) {
    PL_CHECK("pal", path, "path", 0);
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    if (disposition == 1 && lstat(path, &st) == 0) {
        errno = EEXIST;
        return 0;
    }
    return os_local_file_init(path, static_cast<uint32_t>(os_aflag2pf(access, disposition)));
}

// Takes native open flags as they are, adding only O_CLOEXEC. Unlike open_blocking it leaves
// O_NONBLOCK in place if the caller passed it.
static intptr_t local_init3(const char *path, int native, int mode) {
    PL_CHECK("pal", path, "path", 0);
    int fd = open(path, native | O_CLOEXEC, static_cast<mode_t>(mode));
    return fd < 0 ? 0 : fd + 1;
}

static int local_exit(intptr_t h) {
    PL_CHECK("pal", h, "file", 0);
    return close(fd_of(h)) == 0;
}

static ssize_t local_read(intptr_t h, void *buf, size_t len) {
    PL_CHECK("pal", h && buf, "file && data", -1);
    // One system call, no loop: a short count is possible and the caller has to continue from
    // there. The same holds for the other transfer functions.
    return read(fd_of(h), buf, len);
}

static ssize_t local_writ(intptr_t h, const void *buf, size_t len) {
    PL_CHECK("pal", h && buf, "file && data", -1);
    return write(fd_of(h), buf, len);
}

static ssize_t local_pread(intptr_t h, void *buf, size_t len, int64_t off) {
    PL_CHECK("pal", h && buf, "file && data", -1);
    // Leaves the file position alone, so threads can share a handle as long as each brings its own
    // offset.
    return pread(fd_of(h), buf, len, off);
}

static ssize_t local_pwrit(intptr_t h, const void *buf, size_t len, int64_t off) {
    PL_CHECK("pal", h && buf, "file && data", -1);
    return pwrite(fd_of(h), buf, len, off);
}

static ssize_t local_readv(intptr_t h, const struct iovec *iov, int count) {
    PL_CHECK("pal", h && iov && count > 0, "file && list && size", -1);
    return readv(fd_of(h), iov, count);
}

static ssize_t local_writv(intptr_t h, const struct iovec *iov, int count) {
    PL_CHECK("pal", h && iov && count > 0, "file && list && size", -1);
    return writev(fd_of(h), iov, count);
}

// The positional vector calls leave the file position where it was.
static ssize_t local_preadv(intptr_t h, const struct iovec *iov, int count, int64_t off) {
    PL_CHECK("pal", h && iov && count > 0, "file && list && size", -1);
    return preadv(fd_of(h), iov, count, off);
}

static ssize_t local_pwritv(intptr_t h, const struct iovec *iov, int count, int64_t off) {
    PL_CHECK("pal", h && iov && count > 0, "file && list && size", -1);
    return pwritev(fd_of(h), iov, count, off);
}

static int local_sync(intptr_t h) {
    PL_CHECK("pal", h, "file", 0);
    return fsync(fd_of(h)) == 0;
}

static int local_truncate(intptr_t h, int64_t len) {
    PL_CHECK("pal", h, "file", 0);
    return ftruncate(fd_of(h), len) == 0;
}

static int64_t local_seek(intptr_t h, int64_t off, int whence) {
    PL_CHECK("pal", h, "file", -1);
    // whence is handed on unchanged, so it takes the SEEK_ values of lseek.
    return lseek(fd_of(h), off, whence);
}

static int64_t local_offset(intptr_t h) {
    PL_CHECK("pal", h, "file", -1);
    return lseek(fd_of(h), 0, SEEK_CUR);
}

// Size probe of pseudo files.

constexpr int64_t PROBE_BLOCK = 4096;
constexpr int PROBE_MAX_DOUBLINGS = 102400;

static bool block_whole(int fd, int64_t off) {
    char buf[PROBE_BLOCK];
    // A short read counts as failure just like an error, so a partial last block is not whole.
    return pread(fd, buf, sizeof(buf), off) == PROBE_BLOCK;
}

// End of the last whole readable 4096-byte block; 0 when none, or when the
// doubling would pass the largest offset.
static int64_t probe_size(int fd) {
    // A truly empty file leaves here with 0.
    if (!block_whole(fd, 0)) return 0;
    int64_t lo = 0;
    int64_t hi = PROBE_BLOCK;
    // From here on the block at lo reads whole; the loop ends when the one at hi does not. With
    // 20000 readable bytes, blocks 4096 and 8192 succeed and 16384 fails, leaving lo 8192 and hi
    // 16384.
    for (int i = 0; block_whole(fd, hi); i++) {
        // The offset test ends an endless file first: hi starts at 2^12 and passes INT64_MAX / 4
        // at 2^61, after 49 doublings.
        if (i >= PROBE_MAX_DOUBLINGS || hi > INT64_MAX / 4) return 0;
        lo = hi;
        hi *= 2;
    }
    while (hi - lo > PROBE_BLOCK) {
        // Rounding keeps mid on a block boundary and strictly between lo and hi. In the example
        // mid is 12288, which reads whole, so lo moves there, the gap is 4096 and the result is
        // 16384.
        int64_t mid = lo + (hi - lo) / 2 / PROBE_BLOCK * PROBE_BLOCK;
        if (block_whole(fd, mid))
            lo = mid;
        else
            hi = mid;
    }
    return lo + PROBE_BLOCK;
}

static int64_t block_dev_size(int fd) {
    uint64_t bytes = 0;
    // This request answers in bytes, so no sector size is involved.
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) return static_cast<int64_t>(bytes);
    int sector = 0;
    unsigned long count = 0;
    if (ioctl(fd, BLKSSZGET, &sector) != 0 || ioctl(fd, BLKGETSIZE, &count) != 0) return 0;
    return static_cast<int64_t>(sector) * static_cast<int64_t>(count);
}

int64_t os_local_file_size(intptr_t h) {
    PL_CHECK("pal", h, "file", -1);
    int fd = fd_of(h);
    off_t cur = lseek(fd, 0, SEEK_CUR);
    off_t end = lseek(fd, 0, SEEK_END);
    // Finding the end moves the shared file position, so it is put back. Meanwhile no other thread
    // may read, write or seek through the position of the same descriptor.
    if (cur >= 0) lseek(fd, cur, SEEK_SET);
    // 0 is not trusted as a size, since pseudo files report it too; together with a failed seek it
    // leads to fstat.
    if (end != 0 && end != -1) return end;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "fstat error: ");
        return -1;
    }
    if (S_ISBLK(st.st_mode)) return block_dev_size(fd);
    // A regular file of length 0 may still have content, as under /proc, so it is measured by
    // reading.
    if (st.st_size == 0 && S_ISREG(st.st_mode)) return probe_size(fd);
    return st.st_size;
}

constexpr size_t s_block_sizes[] = {512, 1024, 2048, 4096};

uint32_t os_local_file_block_size(intptr_t h) {
    PL_CHECK("pal", h, "file", 0);
    char buf[4096];
    // Ascending order yields the smallest size that can be read whole at offset 0. A file of 300
    // bytes fails them all and gives 0, which local_info replaces by 512.
    for (size_t size : s_block_sizes) {
        if (pread(fd_of(h), buf, size, 0) == static_cast<ssize_t>(size)) return static_cast<uint32_t>(size);
    }
    return 0;
}

// Control codes.

static int local_info(int fd, intptr_t h, os_file_info_rec *info) {
    // Zeroing makes block_size 0 mean not yet known, which the two fallbacks below rely on.
    memset(info, 0, sizeof(*info));
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) {
        info->kind = OS_FILE_KIND_DIR;
        info->block_size = 512;
    } else if (S_ISBLK(st.st_mode)) {
        int sector = 0;
        info->kind = OS_FILE_KIND_BLOCK;
        if (ioctl(fd, BLKSSZGET, &sector) == 0 && sector > 0) info->block_size = static_cast<uint32_t>(sector);
    } else {
        info->kind = OS_FILE_KIND_FILE;
    }
    if (info->block_size == 0) info->block_size = os_local_file_block_size(h);
    if (info->block_size == 0) info->block_size = 512;
    int64_t size = st.st_size;
    // Block devices have st_size 0, so the fuller size search takes over.
    if (size == 0) size = os_local_file_size(h);
    info->size = size < 0 ? 0 : static_cast<uint64_t>(size);
    // Still the caller's position, because os_local_file_size restores it.
    off_t cur = lseek(fd, 0, SEEK_CUR);
    info->offset = cur < 0 ? 0 : static_cast<uint64_t>(cur);
    return 1;
}

static int os_local_file_stat(int fd, pl_stat_info *out) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "fstat error: ");
        return 0;
    }
    os_stat_to_pl(&st, out);
    return 1;
}

// A time whose seconds are 0 stays as it is.
static int local_set_times(int fd, const os_file_times *t) {
    struct timespec ts[2];
    for (int i = 0; i < 2; i++) {
        ts[i].tv_sec = t->t[i].sec;
        // Entry 0 is the access time and entry 1 the modification time, in the order futimens
        // expects.
        ts[i].tv_nsec = t->t[i].sec == 0 ? UTIME_OMIT : static_cast<long>(t->t[i].nsec);
    }
    if (futimens(fd, ts) == 0) return 1;
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    const struct timespec kept[2] = {st.st_atim, st.st_mtim};
    struct timeval tv[2];
    for (int i = 0; i < 2; i++) {
        // futimes has no way to omit a time, so the current one is written back. It must come from
        // kept, as ts holds UTIME_OMIT there, which is no real nanosecond value.
        const struct timespec &src = t->t[i].sec == 0 ? kept[i] : ts[i];
        tv[i].tv_sec = src.tv_sec;
        tv[i].tv_usec = src.tv_nsec / 1000;
    }
    return futimes(fd, tv) == 0;
}

static int local_range_lock(int fd, const os_file_lock_rec *rec) {
    // The low four bits of type select the operation; the full value is passed on. Both lock calls
    // return 0 for success, which becomes 1 here.
    if ((rec->type & 0xf) == OS_FILE_LOCK_UNLOCK) return os_file_unlock(fd, rec->type, rec->start, rec->length) == 0;
    return os_file_lock(fd, rec->type, rec->start, rec->length) == 0;
}

static int ctl_info(int fd, intptr_t h, void *arg) { return local_info(fd, h, static_cast<os_file_info_rec *>(arg)); }

// Reads the thread's current errno, so it has to be asked right after the failed call, before
// anything else can overwrite it.
static int ctl_err(int, intptr_t, void *arg) {
    *static_cast<int32_t *>(arg) = os_file_err_category(OS_FILE_ERR_KIND_LOCAL, errno);
    return 1;
}

static int ctl_stat(int fd, intptr_t, void *arg) { return os_local_file_stat(fd, static_cast<pl_stat_info *>(arg)); }

static int ctl_sparse(int, intptr_t, void *) {
    LOG2(LOG2_ERR, "pal", "OS_FILE_GET_SPARSE_RANGES not imp!");
    return 0;
}

// Codes routed here succeed without any effect on the file; the table sends both timeout codes
// this way.
static int ctl_accept(int, intptr_t, void *) { return 1; }

static int ctl_punch(int fd, intptr_t, void *arg) {
    const auto *rec = static_cast<const os_file_punch_rec *>(arg);
    // PUNCH_HOLE has to be combined with KEEP_SIZE. The range then reads as zeros and the file
    // length stays; a file system without hole support makes this return 0.
    return fallocate(fd, FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE, static_cast<off_t>(rec->offset),
                     static_cast<off_t>(rec->length)) == 0;
}

static int ctl_times(int fd, intptr_t, void *arg) { return local_set_times(fd, static_cast<const os_file_times *>(arg)); }

static int ctl_lock(int fd, intptr_t, void *arg) { return local_range_lock(fd, static_cast<const os_file_lock_rec *>(arg)); }

// The mode travels in place of the argument pointer.
static int ctl_chmod(int fd, intptr_t, void *arg) {
    return fchmod(fd, static_cast<mode_t>(reinterpret_cast<intptr_t>(arg))) == 0;
}

static int ctl_chown(int fd, intptr_t, void *arg) {
    const auto *rec = static_cast<const os_file_owner_rec *>(arg);
    return fchown(fd, static_cast<uid_t>(rec->user), static_cast<gid_t>(rec->group)) == 0;
}

// needs_arg makes the dispatcher refuse a null argument before fn, which casts and uses it
// unchecked.
struct ctl_row {
    int code;
    bool needs_arg;
    int (*fn)(int fd, intptr_t h, void *arg);
};

// Chmod must not require an argument: mode 0 travels as a null pointer and is valid.
constexpr ctl_row s_ctl_rows[] = {
    {OS_FILE_GET_INFO, true, ctl_info},         {OS_FILE_GET_ERR, true, ctl_err},
    {OS_FILE_GET_STAT, true, ctl_stat},         {OS_FILE_GET_SPARSE_RANGES, false, ctl_sparse},
    {OS_FILE_IOCTL_4, false, ctl_accept},       {OS_FILE_PUNCH, true, ctl_punch},
    {OS_FILE_SET_TIMES, true, ctl_times},       {OS_FILE_RANGE_LOCK, true, ctl_lock},
    {OS_FILE_READ_TIMEOUT, false, ctl_accept},  {OS_FILE_WRITE_TIMEOUT, false, ctl_accept},
    {OS_FILE_CHMOD, false, ctl_chmod},          {OS_FILE_CHOWN, true, ctl_chown},
};

// The size argument is ignored, so arg must point to the record type that belongs to code. An
// unknown code gives 0 with errno EPERM.
int os_local_file_ioctl(intptr_t h, int code, void *arg, size_t) {
    PL_CHECK("pal", h, "file", 0);
    for (const auto &row : s_ctl_rows) {
        if (row.code != code) continue;
        PL_CHECK("pal", !row.needs_arg || arg, "arg", 0);
        return row.fn(fd_of(h), h, arg);
    }
    errno = EPERM;
    return 0;
}

// Callers must test open_special before using it, as local files have none. Handles from any of
// the three open functions work with all other entries. Designated initializers have to follow the
// order of the fields in os_file_ops.
os_file_ops g_os_local_file_ops = {
    .name = "file",
    .init = os_local_file_init,
    .init2 = local_init2,
    .init3 = local_init3,
    .open_special = nullptr,
    .exit = local_exit,
    .read = local_read,
    .writ = local_writ,
    .pread = local_pread,
    .pwrit = local_pwrit,
    .readv = local_readv,
    .writv = local_writv,
    .preadv = local_preadv,
    .pwritv = local_pwritv,
    .sync = local_sync,
    .truncate = local_truncate,
    .seek = local_seek,
    .offset = local_offset,
    .size = os_local_file_size,
    .ioctl = os_local_file_ioctl,
};
