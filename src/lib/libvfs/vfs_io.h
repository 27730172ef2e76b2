// File handle calls of the virtual file system beyond the stream operations:
// positional reads and writes through a per-handle cache, truncation,
// status, times, byte-range locks and the file commands of the driver ioctl.
//
// A handle gets at most one cache, at its first positional call: a handle
// with read access a read-ahead cache of the mount's rcache_size (the file
// size is taken then and is the cache's end limit; a file without a size
// gets no cache), a write-only handle a
// write-behind cache of wcache_size; a size of 0 means none. Gathered bytes
// are written out before every call that needs the file as it is (close,
// seek, sync, truncate, status, times, a read, a write past the cache); a
// failed write-out makes that call fail with -1 and keeps the bytes for the
// next try. A write that bypasses the caches drops what the read-ahead
// cache holds, so later reads see it.
//
// Every call refuses anything but a live file handle (-1). A handle and its
// caches belong to one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "libvfs/libvfs.h"

// Offset -1: the current position, past the caches.
ssize_t vfs_pread(vfs_handle *fh, void *buf, size_t len, int64_t off);
ssize_t vfs_pwrite(vfs_handle *fh, const void *buf, size_t len, int64_t off);
int vfs_ftruncate(vfs_handle *fh, int64_t len);
int vfs_fstat(vfs_handle *fh, pl_stat_info *out);
int64_t vfs_fsize(vfs_handle *fh);
// times may be none (all three now); an entry with 0 seconds keeps the
// file's value.
int vfs_futime(vfs_handle *fh, const os_file_times *times);
// Lock types: 1 shared, 2 exclusive, 3 unlock, 0x10 added for do-not-wait.
int vfs_flock(vfs_handle *fh, int type, int64_t start, int64_t len);
int vfs_flock_all(vfs_handle *fh, int type);
int vfs_funlock(vfs_handle *fh, int ignored, int64_t start, int64_t len);

// File commands of the driver ioctl (0 or -1).
int vfs_fioctl_100(vfs_handle *fh, intptr_t word, uint8_t flag);
int vfs_fchmod(vfs_handle *fh, int mode);
int vfs_fchown(vfs_handle *fh, int uid, int gid);
int vfs_fset_delete(vfs_handle *fh, uint8_t flag);
int vfs_fioctl(vfs_handle *fh, int cmd, void *arg, ssize_t argsize);

// Internals of the core and the path calls.
// Writes the gathered bytes out: 0 when nothing was gathered, 1 when bytes
// were written, negative when they could not be (they stay).
int vfs_cache_flush(vfs_handle *h);
// Makes the handle's cache at its first positional call. A handle whose
// file size cannot be taken gets none.
void vfs_cache_setup(vfs_handle *h);
// A write past the caches: gathered bytes first, then the driver; the
// read-ahead cache forgets its bytes.
ssize_t vfs_write_direct(vfs_handle *h, const void *buf, size_t len, int64_t off);
// Completes a times record into out: none gives now for all three; entries
// with 0 seconds take the file's times, from vfs_fstat(fh) or, when fh is
// none, vfs_stat(mount, path). 0, or -1 when that status fails.
int vfs_times_fill(os_file_times *out, const os_file_times *given, vfs_handle *fh, vfs_ctx *mount, const char *path);
