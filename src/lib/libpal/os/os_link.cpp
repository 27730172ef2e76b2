/*
 * Reads a symbolic link's target and, in os_readlink_abs, joins a relative target to the link's
 * own directory.
 */
#include "libpal/os/os_link.h"

#include <unistd.h>

#include <cerrno>

#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

int os_readlink(const char *path, char *buf, size_t size)
{
    if (!path || !buf || size == 0) {
        errno = EINVAL;
        return -1;
    }
    // readlink adds no NUL, so one byte is kept for it; a longer target is cut without an error.
    ssize_t n = readlink(path, buf, size - 1);
    if (n < 0) {
        buf[0] = '\0';
        return -1;
    }
    buf[n] = '\0';
    return static_cast<int>(n);
}

int os_readlink_abs(const char *path, char *buf, size_t size)
{
    char target[PL_MAX_PATH];
    if (os_readlink(path, target, sizeof target) < 0)
        return -1;
    if (path_is_absolute(target))
        return str_safecopy(buf, size, target) == 0 ? 0 : -1;

    char dir[PL_MAX_PATH];
    if (str_safecopy(dir, sizeof dir, path) != 0)
        return -1;
    path_dir(dir);
    // A path without a directory part is relative to the current directory, and so is its target,
    // which needs no prefix.
    if (dir[0] == '\0')
        return str_safecopy(buf, size, target) == 0 ? 0 : -1;
    path_build2(buf, size, dir, target);
    return buf[0] != '\0' ? 0 : -1;
}
