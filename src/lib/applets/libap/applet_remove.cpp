/*
 * Removes and walks directory trees by calls relative to open directories. remove_at and walk each
 * examine one name and, for a directory to enter, call each_entry, which opens it, adds a
 * dir_chain link and calls back for its entries; the callback recurses with the new link. is_loop
 * searches these links before a directory is opened. A failing entry only marks the result, and
 * its siblings are still handled. A walk also shares one walk_state, holding the depth and the
 * entry whose status is still to be taken.
 */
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

// The directories a walk must not enter again: those it is inside of (a
// chain on the stack) and those above its starting path, so that a link or
// a bind mount leading back up never takes it outside its tree.
struct dir_id {
    dev_t dev;
    ino_t ino;
};

struct dir_chain {
    dir_id id;
    const dir_chain *up;
    const dir_id *above;  // the starting path's ancestors
    size_t above_count;
};

bool same(const dir_id &a, const struct stat &st) { return a.dev == st.st_dev && a.ino == st.st_ino; }

bool is_loop(const dir_chain *chain, const struct stat &st)
{
    if (!chain)
        return false;
    for (size_t i = 0; i < chain->above_count; i++)
        if (same(chain->above[i], st))
            return true;
    for (; chain; chain = chain->up)
        if (same(chain->id, st))
            return true;
    return false;
}

// The ancestors of the open directory fd, up to the root; a pool vector.
dir_id *ancestors_of(int fd, size_t *count)
{
    dir_id *ids = nullptr;
    size_t n = 0;
    // A duplicate, because the loop closes its descriptor at each step up while the caller's must
    // stay open.
    int at = dup(fd);
    for (struct stat here; at >= 0 && fstat(at, &here) == 0;) {
        int up = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = up;
        struct stat st;
        // The root's ".." is the root itself, which ends the climb. For /a/b/c the list is /a/b,
        // /a and /; the directory itself is covered by its own chain link.
        if (at < 0 || fstat(at, &st) != 0 || (st.st_dev == here.st_dev && st.st_ino == here.st_ino))
            break;
        ids = static_cast<dir_id *>(xrealloc(ids, sizeof(dir_id) * (n + 1)));
        ids[n++] = {st.st_dev, st.st_ino};
    }
    if (at >= 0)
        close(at);
    *count = n;
    return ids;
}

// The chain link of the directory d, read through st: the first link of a
// walk also learns the ancestors.
dir_chain chain_link(DIR *d, const struct stat &st, const dir_chain *up)
{
    dir_chain link{{st.st_dev, st.st_ino}, up, nullptr, 0};
    if (up) {
        link.above = up->above;
        link.above_count = up->above_count;
    } else {
        link.above = ancestors_of(dirfd(d), &link.above_count);
    }
    return link;
}

// Gives the ancestors back when the walk's first link goes.
struct chain_owner {
    dir_chain *link;
    bool first;
    ~chain_owner()
    {
        // Deeper links borrow the first link's list, so freeing it with one of them would leave
        // the outer links a dead pointer.
        if (first)
            ap_free(const_cast<dir_id *>(link->above));
    }
};

void report_loop(const char *path) { ap_error_msg("'%s': file system loop", path); }

