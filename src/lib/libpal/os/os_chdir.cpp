/*
 * Wraps the process directory calls and, apart from them, keeps a current directory as plain text.
 * os_chdir_mt resolves the target with realpath_mt, checks the result on disk and then stores it
 * in the caller's cwd.
 */
#include "libpal/os/os_chdir.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_dir3.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

char *os_getcwd(char *buf, size_t size) { return getcwd(buf, size); }

int os_chdir(const char *path)
{
    PL_CHECK("pal", path != nullptr, "path!=NULL", -1);
    return chdir(path);
}

char *realpath_mt(const char *cwd, const char *target, char *out, size_t size)
{
    PL_CHECK("pal", cwd != nullptr && target != nullptr && out != nullptr, "cwd!=NULL && target!=NULL && out!=NULL",
             out);
    char c[PL_MAX_PATH];
    char t[PL_MAX_PATH];
    // Works on copies, since the path helpers below edit their text in place.
    path_to_unix_buf(cwd, c, sizeof c);
    path_to_unix_buf(target, t, sizeof t);
    path_del_sep_tail(c);

    char joined[PL_MAX_PATH];
    const char *result = joined;
    if (strcmp(t, ".") == 0) {
        result = c;
    } else if (strcmp(t, "..") == 0) {
        path_strip_name(c);
        // An empty rest after stripping the last name means the root.
        result = c[0] ? c : "/";
    } else if (pl_glob_match_list_nocase(t, "/*")) {
        result = t;
    } else {
        path_build(joined, c, t);
    }
    str_safecopy(out, size, result);
    return out;
}

int os_chdir_mt(char *cwd, const char *, const char *target)
{
    PL_CHECK("pal", cwd != nullptr && target != nullptr, "cwd!=NULL && target!=NULL", -1);
    char dir[PL_MAX_PATH];
    // Resolved into a local buffer, so cwd keeps its old value if the check below fails.
    realpath_mt(cwd, target, dir, sizeof dir);
    if (strcmp(dir, "/") != 0) {
        // An empty result counts as failed. os_is_dir gives 0 after a successful stat, which sets
        // no errno, so ENOTDIR is set by hand below.
        int kind = dir[0] ? os_is_dir(dir) : -1;
        if (kind != 1) {
            // The library's -126: exists, but not a directory.
            if (kind == 0)
                errno = ENOTDIR;
            LOG2(LOG2_ERR, "pal", "dir [%s] is_failed", dir);
            return -1;
        }
    }
    return str_safecopy(cwd, PL_MAX_PATH, dir) == 0 ? 0 : -1;
}
