// Directories: a reader that gives each entry with its full stat record, its
// link target and optionally its extended attributes (or, for listings that
// need no more, only its name), filtered by a glob
// list ("*.log|*.txt", case-sensitive) and seekable by raw entry index;
// creation with all parents; removal; deleting all but the newest names of a
// pattern.
//
// A reader belongs to one caller: os_readdir returns the reader's own entry,
// overwritten by the next call and freed by os_closedir. No locks.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>

#include "libpal/os/os_file.h"
#include "libpal/string/str_path.h"

// os_dir.flags
constexpr uint32_t OS_DIR_LINK = 0x1;      // link target as stored
constexpr uint32_t OS_DIR_LINK_ABS = 0x2;  // link target as an absolute path
constexpr uint32_t OS_DIR_XATTR = 0x4;     // attach the extended-attribute text
constexpr uint32_t OS_DIR_NAMES = 0x8;     // names only: no stat record, link or attributes

constexpr size_t OS_DIRENT_NAME_SIZE = 512;

struct os_dirent {
    pl_stat_info st;  // type also 0x100 for a link or a mount point, 0x400 sparse
    char *xattr;      // owned by the reader, or none
    char link[PL_MAX_PATH];  // "." for a mount point; empty when no link
    char name[OS_DIRENT_NAME_SIZE];
};

struct os_dir {
    DIR *dir;
    uint32_t flags;
    int fd;        // read-only on the directory while open
    char *filter;  // glob list, or none
    os_dirent ent;
    char *path;
    uint64_t dev;
    uint64_t index;  // raw entries read since the stream was opened
};

// Reader, or none when the directory cannot be opened.
os_dir *os_opendir_imp(const char *path, const char *filter, uint32_t flags);
os_dir *os_opendir(const char *path, const char *filter);
os_dir *os_opendir_all(const char *path);
// The next entry ("." and ".." included), or none at the end.
os_dirent *os_readdir(os_dir *dir);
uint64_t os_dir_tell(const os_dir *dir);
// Back to the place of an os_dir_tell value; -1 when the reopen fails.
int os_dir_seek(os_dir *dir, uint64_t index);
const char *os_dir_path(const os_dir *dir);
int os_closedir(os_dir *dir);
// One entry for a single path, not following a final link.
int os_stat2(const char *path, uint32_t flags, os_dirent *ent);

// 1 directory (links followed), 0 something else, -1 when stat fails.
int os_is_dir(const char *path);
// 0 when path already is a directory; EACCES when it is something else.
int os_mkdir_mode(const char *path, mode_t mode);
int os_mkdir(const char *path);
int os_mkdirs(const char *path);
// os_mkdirs of the directory part of a file path; -1 without a separator.
int os_mkdir_parent(const char *path);
int os_rmdir(const char *path);
int os_rmdir2(const char *path, int ignored);
int os_rmdir3(const char *path, int ignored);
// Removes all but the last keep matching names of dir in sorted order.
int os_dir_glob_del_old_file(const char *dir, const char *globs, uint32_t keep);
