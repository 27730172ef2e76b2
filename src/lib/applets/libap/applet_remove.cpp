#include "applets/libap/applet_remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_path.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/vfile/kxopen.h"

namespace {

bool is_dot_or_dotdot(const char *name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

// The directory name (relative to at) as a reader, when it still is the
// object st describes; none with errno otherwise.
DIR *open_checked(int at, const char *name, const struct stat &st, bool nofollow)
{
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
    if (fd < 0)
        return nullptr;
    struct stat now;
    if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        close(fd);
        errno = ESTALE;
        return nullptr;
    }
    DIR *dir = fdopendir(fd);
    if (!dir)
        close(fd);
    return dir;
}

bool ask(const char *question, const char *path)
{
    kxfile_printf(kx_stderr, question, cur_applet_name, path);
    return ask_yes();
}

// Writing is refused and a terminal could answer.
bool write_protected(int at, const char *name) { return faccessat(at, name, W_OK, 0) != 0 && isatty(0); }

int remove_at(int at, const char *name, const char *path, uint32_t flags)
{
    bool interactive = flags & REMOVE_INTERACTIVE, force = flags & REMOVE_FORCE;
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            ap_perror_msg("can't stat '%s'", path);
            return -1;
        }
        if (force)
            return 0;
        ap_perror_msg("can't remove '%s'", path);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        bool question = interactive || (!force && !S_ISLNK(st.st_mode) && write_protected(at, name));
        if (question && !ask("%s: remove '%s'? ", path))
            return 0;
        if (unlinkat(at, name, 0) != 0) {
            ap_perror_msg("can't remove '%s'", path);
            return -1;
        }
        if (flags & REMOVE_VERBOSE)
            kxfile_printf(kx_stdout, "removed '%s'\n", path);
        return 0;
    }
    if (!(flags & REMOVE_RECURSE)) {
        ap_error_msg("'%s' is a directory", path);
        return -1;
    }
    if ((interactive || (!force && write_protected(at, name))) && !ask("%s: descend into directory '%s'? ", path))
        return 0;
    int status = 0;
    {
        dir_reader d{open_checked(at, name, st, true)};
        if (!d.dir)
            return -1;
        while (struct dirent *e = readdir(d.dir)) {
            if (is_dot_or_dotdot(e->d_name))
                continue;
            pool_text child{path_join(path, e->d_name)};
            if (remove_at(dirfd(d.dir), e->d_name, child.text, flags) < 0)
                status = -1;
        }
    }
    if (interactive && !ask("%s: remove directory '%s'? ", path))
        return status;
    if (status == 0) {
        if (unlinkat(at, name, AT_REMOVEDIR) != 0) {
            ap_perror_msg("can't remove '%s'", path);
            return -1;
        }
        if (flags & REMOVE_VERBOSE)
            kxfile_printf(kx_stdout, "removed directory: '%s'\n", path);
    }
    return status;
}

int failed(const walk_state *s, const char *path)
{
    if (!(s->flags & WALK_QUIET))
        ap_simple_perror_msg(path);
    return 0;
}

int walk(walk_state *s, int at, const char *name, const char *path)
{
    bool follow = (s->flags & WALK_FOLLOW) || ((s->flags & WALK_FOLLOW_TOP) && s->depth == 0);
    struct stat st;
    if (fstatat(at, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if ((s->flags & WALK_DANGLING) && errno == ENOENT && fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            return s->file_fn(s, path, &st);
        return failed(s, path);
    }
    if (!S_ISDIR(st.st_mode))
        return s->file_fn(s, path, &st);
    if (!(s->flags & WALK_RECURSE))
        return s->dir_fn(s, path, &st);
    bool depth_first = s->flags & WALK_DEPTH_FIRST;
    if (!depth_first) {
        int r = s->dir_fn(s, path, &st);
        if (r == 0)
            return failed(s, path);
        if (r == WALK_SKIP)
            return 1;
    }
    int result = 1;
    {
        dir_reader d{open_checked(at, name, st, !follow)};
        if (!d.dir)
            return failed(s, path);
        while (struct dirent *e = readdir(d.dir)) {
            if (is_dot_or_dotdot(e->d_name))
                continue;
            pool_text child{path_join(path, e->d_name)};
            s->depth++;
            if (!walk(s, dirfd(d.dir), e->d_name, child.text))
                result = 0;
            s->depth--;
        }
    }
    if (depth_first && s->dir_fn(s, path, &st) == 0)
        return failed(s, path);
    return result;
}

}  // namespace

int applet_remove_path(const char *path, uint32_t flags) { return remove_at(AT_FDCWD, path, path, flags); }

int walk_accept_all(walk_state *, const char *, struct stat *) { return 1; }

int applet_walk_tree(const char *path, uint32_t flags, walk_fn file_fn, walk_fn dir_fn, void *user)
{
    walk_state s{flags, 0, user, file_fn ? file_fn : walk_accept_all, dir_fn ? dir_fn : walk_accept_all};
    return walk(&s, AT_FDCWD, path, path);
}
