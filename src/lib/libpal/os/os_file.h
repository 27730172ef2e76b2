// Path calls of the OS layer: stat into the library's own stat record, times,
// truncation, real paths, rename and remove (also of NUL-separated special
// paths: path, kind letter, name), nodes, modes and owners, creation of a
// file, directory or link from an attribute record, and file-system
// statistics.
//
// Most calls are thin: 0 or -1 with errno as the C library left it. The
// library error (errno through os_set_verr) is set only for a bad special
// path (-2) and what is not supported (-37). Records are the caller's; no
// state, no locks.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "libpal/env/os_clock.h"

struct os_file;

// pl_stat_info.type
constexpr uint32_t PL_TYPE_DIR = 0x001;
constexpr uint32_t PL_TYPE_FILE = 0x002;
constexpr uint32_t PL_TYPE_LINK = 0x100;    // a link, or a directory on another device
constexpr uint32_t PL_TYPE_SPARSE = 0x400;  // fewer blocks allocated than the size needs
constexpr uint32_t PL_TYPE_NOMODE = 0x800;  // the mode is not given

struct pl_stat_info {
    uint32_t type;
    uint32_t mode;  // with the file-type bits
    uint32_t uid;
    uint32_t gid;
    uint64_t size;
    os_time atime;
    os_time mtime;
    os_time ctime;
    uint64_t nlink;
    uint64_t dev;
    uint64_t rdev;
    uint64_t ino;
    uint8_t reserved[8];
    int64_t blksize;
    uint64_t blocks;  // of 512 bytes
};

// os_file_attr.type: the low 9 bits are 1 for a directory.
constexpr uint32_t OS_ATTR_DIR = 0x001;
constexpr uint32_t OS_ATTR_LINK = 0x100;      // with low byte 1 a link to a directory
constexpr uint32_t OS_ATTR_JUNCTION = 0x200;
constexpr uint32_t OS_ATTR_ALT_MODE = 0x800;  // alternate mode; the current user when no owner

struct os_file_attr {
    const char *link_target;  // for links
    uint32_t type;
    uint32_t mode;
    uint32_t alt_mode;
    uint32_t uid;
    uint32_t gid;
    int64_t atime;
    int64_t mtime;
    int64_t ctime;
};

// Access, modification and change time; only the first two apply to a path.
struct os_file_times {
    os_time t[3];
};

struct pl_statvfs_info {
    uint64_t bsize;
    uint64_t frsize;
    uint64_t blocks;
    uint64_t bfree;
    uint64_t bavail;
    uint64_t files;
    uint64_t ffree;
    uint64_t favail;
    uint64_t fsid;
    uint64_t flag;
    uint64_t namemax;
};

// Stat and times.
int os_stat(const char *path, pl_stat_info *st);
int os_lstat(const char *path, pl_stat_info *st);
// type 1 directory else 2, plus 0x100 for a link; the reserved field is not
// written.
void os_stat_to_pl(const struct stat *sys, pl_stat_info *st);
// With type bit 0x800 the mode becomes 040775 (low byte 1) or 0100775.
void os_pl_to_stat(const pl_stat_info *st, struct stat *sys);
// utimensat relative to the working directory with the first two entries;
// no times sets both to now.
int os_utime(const char *path, const os_file_times *times, int flags);
int os_utimens(const char *path, const os_file_times *times);
// A final link itself is changed.
int os_lutimens(const char *path, const os_file_times *times);
int os_truncate(const char *path, uint64_t length);

// Real paths and links. out holds at least size bytes; empty on failure.
char *os_realpath(const char *path, char *out, size_t size);
// out holds PL_MAX_PATH bytes.
char *os_realpath_buf(const char *path, char *out);
// The absolute target of a link, else path itself; -1 when it does not fit.
int os_readlink_or_self(const char *path, char *out, size_t size);

// Rename and remove. Without force an existing new (of any kind) is refused
// with EEXIST and nothing changes.
int os_rename(const char *oldpath, const char *newpath, int force);
int os_rename_force(const char *oldpath, const char *newpath);
int os_unlink(const char *path);
// A file or an empty directory.
int os_remove(const char *path);
int os_remove2(const char *path);
int os_remove3(const char *path);
// path is a multi-string (ended by two NULs) of up to three parts: one part
// is removed; kind "X" removes the extended attribute of that name; other
// kinds are not supported (-37); more parts are a bad path (-2).
int os_remove_zz(const char *path);
int os_remove_zz2(const char *path, int plain);
int os_remove_zz3(const char *path);

// Nodes, modes and owners: the C library calls of the same name.
int os_mknod(const char *path, mode_t mode, dev_t dev);
int os_mkfifo(const char *path, mode_t mode);
int os_symlink(const char *target, const char *linkpath);
int os_link(const char *existing, const char *newpath);
int os_chmod(const char *path, mode_t mode);
int os_lchmod(const char *path, mode_t mode);
int os_chown(const char *path, uint32_t uid, uint32_t gid);
int os_lchown(const char *path, uint32_t uid, uint32_t gid);
mode_t os_umask(mode_t mask);
int os_path_stub(const char *path, uint32_t value);

// Creation from an attribute record. A directory is made with its parents; a
// link replaces what is at path; anything else is created (or truncated) as
// a file, share and extra added to the open flags. The record is then
// applied; links get no mode and their own owner.
int os_create_file_or_dir(const char *path, const os_file_attr *attr, uint32_t share, uint32_t extra);
// Multi-string form: one part as above; kind "X" creates an empty extended
// attribute; "S" -37; anything else -2.
int os_create_file_or_dir_zz(const char *path, const os_file_attr *attr);
// Mode, owner and times of the record; the result of the times call.
int os_path_set_attr(const char *path, const os_file_attr *attr);
// The same through the file object's controls; 0 when the times control
// succeeded, else -1.
int os_file_set_attr(os_file *file, const os_file_attr *attr);
// symlink, then with a record the attributes applied to the link itself.
int os_symlink_attr(const char *target, const char *linkpath, const os_file_attr *attr);

// Path texts. '/' throughout; a leading "file://" (and then "/?/") dropped;
// out may be text itself. Returns out.
char *path_from_file_url(const char *text, char *out, size_t size);
char *os_path_to_native(const char *text, char *out, size_t size);

// File-system statistics.
int os_statvfs(const char *path, pl_statvfs_info *info);
void os_pl_to_statvfs(const pl_statvfs_info *info, struct statvfs *sys);
