// File objects: an open file of the OS layer behind a per-kind operations
// table. The path chooses the kind: registered kinds are asked first, then
// "/dev/<name>" (prefix in any case, also "\dev\") reaches a built-in device
// kind, a NUL-separated path with kind letter "X" the extended-attribute kind,
// and everything else the local "file" kind.
//
// The caller owns an object from os_file_open* and frees it with
// os_file_close; the path text inside it is the object's. Objects carry no
// lock: one caller at a time. os_file_set_std_fd_proc and
// os_file_driver_register change process-wide tables and are called on the
// main thread only.
//
// Results: transfers and positions give a count or -1; exit, sync, truncate
// and control codes give 1 for done and 0 for failed. errno stays as the
// system left it.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

struct errp;
struct pl_stat_info;
struct os_file_times;

// Library open flags.
constexpr uint32_t OS_FILE_RDONLY = 0x1;
constexpr uint32_t OS_FILE_WRONLY = 0x2;
constexpr uint32_t OS_FILE_RDWR = 0x4;
constexpr uint32_t OS_FILE_CREATE = 0x8;  // mode 0644
constexpr uint32_t OS_FILE_APPEND = 0x10;
constexpr uint32_t OS_FILE_TRUNC = 0x20;
constexpr uint32_t OS_FILE_DIRECT = 0x40;
constexpr uint32_t OS_FILE_OFLAG = 0x80;  // set by the open-style conversion; no kind reads it
constexpr uint32_t OS_FILE_SHARE_READ = 0x100;
constexpr uint32_t OS_FILE_SHARE_WRITE = 0x200;
constexpr uint32_t OS_FILE_SHARE_DELETE = 0x400;
constexpr uint32_t OS_FILE_SYNC = 0x800;
constexpr uint32_t OS_FILE_VSS = 0x10000;        // ignored
constexpr uint32_t OS_FILE_ATTR_CREATE = 0x40000;  // no kind reads it
constexpr uint32_t OS_FILE_SPECIAL = 0x80000;    // path, kind letter, name as a multi-string
constexpr uint32_t OS_FILE_TYPE_QUERY = 0x100000;

// Control codes.
constexpr int OS_FILE_GET_INFO = 0;
constexpr int OS_FILE_GET_ERR = 1;
constexpr int OS_FILE_GET_STAT = 2;
constexpr int OS_FILE_GET_SPARSE_RANGES = 3;
constexpr int OS_FILE_IOCTL_4 = 4;
constexpr int OS_FILE_PUNCH = 5;
constexpr int OS_FILE_SET_TIMES = 6;
constexpr int OS_FILE_RANGE_LOCK = 7;
constexpr int OS_FILE_READ_TIMEOUT = 8;
constexpr int OS_FILE_WRITE_TIMEOUT = 9;
constexpr int OS_FILE_IOCTL_10 = 10;
constexpr int OS_FILE_IOCTL_11 = 11;
constexpr int OS_FILE_CHMOD = 12;
constexpr int OS_FILE_CHOWN = 13;

// Kinds of the information record.
constexpr int OS_FILE_KIND_DIR = 1;
constexpr int OS_FILE_KIND_FILE = 2;
constexpr int OS_FILE_KIND_CHAR = 3;
constexpr int OS_FILE_KIND_BLOCK = 5;

// Range lock types; OS_FILE_LOCK_NOWAIT is added to the first two.
constexpr int OS_FILE_LOCK_SHARED = 1;
constexpr int OS_FILE_LOCK_EXCL = 2;
constexpr int OS_FILE_LOCK_UNLOCK = 3;
constexpr int OS_FILE_LOCK_NOWAIT = 0x10;

// Kind codes of os_file_err_category.
constexpr int OS_FILE_ERR_KIND_XATTR = 1;
constexpr int OS_FILE_ERR_KIND_LOCAL = 2;

#define OS_FILE_DEV_TEXT_SIZE 128

// Argument of code 0.
struct os_file_info_rec {
    int32_t kind;
    uint64_t size;
    uint64_t offset;
    uint32_t block_size;
    char dev[OS_FILE_DEV_TEXT_SIZE];
};

// Argument of code 5.
struct os_file_punch_rec {
    int32_t mode;
    uint64_t offset;
    uint64_t length;
};

// Argument of code 7.
struct os_file_lock_rec {
    int32_t type;
    uint64_t start;
    uint64_t length;
};

// Argument of code 10.
struct os_file_ioctl10_rec {
    void *ptr;
    int32_t n;
};

// Argument of code 13.
struct os_file_owner_rec {
    int32_t user;
    int32_t group;
};

using os_file_read_fn = ssize_t (*)(intptr_t h, void *buf, size_t len);
using os_file_writ_fn = ssize_t (*)(intptr_t h, const void *buf, size_t len);

