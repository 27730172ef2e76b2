// The virtual file system: mounts of a local directory or an archive (a
// file or a block in memory) made from a URL, and files and directories
// opened on them through one set of calls whatever holds the data. A table
// of drivers decides which driver serves a URL: "physfs" (archives) is asked
// first, "file" (directories) takes every other URL.
//
// Mounts (vfs_ctx) and handles (vfs_handle) are the library's: the caller
// holds the pointer from vfs_mount* or an open and gives it back to
// vfs_umount or vfs_close, which free it. Every record begins with the magic
// 0x55aa55aa and its type, and every call looks a pointer up in the set of
// live records before reading it, so a stale or foreign pointer is refused
// (-1, or none for calls that return a record or text). vfs_umount closes
// whatever is still open on the mount.
//
// Failures of a driver are kept in the mount's error record (never cleared
// by a later success), read back with vfs_errno and vfs_strerror.
//
// Locks: each mount's mutex guards its two handle lists; the live set has
// its own mutex. Driver calls, the registry and the initialised flag are not
// guarded: calls on one mount, and libvfs_init/libvfs_uninit, must not
// overlap. Log tag "vfs_loc".
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstdint>

#include "libpal/comm/verrmsg.h"
#include "libpal/env/mutex.h"
#include "libpal/memory/memory.h"

struct kxfile_drv;
struct os_dirent;
struct os_file_times;
struct os_vol_info;
struct pl_stat_info;
struct vfs_ctx;
struct cache_pread_ctx;
struct cache_pwrite_ctx;

constexpr uint32_t VFS_MAGIC = 0x55aa55aa;
constexpr uint32_t VFS_TYPE_MOUNT = 1;
constexpr uint32_t VFS_TYPE_FILE = 2;
constexpr uint32_t VFS_TYPE_DIR = 3;

constexpr int VFS_DRV_FILE = 1;
constexpr int VFS_DRV_PHYSFS = 4;

// A driver's operations; a slot may be empty. dh is the driver's mount
// handle, fh its file handle, dir its directory handle. Offsets of -1 mean
// the current position.
struct vfs_drv {
    int type;
    const char *name;
    int (*init)(void);
    int (*fini)(void);
    int (*probe)(const char *url);  // 0: this driver serves the URL
    void *(*mount)(const char *url, int flags, errp *err, vfs_ctx *mount);
    int (*umount)(void *dh);
    int (*statfs)(void *dh, os_vol_info *out);
    int (*query)(void *dh, int *out, va_list ap);
    void *(*open)(void *dh, const char *path, uint32_t flags);  // library open flags
    void *(*wopen)(void *dh, const char *path, uint32_t access, uint32_t share, const void *reserved,
                   uint32_t disposition, uint32_t attributes, const void *reserved2);
    void *(*open2)(void *dh, const char *path, int oflags, int mode);
    int (*close)(void *fh);
    ssize_t (*read)(void *fh, void *buf, size_t len, int64_t off);
    ssize_t (*write)(void *fh, const void *buf, size_t len, int64_t off);
    int (*fsync)(void *fh);
    int64_t (*lseek)(void *fh, int64_t off, int whence);
    int (*fstat)(void *fh, pl_stat_info *out);
    int (*ftruncate)(void *fh, int64_t len);
    int (*futime)(void *fh, const os_file_times *times);
    int (*flock)(void *fh, int type, int64_t start, int64_t len);
    void *(*opendir)(void *dh, const char *path, const char *filter);
    os_dirent *(*readdir)(void *dir);
    int (*seekdir)(void *dir, int64_t index);
    int64_t (*telldir)(void *dir);
    int (*closedir)(void *dir);
    // h: dh, or fh for the file commands; argsize as the command defines it
    int (*ioctl)(void *h, int cmd, void *arg, ssize_t argsize);
};

struct vfs_ctx {
    uint32_t magic;
    uint32_t type;
    void *dh;
    ptr_array files;  // open file handles
    ptr_array dirs;   // open directory handles
    const vfs_drv *drv;
    errp err;
    mutex lock;  // guards files and dirs
    uint32_t wcache_size;
    uint32_t rcache_size;
    char *mnt_dir;  // owned, or none
    uint32_t mnt_dir_len;
};

struct vfs_handle {
    uint32_t magic;
    uint32_t type;
    uint32_t flags;  // library open flags; 0 for a directory
    void *dh;        // the driver's file or directory handle
    vfs_ctx *mount;
    char *path;  // owned
    cache_pwrite_ctx *wcache;
    cache_pread_ctx *rcache;
    uint8_t cache_ready;
};

// 0, or -1 after a driver's init failed (logged at crit, which ends the
// process). Does nothing while initialised.
int libvfs_init(void);
// Unmounts the stream layer's volumes and every other live mount, finalises
// the drivers; 0.
int libvfs_uninit(void);

// The URL's query may hold rcache_size and wcache_size (size texts, default
// "2m", 0 for no cache); errp (may be none) receives the mount's error
// record when the mount fails.
vfs_ctx *vfs_mount2(const char *url, int flags, errp *err);
vfs_ctx *vfs_mount(const char *url, errp *err);
int vfs_umount(vfs_ctx *mount);
int vfs_statfs(vfs_ctx *mount, os_vol_info *out);
int vfs_query(vfs_ctx *mount, int *out, ...);
int vfs_set_mnt_dir(vfs_ctx *mount, const char *dir);
// "file_name=%s h=%x\n" per open file, then "dir_name=%s h=%x\n" per open
// directory, as a new text (os_free); none for a bad mount or nothing open.
char *vfs_dump_handles(vfs_ctx *mount);

vfs_handle *vfs_open(vfs_ctx *mount, const char *path, uint32_t flags);
vfs_handle *vfs_wopen(vfs_ctx *mount, const char *path, uint32_t access, uint32_t share, const void *reserved,
                      uint32_t disposition, uint32_t attributes, const void *reserved2);
vfs_handle *vfs_open2(vfs_ctx *mount, const char *path, int oflags, int mode);
// Writes the write-behind data out first: when that fails, -1 and the
// handle stays open.
int vfs_close(vfs_handle *fh);
// At the current position, past the caches.
ssize_t vfs_read(vfs_handle *fh, void *buf, size_t len);
ssize_t vfs_write(vfs_handle *fh, const void *buf, size_t len);
int64_t vfs_lseek(vfs_handle *fh, int64_t off, int whence);
int vfs_fsync(vfs_handle *fh);

// Live-record checks: the record when h is alive with that type, else none.
vfs_ctx *vfs_mount_check(const void *h);
vfs_handle *vfs_file_check(const void *h);
vfs_handle *vfs_dir_check(const void *h);

// For any handle (mount, file or directory).
vfs_ctx *vfs_handle_mount(const void *h);
int vfs_errno(const void *h);  // -1 for a bad handle
int vfs_errno_posix(const void *h);
// "invalid handle error" for a bad handle; else the record's text or the
// message of its code (valid while the mount lives).
const char *vfs_strerror(const void *h);
void vfs_get_error(const void *h, errp *out);

// The volume driver of the stream layer over vfs_mount, vfs_umount,
// vfs_open, vfs_close, vfs_lseek, vfs_read, vfs_write and vfs_fsync; give it
// to kxfile_vfs_set_drv.
const kxfile_drv *vfs_kxfile_drv(void);
// Fills the open, close, seek, read, write and sync slots of ops and sets
// its context; mount and umount stay as they are.
void vfs_kxfile_drv_fill(void *context, kxfile_drv *ops);
