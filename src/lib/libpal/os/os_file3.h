// Portable path calls in the 0 / -1 convention, and small checks on files
// and volumes: touch, "is it a directory", room for a file, free space.
//
// Each pl_ call gives 0 when the OS layer's operation did not fail, else -1
// with errno as it left it. No state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

struct pl_stat_info;

constexpr size_t OS_DISK_MSG_SIZE = 4096;

int pl_access(const char *path, int mode);
// An existing directory gives 0; another existing path fails with EACCES.
int pl_mkdir(const char *path, int mode);
int pl_unlink(const char *path);
// A file or an empty directory.
int pl_remove(const char *path);
int pl_rmdir(const char *path);
// Replaces an existing target.
int pl_rename(const char *oldpath, const char *newpath);
int pl_link(const char *target, const char *linkpath);
int pl_symlink(const char *target, const char *linkpath);
// Not provided: logged, -1.
int pl_stat(const char *path, pl_stat_info *st);
int pl_lstat(const char *path, pl_stat_info *st);

// Removes a file, else an empty directory; 0 or -1.
int os_file_remove(const char *path);
// An existing non-directory is left as it is (0); a directory gives -1 with
// EACCES; otherwise parents and an empty 0644 file are created (0 or -1).
int os_file_touch(const char *path);
// Access, modification and change time set to the current second; 0 or -1.
int os_file_touch_times(const char *path);
// 1 exists and is not a directory, 0 directory, -1 no status.
int os_file_not_dir(const char *path);
// 0 when the file can hold size bytes (blocks reserved, then given back to
// its old size); -1 when it cannot be opened, read or grown.
int os_file_save_space_check(const char *path, int64_t size);
// 0 enough free space on the volume of the path's directory, 1 not enough
// (msg, OS_DISK_MSG_SIZE bytes, says why), -1 volume not readable.
int os_disk_space_check(const char *path, uint64_t need, char *msg);