// A kind's operations; any slot but name may be empty.
struct os_file_ops {
    const char *name = nullptr;
    intptr_t (*init)(const char *path, uint32_t flags) = nullptr;
    intptr_t (*init2)(const char *path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t attributes) = nullptr;
    intptr_t (*init3)(const char *path, int native_flags, int mode) = nullptr;
    intptr_t (*open_special)(const char *path, char kind, const char *name, uint32_t flags) = nullptr;
    int (*exit)(intptr_t h) = nullptr;
    os_file_read_fn read = nullptr;
    os_file_writ_fn writ = nullptr;
    ssize_t (*pread)(intptr_t h, void *buf, size_t len, int64_t off) = nullptr;
    ssize_t (*pwrit)(intptr_t h, const void *buf, size_t len, int64_t off) = nullptr;
    ssize_t (*readv)(intptr_t h, const struct iovec *iov, int count) = nullptr;
    ssize_t (*writv)(intptr_t h, const struct iovec *iov, int count) = nullptr;
    ssize_t (*preadv)(intptr_t h, const struct iovec *iov, int count, int64_t off) = nullptr;
    ssize_t (*pwritv)(intptr_t h, const struct iovec *iov, int count, int64_t off) = nullptr;
    int (*sync)(intptr_t h) = nullptr;
    int (*truncate)(intptr_t h, int64_t len) = nullptr;
    int64_t (*seek)(intptr_t h, int64_t off, int whence) = nullptr;
    int64_t (*offset)(intptr_t h) = nullptr;
    int64_t (*size)(intptr_t h) = nullptr;
    int (*ioctl)(intptr_t h, int code, void *arg, size_t size) = nullptr;
};

// A registered kind: probe gives the table for a path, or none to pass.
struct os_file_driver {
    const char *name;
    const os_file_ops *(*probe)(const char *path);
};

struct os_file {
    intptr_t handle;  // descriptor kinds: descriptor + 1, 0 for none
    os_file_ops *ops;
    char *path;  // owned
    int32_t delete_on_close;
};

// The built-in tables, shared by every object of their kind.
extern os_file_ops g_os_file_stdin_ops;
extern os_file_ops g_os_file_stdout_ops;
extern os_file_ops g_os_file_stderr_ops;
extern os_file_ops g_os_file_null_ops;
extern os_file_ops g_os_file_zero_ops;
extern os_file_ops g_os_file_random_ops;
// The extended-attribute table, defined by its module.
extern os_file_ops g_os_file_xattr_ops;

// The table for a path (never none).
os_file_ops *os_file_ops_find(const char *path);
// 0, or -1 when all four entries are taken.
int os_file_driver_register(const os_file_driver *drv);

os_file *os_file_open(const char *path, uint32_t flags);
// Windows-style create; security is ignored.
os_file *os_file_open2(const char *path, uint32_t access, uint32_t share, const void *security, uint32_t disposition,
                       uint32_t attributes);
// Open-style (O_*) flags and creation mode.
os_file *os_file_open3(const char *path, int oflags, int mode);
// The exit result; the record is freed in every case (none gives 0).
int os_file_close(os_file *f);

ssize_t os_file_read(os_file *f, void *buf, size_t len);
ssize_t os_file_write(os_file *f, const void *buf, size_t len);
ssize_t os_file_pread(os_file *f, void *buf, size_t len, int64_t off);
ssize_t os_file_pwrit(os_file *f, const void *buf, size_t len, int64_t off);
ssize_t os_file_readv(os_file *f, const struct iovec *iov, int count);
ssize_t os_file_writv(os_file *f, const struct iovec *iov, int count);
ssize_t os_file_preadv(os_file *f, const struct iovec *iov, int count, int64_t off);
ssize_t os_file_pwritv(os_file *f, const struct iovec *iov, int count, int64_t off);
int os_file_fsync(os_file *f);
int os_file_ftruncate(os_file *f, int64_t len);
int64_t os_file_seek(os_file *f, int64_t off, int whence);
int64_t os_file_offset(os_file *f);
int64_t os_file_size(os_file *f);
int os_file_ioctl(os_file *f, int code, void *arg, size_t size);

int os_file_fd(const os_file *f);
intptr_t os_file_get_member(const os_file *f);
int os_file_set_delete(os_file *f, int flag);
const char *os_file_get_path(const os_file *f);

// The library code of the current errno.
int os_file_last_verr(void);
// Fills e with that code and the errno text; gives the code.
int os_file_last_vperror(const os_file *f, errp *e);

// Standard kinds only: sets the handle and, where given, the kind's shared
// read or write procedure. 1, or 0 for another kind.
int os_file_set_std_fd_proc(os_file *f, intptr_t handle, os_file_read_fn read, os_file_writ_fn writ);

// 0 single part, 1 "S", 2 "A", 3 "X", -1 no part or another letter.
int os_file_special_kind(const char *zz);
// The category control code 1 reports for errno under a kind code.
int os_file_err_category(int kind, int eno);

// Control-code wrappers (1 done, 0 failed).
int os_file_info(const char *path, os_file_info_rec *info);
int os_file_stat(os_file *f, pl_stat_info *st);
int os_file_sparse_ranges(os_file *f, void *ranges, size_t size);
int os_file_ioctl_4(os_file *f);
int os_file_punch(os_file *f, int mode, uint64_t off, uint64_t len);
int os_file_set_times(os_file *f, const os_file_times *times);
int os_file_range_lock(os_file *f, int type, uint64_t start, uint64_t len);
// Milliseconds are held to 1000..600000 (warn line when changed).
int os_file_read_write_timeout(os_file *f, int is_read, int ms);
int os_file_read_timeout(os_file *f, int ms);
int os_file_write_timeout(os_file *f, int ms);
int os_file_ioctl_10(os_file *f, void *ptr, int32_t n);
int os_file_ioctl_11(os_file *f, void *ptr);
int os_file_chmod(os_file *f, int mode);
int os_file_chown(os_file *f, int user, int group);
