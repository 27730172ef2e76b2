/*
 * Copies one path to another, makes directories with their parents, and unlinks a destination
 * after an optional question. applet_copy_path stats both ends, turns away a destination that is
 * the same inode, then sends directories to copy_dir, links and nodes to copy_special and the rest
 * to copy_content. copy_dir comes back to applet_copy_path for each entry through copy_entries, so
 * the flags pass down the tree. The inode table is shared by the whole run: it holds destination
 * directories, to stop a copy into itself, and copied files, to keep hard links. errno is carried
 * between steps on purpose, since copy_confirm_unlink reports the error that preceded it.
 */
#include "applets/libap/applet_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "applets/libap/applet_fdio.h"
#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_path.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxopen.h"

namespace {

constexpr int k_temp_tries = 100;
constexpr int k_stop = -2;     // a directory that was not copied at all
constexpr int k_refused = 1;   // the user kept the destination

// The creation mask, read once and put back when the scope ends.
class mask_guard {
public:
    // umask can only be read by replacing it, so the mask is 0 for a moment between the two calls.
    mask_guard() : saved_(umask(0)) { umask(saved_); }
    ~mask_guard() { umask(saved_); }
    mask_guard(const mask_guard &) = delete;
    mask_guard &operator=(const mask_guard &) = delete;
    mode_t saved() const { return saved_; }
    void set(mode_t m) { umask(m); }

private:
    mode_t saved_;
};

void preserve_failed(const char *what, const char *dst) { ap_perror_msg("can't preserve %s of '%s'", what, dst); }

// Strictly older: equal stamps give false, so COPY_UPDATE keeps a destination of the same age. 5 s
// 900 ns is older than 6 s 100 ns, because nanoseconds count only when the seconds are equal.
bool older(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The question of -i; true to go on.
bool confirm_overwrite(const char *dst, uint32_t flags)
{
    if (!(flags & COPY_INTERACTIVE))
        return true;
    kxfile_printf(kx_stderr, "%s: overwrite '%s'? ", cur_applet_name, dst);
    return ask_yes();
}

// Opens a new file beside dst (".name.NNNNNN" in its directory) for
// writing; its descriptor and name, or -1.
int open_beside(const char *dst, mode_t mode, char **name)
{
    // base points into dst, so the difference is the length of the directory part with its slash:
    // 4 for "dir/f", 0 for a bare name. Staying in that directory keeps the later rename within
    // one directory.
    const char *base = path_base_name(dst);
    int dir_len = int(base - dst);
    static unsigned s_counter;
    for (int i = 0; i < k_temp_tries; i++) {
        // The mask keeps six hex digits, and the counter gives each try a new name. For process
        // 100 and counter 0, "dir/f" yields "dir/.f.0c155c", then "dir/.f.0c155d".
        char *tmp = xasprintf("%.*s.%s.%06x", dir_len, dst, base, (unsigned(getpid()) * 7919u + s_counter++) & 0xffffff);
        int fd = os_vfd_open(tmp, OS_O_WRONLY | OS_O_CREAT | OS_O_EXCL, int(mode));
        if (fd >= 0) {
            *name = tmp;
            return fd;
        }
        int eno = errno;
        ap_free(tmp);
        errno = eno;
        // Only a name already taken is worth another try; another error ends the loop with errno
        // kept for the caller's message.
        if (eno != EEXIST)
            break;
    }
    return -1;
}

// Step of the links instead of copies.
int make_link(const char *src, const char *dst, uint32_t flags)
{
    auto make = [&] { return flags & COPY_SYMLINK ? symlink(src, dst) : link(src, dst); };
    // The first attempt shows whether something is in the way. Its errno must reach
    // copy_confirm_unlink untouched, which reports it when the old name cannot be removed. A
    // refusal comes back as 0, the same as success.
    if (make() != 0) {
        int r = copy_confirm_unlink(dst, flags);
        if (r <= 0)
            return r;
        if (make() != 0) {
            ap_perror_msg("can't create link '%s'", dst);
            return -1;
        }
    }
    return 0;
}

// Content of src into dst: 0, -1 or k_refused. A destination that exists
// is written beside it and renamed over it once complete; a failed copy
// removes what it wrote.
int copy_content(const char *src, const char *dst, const struct stat &ss, uint32_t flags)
{
    // The source is opened before the destination is touched, so an unreadable source costs the
    // user nothing.
    int in = os_vfd_open(src, OS_O_RDONLY, 0);
    if (in < 0) {
        ap_perror_msg("can't open '%s'", src);
        return -1;
    }
    // Set-id and sticky bits are left out here; preserve puts them back when asked. Content read
    // from something other than a regular file gets the plain 0666, less the creation mask.
    mode_t mode = S_ISREG(ss.st_mode) ? (ss.st_mode & 0777) : 0666;
    pool_text beside{nullptr};
    // With O_EXCL the open succeeds only for a name that did not exist, so an existing file is not
    // truncated and a symbolic link at dst is not followed.
    int out = os_vfd_open(dst, OS_O_WRONLY | OS_O_CREAT | OS_O_EXCL, int(mode));
    if (out < 0) {
        int eno = errno;
        struct stat ds;
        // lstat looks at the name itself: a symbolic link at dst is replaced by the rename, and
        // its target stays as it is. A directory takes the other branch.
        if (eno == EEXIST && lstat(dst, &ds) == 0 && !S_ISDIR(ds.st_mode)) {
            if (!confirm_overwrite(dst, flags)) {
                os_vfd_close(in);
                return k_refused;
            }
            out = open_beside(dst, mode, &beside.text);
            if (out < 0)
                ap_perror_msg("can't create '%s'", dst);
        } else {
            // The lstat above may have changed errno, and copy_confirm_unlink reports the value it
            // finds on entry.
            errno = eno;
            int r = copy_confirm_unlink(dst, flags);
            if (r <= 0) {
                os_vfd_close(in);
                return r == 0 ? k_refused : -1;
            }
            out = os_vfd_open(dst, OS_O_WRONLY | OS_O_CREAT | OS_O_EXCL, int(mode));
            if (out < 0)
                ap_perror_msg("can't open '%s'", dst);
        }
        if (out < 0) {
            os_vfd_close(in);
            return -1;
        }
    }
    const char *written = beside.text ? beside.text : dst;
    int result = fd_copy_to_end(in, out) < 0 ? -1 : 0;
    // Some write errors show up only at close, so the result must be known before the rename
    // replaces the old file.
    if (os_vfd_close(out) != 0) {
        ap_perror_msg("error writing to '%s'", dst);
        result = -1;
    }
    os_vfd_close(in);
    if (result == 0 && beside.text && rename(beside.text, dst) != 0) {
        ap_perror_msg("can't create '%s'", dst);
        result = -1;
    }
    if (result != 0) {
        int eno = errno;
        // Removes the file beside dst or the new dst, whichever was written; in the first case the
        // old destination is still intact.
        unlink(written);
        errno = eno;
    }
    return result;
}

// Symbolic links, nodes and what cannot be copied; 1 when the attributes
// are to be preserved next, else the result.
int copy_special(const char *src, const char *dst, const struct stat &ss, uint32_t flags, bool dst_exists)
{
    if (dst_exists) {
        // No call has failed at this point, so the reason that copy_confirm_unlink may print is
        // set by hand.
        errno = EEXIST;
        int r = copy_confirm_unlink(dst, flags);
        if (r <= 0)
            return r;
    }
    if (S_ISLNK(ss.st_mode)) {
        pool_text target{link_read_alloc_warn(src)};
        if (!target.text)
            return -1;
        if (symlink(target.text, dst) != 0) {
            ap_perror_msg("can't create %slink '%s' to '%s'", "sym", dst, target.text);
            return -1;
        }
        // lchown changes the link itself. The 0 returned below keeps the caller from running
        // preserve, whose calls would follow the link and alter its target.
        if ((flags & COPY_PRESERVE) && lchown(dst, ss.st_uid, ss.st_gid) != 0)
            preserve_failed("ownership", dst);
        return 0;
    }
    if (S_ISCHR(ss.st_mode) || S_ISBLK(ss.st_mode) || S_ISFIFO(ss.st_mode) || S_ISSOCK(ss.st_mode)) {
        if (mknod(dst, ss.st_mode, ss.st_rdev) != 0) {
            ap_perror_msg("can't create '%s'", dst);
            return -1;
        }
        return 1;
    }
    ap_error_msg("unrecognized file '%s' with mode %x", src, unsigned(ss.st_mode));
    return -1;
}

// Entries of the directory src copied into dst; 0 or -1.
int copy_entries(const char *src, const char *dst, uint32_t flags)
{
    dir_reader d{opendir(src)};
    if (!d.dir)
        return -1;
    int result = 0;
    while (struct dirent *e = readdir(d.dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        pool_text from{path_join(src, e->d_name)}, to{path_join(dst, e->d_name)};
        // COPY_FOLLOW_ARG is dropped for entries, so links inside the tree are followed only under
        // COPY_FOLLOW. A failed entry marks the result, and the remaining ones are still copied.
        if (applet_copy_path(from.text, to.text, flags & ~COPY_FOLLOW_ARG) < 0)
            result = -1;
    }
    return result;
}

// 0 or -1 when the entries were copied or some failed; k_stop when the
// directory could not be copied at all.
int copy_dir(const char *src, const char *dst, const struct stat &ss, uint32_t flags, bool dst_exists,
             struct stat *ds)
{
    if (!(flags & COPY_RECURSE)) {
        ap_error_msg("omitting directory '%s'", src);
        return k_stop;
    }
    // The table holds the destination directories of this run. Copying d to d/x creates and
    // records d/x first; when the entries of d are read, x is found here and left out, which ends
    // the recursion.
    if (inode_table_find(&ss)) {
        ap_error_msg("recursion detected, omitting directory '%s'", src);
        return k_stop;
    }
    mask_guard mask;
    bool made = false;
    if (dst_exists) {
        if (!S_ISDIR(ds->st_mode)) {
            ap_error_msg("target '%s' is not a directory", dst);
            return k_stop;
        }
    } else {
        mode_t mode = ss.st_mode & 07777;
        if (!(flags & COPY_PRESERVE))
            mode &= ~mask.saved();
        // The mode is already masked where it should be, so mkdir runs with mask 0 to get exactly
        // these bits. The early returns rely on the guard to restore the mask.
        mask.set(0);
        // The owner needs full access while entries are created. A source of 0555 is made as 0755
        // and goes back to 0555 after its contents are in, under a mask of 022.
        if (mkdir(dst, mode | 0700) != 0) {
            ap_perror_msg("can't create directory '%s'", dst);
            return k_stop;
        }
        mask.set(mask.saved());
        made = true;
        // The caller's ds is unset for a directory that did not exist, and the inode table needs
        // its device and inode.
        if (lstat(dst, ds) != 0) {
            ap_perror_msg("can't stat '%s'", dst);
            return k_stop;
        }
    }
    inode_table_add(ds, "");
    int result = copy_entries(src, dst, flags);
    if (made && chmod(dst, ss.st_mode & 07777 & ~mask.saved()) != 0)
        preserve_failed("permissions", dst);
    return result;
}

// The mode is set last because chown can clear the set-id bits. If the owner could not be set,
// these bits are dropped, so that the file does not run with the rights of a different owner.
void preserve(const char *dst, const struct stat &ss)
{
    struct timespec times[2] = {{ss.st_mtim.tv_sec, 0}, {ss.st_mtim.tv_sec, 0}};
    if (utimensat(AT_FDCWD, dst, times, 0) != 0)
        preserve_failed("times", dst);
    mode_t mode = ss.st_mode & 07777;
    if (chown(dst, ss.st_uid, ss.st_gid) != 0) {
        mode &= ~mode_t(S_ISUID | S_ISGID);
        preserve_failed("ownership", dst);
    }
    if (chmod(dst, mode) != 0)
        preserve_failed("permissions", dst);
}

}  // namespace

int copy_confirm_unlink(const char *dst, uint32_t flags)
{
    // The message is meant to say why dst could not be created, so the error from before the
    // question and the unlink is kept.
    int before = errno;
    if (!confirm_overwrite(dst, flags))
        return 0;
    if (unlink(dst) != 0) {
        errno = before;
        ap_perror_msg("can't create '%s'", dst);
        return -1;
    }
    if ((flags & (COPY_VERBOSE | COPY_REMOVE_FIRST)) == (COPY_VERBOSE | COPY_REMOVE_FIRST))
        kxfile_printf(kx_stdout, "removed '%s'\n", dst);
    return 1;
}

int applet_copy_path(const char *src, const char *dst, uint32_t flags)
{
    bool follow = flags & (COPY_FOLLOW | COPY_FOLLOW_ARG);
    struct stat ss, ds;
    if ((follow ? stat(src, &ss) : lstat(src, &ss)) != 0) {
        // The target of a link need not exist: a dangling symbolic link can be made, and link()
        // reports a missing source itself.
        if (flags & (COPY_HARDLINK | COPY_SYMLINK))
            return make_link(src, dst, flags);
        ap_perror_msg("can't stat '%s'", src);
        return -1;
    }
    // lstat, so that a dangling symbolic link counts as an existing destination.
    bool dst_exists = lstat(dst, &ds) == 0;
    if (!dst_exists && errno != ENOENT) {
        ap_perror_msg("can't stat '%s'", dst);
        return -1;
    }
    if (dst_exists && ds.st_dev == ss.st_dev && ds.st_ino == ss.st_ino) {
        ap_error_msg("'%s' and '%s' are the same file", src, dst);
        return -1;
    }
    if (dst_exists && (flags & COPY_NO_CLOBBER))
        return 0;

    int result;
    if (S_ISDIR(ss.st_mode)) {
        result = copy_dir(src, dst, ss, flags, dst_exists, &ds);
        // Only a directory that was not copied at all stops here. One with failed entries goes on
        // to its attributes and message, and its -1 is returned at the end.
        if (result == k_stop)
            return -1;
    } else {
        if (dst_exists && (flags & COPY_UPDATE) && !older(ds.st_mtim, ss.st_mtim))
            return 0;
        if (dst_exists && (flags & COPY_REMOVE_FIRST)) {
            int r = copy_confirm_unlink(dst, flags);
            if (r <= 0)
                return r;
            // Cleared so that copy_special does not ask and unlink a second time.
            dst_exists = false;
        }
        if (flags & (COPY_HARDLINK | COPY_SYMLINK))
            return make_link(src, dst, flags);
        // Under COPY_RECURSE, devices, pipes and links are recreated. Without it only an
        // unfollowed link is, and a device is read for its content.
        bool special = (flags & COPY_RECURSE) ? !S_ISREG(ss.st_mode) : (!follow && S_ISLNK(ss.st_mode));
        if (special) {
            result = copy_special(src, dst, ss, flags, dst_exists);
            if (result <= 0) {
                if (result == 0 && (flags & COPY_VERBOSE))
                    kxfile_printf(kx_stdout, "'%s' -> '%s'\n", src, dst);
                return result;
            }
            result = 0;
        } else {
            // Regular files met without following are kept as hard links
            // of what this run copied before.
            // A failed copy is not remembered, so that no later link
            // points at it; the same source copied again onto its own
            // first copy is copied, not linked to itself.
            if (!follow) {
                const char *seen = inode_table_find(&ss);
                // If a and b are one inode and a was copied to d/a, b becomes a hard link to d/a,
                // not a second copy.
                if (seen && strcmp(seen, dst) != 0) {
                    pool_text first{xstrdup(seen)};
                    return make_link(first.text, dst, flags & ~COPY_SYMLINK);
                }
            }
            result = copy_content(src, dst, ss, flags);
            if (result == k_refused)
                return 0;
            if (result == 0 && !follow && !inode_table_find(&ss))
                inode_table_add(&ss, dst);
            if (result < 0 || !S_ISREG(ss.st_mode))
                return result;
        }
    }
    // Comes after the entries of a directory, since creating them would change its modification
    // time again.
    if (flags & COPY_PRESERVE)
        preserve(dst, ss);
    if (flags & COPY_VERBOSE)
        kxfile_printf(kx_stdout, "'%s' -> '%s'\n", src, dst);
    return result;
}

int applet_make_dir(const char *path, int mode, uint32_t flags)
{
    if (strcmp(path, ".") == 0 || strcmp(path, "/") == 0)
        return 0;
    mask_guard mask;
    pool_text copy{xstrdup(path)};
    char *p = copy.text;
    auto make = [&] {
        if (mkdir(copy.text, 0777) == 0) {
            if (flags & MKDIR_VERBOSE)
                kxfile_printf(kx_stdout, "created directory: '%s'\n", copy.text);
            return true;
        }
        int eno = errno;
        if ((eno == EEXIST || eno == EISDIR) && (flags & MKDIR_PARENTS) && path_is_dir(copy.text, 1))
            return true;
        errno = eno;
        ap_perror_msg("can't %s directory '%s'", "create", path);
        return false;
    };
    if (flags & MKDIR_PARENTS) {
        // Parents must be writable and searchable by the owner, or the next level could not be
        // made in them: a mask of 0277 becomes 0077, giving parents 0700.
        mask.set(mask.saved() & ~mode_t(0300));
        // Cuts the path at the start of each following component and makes the prefix: "a//b/c"
        // makes "a//", then "a//b/". Leading slashes are skipped, and trailing ones end the loop,
        // leaving the last component to the call below.
        for (char *s = p + strspn(p, "/"); (s = strchr(s, '/'));) {
            s += strspn(s, "/");
            if (!*s)
                break;
            char keep = *s;
            *s = '\0';
            bool ok = make();
            *s = keep;
            if (!ok)
                return -1;
        }
        mask.set(mask.saved());
    }
    if (!make())
        return -1;
    // chmod sets the requested bits exactly, where a mode given to mkdir would be masked. It
    // touches the last directory alone, also when that existed already under MKDIR_PARENTS.
    if (mode != -1 && chmod(path, mode_t(mode)) != 0) {
        ap_perror_msg("can't %s directory '%s'", "set permissions of", path);
        return (flags & MKDIR_MODE_SOFT) ? 0 : -1;
    }
    return 0;
}