bool is_dot_or_dotdot(const char *name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

// The directory name (relative to at) as a reader, when it still is the
// object st describes; none with errno otherwise.
DIR *open_checked(int at, const char *name, const struct stat &st, bool nofollow)
{
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
    if (fd < 0)
        return nullptr;
    struct stat now;
    // The name may have been swapped between the status call and the open; device and inode of the
    // open descriptor tell whether it is still the examined directory.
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

// Opens the directory name (relative to at) when it still is the object st
// describes, links it into the chain and calls fn(dir_fd, entry, path) for
// each entry but "." and "..", path the entry's joined text. False with
// errno when it cannot be opened.
template <class Fn>
bool each_entry(int at, const char *name, const char *path, const struct stat &st, bool nofollow,
                const dir_chain *up, Fn fn)
{
    dir_reader d{open_checked(at, name, st, nofollow)};
    if (!d.dir)
        return false;
    dir_chain link = chain_link(d.dir, st, up);
    chain_owner owner{&link, up == nullptr};
    while (struct dirent *e = readdir(d.dir)) {
        if (is_dot_or_dotdot(e->d_name))
            continue;
        pool_text child{path_join(path, e->d_name)};
        // The link lives in this stack frame, so fn may use the pointer only during the call;
        // recursion stays within that time.
        fn(dirfd(d.dir), e, child.text, &link);
    }
    return true;
}

bool ask(const char *question, const char *path)
{
    kxfile_printf(kx_stderr, question, cur_applet_name, path);
    return ask_yes();
}

// Writing is refused and a terminal could answer.
bool write_protected(int at, const char *name) { return faccessat(at, name, W_OK, 0) != 0 && isatty(0); }

// Removes one entry, a directory after its entries. The system calls resolve name against at; path
// is only the text for messages, questions and the children's paths.
int remove_at(int at, const char *name, const char *path, uint32_t flags, const dir_chain *up)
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
        // faccessat without flags judges a link's target, so links are left out of the
        // write-protection question. REMOVE_INTERACTIVE asks even together with REMOVE_FORCE.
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
    if (is_loop(up, st)) {
        report_loop(path);
        return -1;
    }
    int status = 0;
    bool opened = each_entry(at, name, path, st, true, up,
                             [&](int dir_fd, const struct dirent *e, const char *child, const dir_chain *link) {
                                 if (remove_at(dir_fd, e->d_name, child, flags, link) < 0)
                                     status = -1;
                             });
    if (!opened)
        return -1;
    if (interactive && !ask("%s: remove directory '%s'? ", path))
        return status;
    // Once a child has failed the directory is kept without another message, and the -1 passed up
    // keeps its parents as well.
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

// Visits one name and returns 1 or the callback's result, 0 for failure. The type is readdir's
// hint for an entry, and DT_UNKNOWN for the starting path, which therefore gets a full status.
int walk(walk_state *s, int at, const char *name, const char *path, const dir_chain *up, unsigned char type)
{
    bool follow = (s->flags & WALK_FOLLOW) || ((s->flags & WALK_FOLLOW_TOP) && s->depth == 0);
    struct stat st;
    // The type alone will do unless it is unknown, a link to be followed, or a directory, whose
    // device and inode the loop check needs.
    if ((s->flags & WALK_TYPE_ONLY) && type != DT_UNKNOWN && type != DT_DIR && !(type == DT_LNK && follow)) {
        memset(&st, 0, sizeof st);
        st.st_mode = DTTOIF(type);
        // Pending for walk_stat only while file_fn runs; the name lies in a directory entry that
        // the next readdir may overwrite.
        s->stat_at = at;
        s->stat_name = name;
        int r = s->file_fn(s, path, &st);
        s->stat_name = nullptr;
        return r;
    }
    if (fstatat(at, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        // A followed link fails with ENOENT when its target is missing; the second call then finds
        // the link itself and fills st from it.
        if ((s->flags & WALK_DANGLING) && errno == ENOENT && fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            return s->file_fn(s, path, &st);
        return failed(s, path);
    }
    if (!S_ISDIR(st.st_mode))
        return s->file_fn(s, path, &st);
    if (!(s->flags & WALK_RECURSE))
        return s->dir_fn(s, path, &st);
    if (is_loop(up, st)) {
        if (!(s->flags & WALK_QUIET))
            report_loop(path);
        return 0;
    }
    bool depth_first = s->flags & WALK_DEPTH_FIRST;
    if (!depth_first) {
        // The callback can write to st, but open_checked compares its st_dev and st_ino
        // afterwards, so these two must come back unchanged.
        int r = s->dir_fn(s, path, &st);
        if (r == 0)
            return failed(s, path);
        if (r == WALK_SKIP)
            return 1;
    }
    int result = 1;
    bool opened = each_entry(at, name, path, st, !follow, up,
                             [&](int dir_fd, const struct dirent *e, const char *child, const dir_chain *link) {
                                 // Raised only around the child: entries of the starting path see
                                 // depth 1, and its own depth-first dir_fn call sees 0 again.
                                 s->depth++;
                                 if (!walk(s, dir_fd, e->d_name, child, link, e->d_type))
                                     result = 0;
                                 s->depth--;
                             });
    if (!opened)
        return failed(s, path);
    if (depth_first && s->dir_fn(s, path, &st) == 0)
        return failed(s, path);
    return result;
}

}  // namespace

int applet_remove_path(const char *path, uint32_t flags) { return remove_at(AT_FDCWD, path, path, flags, nullptr); }

int walk_accept_all(walk_state *, const char *, struct stat *) { return 1; }

int walk_stat(walk_state *state, struct stat *st)
{
    if (!state->stat_name)
        return 0;
    // Links to be followed do not take the type-only way, so the entry itself is meant. On failure
    // stat_name stays set and a later call tries again.
    if (fstatat(state->stat_at, state->stat_name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    state->stat_name = nullptr;
    return 0;
}

int applet_walk_tree(const char *path, uint32_t flags, walk_fn file_fn, walk_fn dir_fn, void *user)
{
    walk_state s{flags, 0, user, file_fn ? file_fn : walk_accept_all, dir_fn ? dir_fn : walk_accept_all, -1, nullptr};
    return walk(&s, AT_FDCWD, path, path, nullptr, DT_UNKNOWN);
}
