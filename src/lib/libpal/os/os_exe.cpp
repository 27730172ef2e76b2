/*
 * Finds the path of the running program and derives its directory and the place of its
 * configuration files; also wraps environment access, command-line joining and process exit.
 * os_exe_get_path asks /proc/self/exe and falls back to os_exe_get_name, which resolves the
 * program's first argument. os_exe_get_dir, os_chdir_exe_dir and os_conf_path build on that
 * result.
 */
#include "libpal/os/os_exe.h"

#include <limits.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/libpal.h"
#include "libpal/os/os_chdir.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file5.h"
#include "libpal/string/str_cmdline.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_size.h"

int os_exe_get_path(char *buf, size_t size)
{
    PL_CHECK("pal", buf != nullptr && size > 0, "buf!=NULL && size>0", -1);
    char link[PL_MAX_PATH];
    // readlink adds no NUL, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    if (n < 0)
        return os_exe_get_name(buf, size);
    link[n] = '\0';
    return str_safecopy(buf, size, link) == 0 ? 0 : -1;
}

int os_exe_get_name(char *buf, size_t size)
{
    PL_CHECK("pal", buf != nullptr && size > 0, "buf!=NULL && size>0", -1);
    LOG2(LOG2_DBG | LOG2_ERRNO, "pal", "readlink /proc/self/exe error: ");
    // The arguments in this file are separated by NUL bytes, so read as a C string it is the first
    // argument alone.
    char *cmdline = os_file_load_str("/proc/self/cmdline");
    if (!cmdline || !cmdline[0]) {
        LOG2(LOG2_DBG | LOG2_ERRNO, "pal", "os_cat /proc/self/cmdline error: ");
        os_free(cmdline);
        return -1;
    }
    int rc = os_exe_resolve_arg0(cmdline, buf, size);
    os_free(cmdline);
    return rc;
}

// A relative arg0 is joined to the current directory, so the result holds only while the process
// is still in the directory it was started from. With "./bin/app" in "/opt", "/opt/./bin" resolves
// to "/opt/bin" and the result is "/opt/bin/app".
int os_exe_resolve_arg0(const char *arg0, char *buf, size_t size)
{
    PL_CHECK("pal", arg0 != nullptr && buf != nullptr && size > 0, "arg0!=NULL && buf!=NULL", -1);
    if (arg0[0] == '/')
        return str_safecopy(buf, size, arg0) == 0 ? 0 : -1;

    char path[PL_MAX_PATH];
    if (!os_getcwd(path, sizeof path)) {
        LOG2(LOG2_DBG | LOG2_ERRNO, "pal", "getcwd error:");
        return -1;
    }
    if (str_safecat(path, sizeof path, "/") != 0 || str_safecat(path, sizeof path, arg0) != 0)
        return -1;
    // Splits off the last name so that realpath resolves the directory alone; a program name that
    // is itself a link is kept. name goes on pointing into path, which must stay unchanged until
    // the end.
    char *slash = strrchr(path, '/');
    *slash = '\0';
    const char *name = slash + 1;
    char real[PATH_MAX];
    if (!realpath(path[0] ? path : "/", real)) {
        LOG2(LOG2_DBG | LOG2_ERRNO, "pal", "realpath [%s] error:", path);
        return -1;
    }
    // The root already ends in a slash, and a second one would give "//app".
    const char *sep = strcmp(real, "/") == 0 ? "" : "/";
    if (str_safecopy(buf, size, real) != 0 || str_safecat(buf, size, sep) != 0 || str_safecat(buf, size, name) != 0)
        return -1;
    return 0;
}

int os_exe_get_dir(char *buf, size_t size)
{
    if (os_exe_get_path(buf, size) != 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "os_exe_get_name error:");
        return -1;
    }
    // Cuts behind the last separator and keeps it: "/opt/bin/app" becomes "/opt/bin/".
    char *cut = nullptr;
    for (char *p = buf; *p; p++)
        if (*p == '/' || *p == '\\')
            cut = p;
    if (cut)
        cut[1] = '\0';
    return 0;
}

int os_chdir_exe_dir(void)
{
    char dir[PL_MAX_PATH];
    if (os_exe_get_dir(dir, sizeof dir) != 0)
        return -1;
    return os_chdir(dir);
}

// buf must hold PL_MAX_PATH bytes, as no size is passed. For a program in /opt/bin and the file
// "x.ini" the result is /opt/bin/conf/x.ini if that conf directory exists, else /opt/bin/x.ini.
char *os_conf_path(char *buf, const char *file)
{
    PL_CHECK("pal", buf != nullptr && file != nullptr, "buf!=NULL && file!=NULL", buf);
    char dir[PL_MAX_PATH];
    // Without a program directory the bare name is the best guess.
    if (os_exe_get_dir(dir, sizeof dir) != 0) {
        str_safecopy(buf, PL_MAX_PATH, file);
        return buf;
    }
    // The formats below add their own separator.
    path_del_sep_tail(dir);
    char conf[PL_MAX_PATH];
    str_sprintf_s(conf, sizeof conf, "%s%cconf", dir, '/');
    if (conf[0] && os_is_dir(conf) == 1)
        str_sprintf_s(buf, PL_MAX_PATH, "%s/%s", conf, file);
    else
        str_sprintf_s(buf, PL_MAX_PATH, "%s%c%s", dir, '/', file);
    return buf;
}

const char *os_getenv(const char *name) { return name ? getenv(name) : nullptr; }

int os_setenv(const char *name, const char *value, int overwrite)
{
    PL_CHECK("pal", name != nullptr && value != nullptr, "name!=NULL && value!=NULL", -1);
    return setenv(name, value, overwrite);
}

// Replaces a value already set. The formatted text has 256 bytes of room, NUL included.
int os_setenv_fmt(const char *name, const char *fmt, ...)
{
    PL_CHECK("pal", name != nullptr && fmt != nullptr, "name!=NULL && fmt!=NULL", -1);
    char value[256];
    va_list ap;
    va_start(ap, fmt);
    str_vsprintf_s(value, sizeof value, fmt, ap);
    va_end(ap);
    return setenv(name, value, 1);
}

int os_unsetenv(const char *name)
{
    PL_CHECK("pal", name != nullptr, "name!=NULL", -1);
    return unsetenv(name);
}

// An unset variable gives 0, which a caller cannot tell from one set to "0"; os_getenv_size does
// the same.
int32_t os_getenv_int(const char *name)
{
    const char *value = os_getenv(name);
    return value ? str_atoi(value) : 0;
}

uint64_t os_getenv_size(const char *name)
{
    const char *value = os_getenv(name);
    return value ? str_size_atoll(value) : 0;
}

char *os_argv_to_cmdline(int argc, const char *const *argv, char *buf, size_t size)
{
    PL_CHECK("pal", buf != nullptr && size > 0, "buf!=NULL && size>0", buf);
    char work[PL_MAX_PATH];
    // Starts as an empty text, so buf gets a valid string even if the join writes nothing.
    work[0] = '\0';
    str_argv_join(argc, argv, work, sizeof work);
    str_safecopy(buf, size, work);
    return buf;
}

void os_exit(int code)
{
    // Runs before exit, while the atexit handlers and static destructors have yet to run.
    pl_exit();
    exit(code);
}
