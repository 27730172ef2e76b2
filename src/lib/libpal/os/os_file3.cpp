/*
 * Gives path operations of the OS layer a plain 0 or -1 result, and adds small file and volume
 * checks on top. Most calls pass their arguments straight down and fold the answer through
 * zero_or_fail; the checks combine a status lookup with an open, a block reservation or a volume
 * query. Nothing is kept between calls. Where cleanup follows a failure, errno is saved first so
 * the caller sees the cause and not the cleanup's own result.
 */
#include "libpal/os/os_file3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_opt.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_size.h"

namespace {

// Folds every negative code to -1 and everything else to 0, so a positive result also counts as
// success: -5 gives -1, 3 gives 0.
int zero_or_fail(int rc)
{
    return rc < 0 ? -1 : 0;
}

}  // namespace

int pl_access(const char *path, int mode)
{
    return zero_or_fail(os_access(path, mode));
}

int pl_mkdir(const char *path, int mode)
{
    return zero_or_fail(os_mkdir_mode(path, static_cast<mode_t>(mode)));
}

int pl_unlink(const char *path)
{
    return zero_or_fail(os_unlink(path));
}

int pl_remove(const char *path)
{
    return zero_or_fail(os_remove(path));
}

int pl_rmdir(const char *path)
{
    return zero_or_fail(os_rmdir(path));
}

int pl_rename(const char *oldpath, const char *newpath)
{
    return zero_or_fail(os_rename_force(oldpath, newpath));
}

int pl_link(const char *target, const char *linkpath)
{
    return zero_or_fail(os_link(target, linkpath));
}

int pl_symlink(const char *target, const char *linkpath)
{
    return zero_or_fail(os_symlink(target, linkpath));
}

int pl_stat(const char *, pl_stat_info *)
{
    LOG2(LOG2_ERR, "pal", "no imp!");
    return -1;
}

int pl_lstat(const char *, pl_stat_info *)
{
    LOG2(LOG2_ERR, "pal", "no imp!");
    return -1;
}

int os_file_remove(const char *path)
{
    // The directory attempt runs only after the first removal failed, so when both fail errno
    // comes from os_rmdir.
    if (os_remove(path) == 0)
        return 0;
    return zero_or_fail(os_rmdir(path));
}

int os_file_touch(const char *path)
{
    pl_stat_info st;
    if (os_stat(path, &st) == 0) {
        if (st.type & PL_TYPE_DIR) {
            errno = EACCES;
            return -1;
        }
        return 0;
    }
    // The result is not looked at: if a parent is still absent, the open below fails and reports
    // it.
    os_mkdir_parent(path);
    // Without O_TRUNC, a file that another process creates after the status check keeps its
    // content.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    return close(fd) == 0 ? 0 : -1;
}

int os_file_touch_times(const char *path)
{
    os_file *f = os_file_open(path, 0);
    if (!f)
        return -1;
    os_time now;
    os_time_get(&now);
    os_file_times times = {};
    // Only the seconds are filled in; the rest of the record stays zero from its initialiser.
    for (os_time &t : times.t)
        t.sec = now.sec;
    int ok = os_file_set_times(f, &times);
    // Closing may change errno, so the value left by setting the times is put back afterwards.
    int saved = errno;
    os_file_close(f);
    errno = saved;
    return ok ? 0 : -1;
}

int os_file_not_dir(const char *path)
{
    pl_stat_info st;
    if (os_stat(path, &st) != 0)
        return -1;
    return (st.type & PL_TYPE_DIR) ? 0 : 1;
}

int os_file_save_space_check(const char *path, int64_t size)
{
    // O_CREAT means that a missing file is created by the check and stays behind, empty.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    int rc = 0;
    // With 1000 bytes present and 5000 asked for, 4000 bytes are reserved from offset 1000 and the
    // file is then cut back to 1000. A file already large enough is not touched.
    if (st.st_size < size) {
        // Reserve real blocks: a truncation would pass on a full disk.
        int err = posix_fallocate(fd, st.st_size, size - st.st_size);
        // posix_fallocate returns its error instead of setting errno, so err is held until the
        // truncation is over and stored in errno only then.
        if (err != 0)
            rc = -1;
        if (ftruncate(fd, st.st_size) != 0)
            LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "ftruncate error:");
        if (err != 0)
            errno = err;
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return rc;
}

int os_disk_space_check(const char *path, uint64_t need, char *msg)
{
    char dir[PL_MAX_PATH];
    str_safecopy(dir, sizeof dir, path ? path : "");
    path_dir(dir);
    if (dir[0] == '\0')
        str_safecopy(dir, sizeof dir, ".");

    // A file where a directory must be leaves nothing to check.
    char existing[OS_MOUNT_PATH_SIZE];
    os_path_existing(dir, existing);
    os_vol_info vol;
    if (os_is_dir(existing) != 1 || os_get_vol_info(dir, &vol) != 0)
        return -1;
    // Exactly as much free space as needed counts as enough.
    uint64_t free_bytes = vol.free;
    if (free_bytes >= need)
        return 0;
    if (msg) {
        char free_text[64];
        char need_text[64];
        str_size_str(free_bytes, 0, free_text, sizeof free_text);
        str_size_str(need, 0, need_text, sizeof need_text);
        str_sprintf_s2(msg, OS_DISK_MSG_SIZE, "%s free=[%s] ", dir, free_text);
        strcat_printf2(msg, OS_DISK_MSG_SIZE, " need=[%s] not enough space", need_text);
    }
    return 1;
}
