/*
 * Builds path texts in pool blocks and asks the system about links, directories and real paths.
 * link_read_alloc is the base of both link walkers: path_follow_links_alloc repeats it on the path
 * text, while path_real_alloc_lax turns to it only after realpath has failed with ENOENT. Failures
 * are passed up through errno, which is why some functions save it across a free.
 */
#include "applets/libap/applet_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_xfuncs.h"

namespace {

constexpr size_t k_link_step = 80;
constexpr int k_max_links = 20;
constexpr size_t k_real_size = 4096;
constexpr size_t k_cwd_first = 192;
constexpr size_t k_cwd_step = 64;

// The directory part of path, up to and including its last '/'; empty when
// it has none.
char *dir_part(const char *path)
{
    const char *slash = strrchr(path, '/');
    return xstrndup(path, slash ? size_t(slash - path) + 1 : 0);
}

}  // namespace

int path_is_dir(const char *path, int follow)
{
    struct stat st;
    int rc = follow ? stat(path, &st) : lstat(path, &st);
    return rc == 0 && S_ISDIR(st.st_mode);
}

char *path_join(const char *dir, const char *name)
{
    if (!dir)
        dir = "";
    size_t n = strlen(dir);
    while (*name == '/')
        name++;
    size_t slash = n && dir[n - 1] == '/' ? 0 : 1, m = strlen(name);
    char *out = static_cast<char *>(xmalloc(n + slash + m + 1));
    memcpy(out, dir, n);
    // Written in every case, but when dir already ends in a slash the name is copied over it: "a/"
    // and "b" give "a/b". An empty dir gives "/b".
    out[n] = '/';
    memcpy(out + n + slash, name, m + 1);
    return out;
}

char *path_join_child(const char *dir, const char *name)
{
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return nullptr;
    return path_join(dir, name);
}

const char *path_base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

char *path_last_part(char *path)
{
    char *slash = strrchr(path, '/');
    if (!slash || (slash == path && !slash[1]))
        return path;
    return slash + 1;
}

char *path_last_part_strip(char *path)
{
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/')
        path[--n] = '\0';
    return path_last_part(path);
}

char *link_read_alloc(const char *path)
{
    size_t size = 0;
    char *buf = nullptr;
    for (;;) {
        size += k_link_step;
        buf = static_cast<char *>(xrealloc(buf, size));
        ssize_t n = readlink(path, buf, size);
        if (n < 0) {
            int eno = errno;
            ap_free(buf);
            errno = eno;
            return nullptr;
        }
        // readlink neither ends the text nor reports that it was cut, so a result that nearly
        // fills the buffer is read again with more room. A target of 78 bytes fits the first 80;
        // one of 79 takes a second round.
        if (size_t(n) < size - 1) {
            buf[n] = '\0';
            return buf;
        }
    }
}

char *link_read_alloc_warn(const char *path)
{
    char *target = link_read_alloc(path);
    if (!target)
        ap_error_msg("%s: cannot read link: %s", path, errno == EINVAL ? "not a symlink" : strerror(errno));
    return target;
}

char *path_follow_links_alloc(const char *path)
{
    char *cur = xstrdup(path);
    for (int links = 0;; links++) {
        char *target = link_read_alloc(cur);
        if (!target) {
            // EINVAL means that cur is no link and ENOENT that nothing is there; either way the
            // walk has arrived.
            if (errno == EINVAL || errno == ENOENT)
                return cur;
            ap_free(cur);
            return nullptr;
        }
        if (links == k_max_links) {
            ap_free(target);
            ap_free(cur);
            return nullptr;
        }
        char *next;
        if (target[0] == '/') {
            next = target;
        } else {
            char *last = path_last_part_strip(cur);
            // A relative target replaces the last component: "/a/b/" with target "c" is first
            // stripped to "/a/b" and becomes "/a/c". last points into cur, so cur is freed only
            // afterwards.
            next = xasprintf("%.*s%s", int(last - cur), cur, target);
            ap_free(target);
        }
        ap_free(cur);
        cur = next;
    }
}

char *path_real_alloc(const char *path)
{
    char buf[k_real_size];
    if (!realpath(path, buf))
        return nullptr;
    return xstrdup(buf);
}

char *path_real_alloc_lax(const char *path)
{
    char *real = path_real_alloc(path);
    if (real || errno != ENOENT)
        return real;
    if (char *target = link_read_alloc(path)) {
        // A relative target is relative to the link's own directory.
        if (target[0] != '/') {
            char *dir = dir_part(path);
            // path_join would turn an empty directory into "/", so a bare link name takes the
            // working directory instead.
            char *base = dir[0] ? dir : cwd_get_alloc_warn(nullptr);
            char *joined = base ? path_join(base, target) : nullptr;
            ap_free(target);
            if (base != dir)
                ap_free(base);
            ap_free(dir);
            if (!joined)
                return nullptr;
            target = joined;
        }
        // The target may itself be a dangling link, hence the recursion; a loop of links makes
        // realpath fail with ELOOP and ends at the first test above.
        real = path_real_alloc_lax(target);
        ap_free(target);
        return real;
    }
    while (path[0] == '/' && path[1] == '/')
        path++;
    char *copy = xstrdup(path);
    size_t n = strlen(copy);
    while (n > 1 && copy[n - 1] == '/')
        copy[--n] = '\0';
    char *slash = strrchr(copy, '/');
    if (!slash) {
        ap_free(copy);
        errno = ENOENT;
        return nullptr;
    }
    if (slash == copy)
        return copy;
    *slash = '\0';
    char *dir = path_real_alloc(copy);
    // "/tmp/new/" has by now been split into "/tmp" and "new"; only the directory has to exist. A
    // root directory already supplies the slash.
    real = dir ? xasprintf("%s%s%s", dir, strcmp(dir, "/") == 0 ? "" : "/", slash + 1) : nullptr;
    int eno = errno;
    ap_free(dir);
    ap_free(copy);
    errno = eno;
    return real;
}

// Takes over old, which is freed on failure, so the caller must not use it afterwards. The buffer
// goes 192, 256, 320 bytes and on while getcwd answers ERANGE.
char *cwd_get_alloc_warn(char *old)
{
    size_t size = k_cwd_first;
    char *buf = static_cast<char *>(xrealloc(old, size));
    while (!getcwd(buf, size)) {
        if (errno != ERANGE) {
            int eno = errno;
            ap_free(buf);
            errno = eno;
            ap_simple_perror_msg("getcwd");
            return nullptr;
        }
        size += k_cwd_step;
        buf = static_cast<char *>(xrealloc(buf, size));
    }
    return buf;
}
