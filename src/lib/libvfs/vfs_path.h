// Path and directory calls of the virtual file system. The core implements
// no path call itself: each packs its arguments into a record and hands it
// to the driver's ioctl with a command number; the numbers and records
// below are the protocol between the core and the drivers. Paths are texts
// of at most 4096 bytes.
//
// Every path call takes the mount first and refuses a bad mount (-1); its
// result is the driver's. Directory handles are listed in their mount and
// freed by vfs_closedir or vfs_umount; the entry vfs_readdir returns belongs
// to the directory reader and is replaced by the next call.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "libvfs/libvfs.h"

struct os_file_times;
struct os_dirent;
struct pl_statvfs_info;

// Command numbers.
enum : int {
    VFS_IOC_U64 = 1,
    VFS_IOC_INT = 2,
    VFS_IOC_STATVFS = 3,
    VFS_IOC_GETCWD = 4,
    VFS_IOC_CHDIR = 5,
    VFS_IOC_FS_KIND = 6,
    VFS_IOC_VOL_INFO = 7,
    VFS_IOC_UMASK = 8,
    VFS_IOC_ACCESS = 30,
    VFS_IOC_TOUCH = 31,
    VFS_IOC_MKDIR = 32,
    VFS_IOC_MKDIR_MODE = 33,
    VFS_IOC_MKNOD = 34,
    VFS_IOC_MKFIFO = 35,
    VFS_IOC_LINK = 36,
    VFS_IOC_SYMLINK = 37,
    VFS_IOC_RMDIR = 40,
    VFS_IOC_REMOVE = 41,
    VFS_IOC_RENAME = 42,
    VFS_IOC_READLINK = 43,
    VFS_IOC_STAT = 44,
    VFS_IOC_LSTAT = 45,
    VFS_IOC_RMDIR2 = 46,
    VFS_IOC_REMOVE2 = 47,
    VFS_IOC_PATH_STUB = 50,
    VFS_IOC_TRUNCATE = 51,
    VFS_IOC_CHMOD = 52,
    VFS_IOC_LCHMOD = 53,
    VFS_IOC_CHOWN = 54,
    VFS_IOC_LCHOWN = 55,
    VFS_IOC_UTIMES = 56,
    VFS_IOC_LUTIMES = 57,
    VFS_IOC_STAT2 = 58,
    VFS_IOC_CHDIR_MT = 59,
    VFS_IOC_REALPATH_MT = 60,
    VFS_IOC_LGETXATTR = 70,
    VFS_IOC_LSETXATTR = 71,
    VFS_IOC_LREMOVEXATTR = 72,
    VFS_IOC_LLISTXATTR = 73,
    VFS_IOC_F100 = 100,
    VFS_IOC_FCHMOD = 101,
    VFS_IOC_FCHOWN = 102,
    VFS_IOC_FSET_DELETE = 103,
};

// Kinds of VFS_IOC_FS_KIND.
constexpr int VFS_FS_KIND_PHYSFS = 1;
constexpr int VFS_FS_KIND_FILE = 2;

// Argument records; argsize is the record's size. Commands 5, 31, 32, 40
// and 41 take the path text itself (argsize -1), 4 the buffer (argsize its
// size), 6 an int, 8 nothing (argsize the mask).
struct vfs_arg_out {  // 3, 7, 44, 45
    const char *path;
    void *out;
};
struct vfs_arg_mode {  // 30, 33, 35, 50, 52, 53
    const char *path;
    int mode;
};
struct vfs_arg_mknod {
    const char *path;
    int mode;
    uint64_t dev;
};
struct vfs_arg_two {  // 36 {old, new}, 37 {target, link}
    const char *from;
    const char *to;
};
struct vfs_arg_rename {
    const char *from;
    const char *to;
    uint8_t force;
};
struct vfs_arg_buf {  // 43, 73
    const char *path;
    char *buf;
    int size;
};
struct vfs_arg_flag {  // 46, 47
    const char *path;
    uint8_t flag;
};
struct vfs_arg_truncate {
    const char *path;
    int64_t length;
};
struct vfs_arg_owner {  // 54, 55
    const char *path;
    int uid;
    int gid;
};
struct vfs_arg_times {  // 56, 57
    const char *path;
    const os_file_times *times;
};
struct vfs_arg_stat2 {
    const char *path;
    int flags;
    os_dirent *entry;
};
struct vfs_arg_chdir_mt {
    char *cwd;  // PL_MAX_PATH bytes, updated in place
    int reserved;
    const char *dir;
};
struct vfs_arg_realpath_mt {
    const char *cwd;
    const char *path;
    char *out;
    int size;
};
struct vfs_arg_getxattr {
    const char *path;
    const char *name;
    void *buf;
    int size;
};
struct vfs_arg_setxattr {
    const char *path;
    const char *name;
    const void *value;
    int size;
    int flags;
};
struct vfs_arg_xname {  // 72
    const char *path;
    const char *name;
};
struct vfs_arg_f100 {
    intptr_t word;
    uint8_t flag;
};
struct vfs_arg_fchmod {
    int reserved;
    int mode;
};
struct vfs_arg_fchown {
    int reserved;
    int uid;
    int gid;
};
struct vfs_arg_fset_delete {
    uint8_t flag;
};

// Directories.
vfs_handle *vfs_opendir2(vfs_ctx *mount, const char *path, const char *filter);  // filter: glob list or none
vfs_handle *vfs_opendir(vfs_ctx *mount, const char *path);
os_dirent *vfs_readdir(vfs_handle *dir);  // none at the end
int vfs_seekdir(vfs_handle *dir, int64_t index);
int64_t vfs_telldir(vfs_handle *dir);
int vfs_closedir(vfs_handle *dir);
// 1 when only "." and ".." are in it, 0 when anything else is, -1 when it
// cannot be opened.
int vfs_dir_is_empty(vfs_ctx *mount, const char *path);

// Values the drivers do not provide: 0 (-1 for a bad mount).
uint64_t vfs_ioctl_u64(vfs_ctx *mount);
int vfs_ioctl_int(vfs_ctx *mount);

int vfs_statvfs(vfs_ctx *mount, const char *path, pl_statvfs_info *out);
int vfs_getcwd(vfs_ctx *mount, char *buf, int size);
int vfs_chdir(vfs_ctx *mount, const char *path);
int vfs_get_fs_kind(vfs_ctx *mount, int *kind);
int vfs_get_vol_info(vfs_ctx *mount, const char *path, os_vol_info *out);
int vfs_umask(vfs_ctx *mount, int mask);
int vfs_access(vfs_ctx *mount, const char *path, int mode);
int vfs_touch(vfs_ctx *mount, const char *path);
int vfs_mkdir(vfs_ctx *mount, const char *path);
int vfs_mkdir_mode(vfs_ctx *mount, const char *path, int mode);
int vfs_mknod(vfs_ctx *mount, const char *path, int mode, uint32_t dev);
int vfs_mkfifo(vfs_ctx *mount, const char *path, int mode);
int vfs_link(vfs_ctx *mount, const char *old_path, const char *new_path);
// Needs the mount directory (vfs_set_mnt_dir); the target is stored as given.
int vfs_symlink(vfs_ctx *mount, const char *target, const char *link_path);
int vfs_rmdir(vfs_ctx *mount, const char *path);
int vfs_remove(vfs_ctx *mount, const char *path);
// An existing target is replaced only with force.
int vfs_rename(vfs_ctx *mount, const char *old_path, const char *new_path, int force);
int vfs_readlink(vfs_ctx *mount, const char *path, char *buf, int size);
int vfs_stat(vfs_ctx *mount, const char *path, pl_stat_info *out);
int vfs_lstat(vfs_ctx *mount, const char *path, pl_stat_info *out);
int vfs_rmdir2(vfs_ctx *mount, const char *path, uint8_t flag);
int vfs_remove2(vfs_ctx *mount, const char *path, uint8_t flag);
int vfs_path_stub(vfs_ctx *mount, const char *path, int value);
int vfs_truncate(vfs_ctx *mount, const char *path, int64_t length);
int vfs_chmod(vfs_ctx *mount, const char *path, int mode);
int vfs_lchmod(vfs_ctx *mount, const char *path, int mode);
int vfs_chown(vfs_ctx *mount, const char *path, int uid, int gid);
int vfs_lchown(vfs_ctx *mount, const char *path, int uid, int gid);
// times may be none (now); entries with 0 seconds keep the path's value.
int vfs_utimes(vfs_ctx *mount, const char *path, const os_file_times *times);
int vfs_lutimes(vfs_ctx *mount, const char *path, const os_file_times *times);
int vfs_stat2(vfs_ctx *mount, const char *path, int flags, os_dirent *entry);
int vfs_chdir_mt(vfs_ctx *mount, char *cwd, int reserved, const char *dir);
int vfs_realpath_mt(vfs_ctx *mount, const char *cwd, const char *path, char *out, int size);
int vfs_lgetxattr(vfs_ctx *mount, const char *path, const char *name, void *buf, int size);
int vfs_lsetxattr(vfs_ctx *mount, const char *path, const char *name, const void *value, int size, int flags);
int vfs_lremovexattr(vfs_ctx *mount, const char *path, const char *name);
int vfs_llistxattr(vfs_ctx *mount, const char *path, char *buf, int size);
// vfs_stat's result; *type gets the status's type word (1 directory, 2
// other, 0x102 symbolic link), or 0 when the stat failed.
int vfs_get_ftype(vfs_ctx *mount, const char *path, int *type);
