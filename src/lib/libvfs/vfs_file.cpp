/*
 * Serves a local directory tree as a mounted volume: a mount turns the URL's path into a root
 * directory, and files and directories are then opened by paths joined to that root. Each open
 * yields a small record that points back to its mount, through which failures reach the mount's
 * error record. Most calls hand the work to the OS layer, turn its result into the driver's
 * convention (negative or none for failure) and record errno at once, before another call can
 * change it. Further operations go through one command table, checked in a single place before a
 * row runs. The mount record has to outlive every file and directory record made from it.
 */
#include "libvfs/vfs_file.h"

#include <unistd.h>

#include <cerrno>

#include "libpal/comm/posix/verror.h"
#include "libpal/comm/posix/verror2.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_chdir.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file3.h"
#include "libpal/os/os_file_xattr.h"
#include "libpal/os/os_link.h"
#include "libpal/os/os_opt.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"
#include "libpal/string/url_query.h"
#include "libvfs/vfs_imp.h"
#include "libvfs/vfs_path.h"

namespace {

// The kind is the first member of each record below, so vfs_file_ioctl can read it from an untyped
// handle before it knows which record it holds.
constexpr int k_kind_mount = 1;
constexpr int k_kind_file = 2;
constexpr int k_kind_dir = 3;

// One per mount, owning only root. err and mount belong to the library and are just borrowed, so
// the unmount leaves them alone.
struct file_mnt {
    int kind;
    char *root;  // '/' form, ends in '/'
    errp *err;
    vfs_ctx *mount;
    int read_timeout;  // ms
    int write_timeout;
};

// Owns f. m is borrowed and is read on each failure to find the error record, so it must still be
// alive when the file is closed.
struct file_fh {
    int kind;
    os_file *f;
    file_mnt *m;
};

// Owns d and borrows m, on the same terms as an open file.
struct file_dir {
    int kind;
    os_dir *d;
    file_mnt *m;
};

// The code and text of the current errno into the error record.
void record_errno(errp *e, int line, const char *func)
{
    // Copied first, because the calls that build the code and the text could change errno; both
    // then describe the same failure.
    int eno = errno;
    errp_set(e, __FILE__, line, func, os_verr_get(eno), "%s", os_error_str(eno));
}

// A macro rather than a function, so that the line and function name stored are those of the place
// that failed.
#define RECORD(err) record_errno((err), __LINE__, __func__)

// path joined to the root into buf (PL_MAX_PATH bytes); none, with errno
// set, when there is no path or the join does not fit.
const char *rooted(const file_mnt *m, const char *path, char *buf)
{
    // errno is set here because the callers record whatever errno holds when they get none back.
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    // An empty buffer is how a join that does not fit shows up, hence the test on the first
    // character. The result points into the caller's buffer and lives only as long as that does.
    path_build(buf, m->root, path);
    if (!buf[0]) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return buf;
}

// The new record takes over f, which vfs_file_close later closes. The kind must be set here, or
// vfs_file_ioctl would misread the handle.
file_fh *new_fh(file_mnt *m, os_file *f)
{
    auto *fh = static_cast<file_fh *>(safe_malloc(sizeof(file_fh)));
    fh->kind = k_kind_file;
    fh->f = f;
    fh->m = m;
    return fh;
}

int vfs_file_init(void)
{
    LOG2(LOG2_VERB, VFS_TAG, "==>");
    return 0;
}

int vfs_file_fini(void) { return 0; }

// Matches without looking at the URL, which works only for the last driver asked: one placed after
// it would never be reached.
int vfs_file_probe(const char *) { return 0; }

// The URL's path becomes the root. A URL whose path cannot be taken is recorded with code -2, a
// failed copy of the root with -1. The err pointer is kept for all later failures on this mount.
void *vfs_file_mount(const char *url, int, errp *err, vfs_ctx *mount)
{
    char root[PL_MAX_PATH];
    if (url_get_path(url, root) < 0) {
        ERRP_SET(err, -2, nullptr);
        return nullptr;
    }
    char flags[64];
    url_get_query_val(url, "flags", "", flags, sizeof flags);
    auto *m = static_cast<file_mnt *>(safe_malloc(sizeof(file_mnt)));
    m->kind = k_kind_mount;
    m->err = err;
    m->mount = mount;
    // The URL gives seconds and the record keeps milliseconds: read_timeout=3 is stored as 3000,
    // and without the parameter the 15 s default is stored as 15000.
    m->read_timeout = url_get_query_int(url, "read_timeout", 15) * 1000;
    m->write_timeout = url_get_query_int(url, "write_timeout", 8) * 1000;
    // Separators are brought to '/' form before the tail is checked, so the check sees the final
    // form; "/srv/data" is kept as "/srv/data/".
    path_to_unix(root);
    path_add_sep_not_exist_tail(root);
    m->root = os_strdup(root);
    // The half-built record is freed here, because a mount that returned none has no handle that
    // vfs_file_umount could be given.
    if (!m->root) {
        os_free(m);
        ERRP_SET(err, -1, "out of memory");
        return nullptr;
    }
    LOG2(LOG2_DBG, VFS_TAG, "root_dir=[%s]\n", m->root);
    return m;
}

// Frees the record without looking for open files or directories. They reach the error record
// through it, so they must be closed before this runs.
int vfs_file_umount(void *dh)
{
    auto *m = static_cast<file_mnt *>(dh);
    os_free(m->root);
    os_free(m);
    return 0;
}

// Reports on the volume that holds the root directory; the OS layer's result is passed back
// unchanged.
int vfs_file_statfs(void *dh, os_vol_info *out)
{
    auto *m = static_cast<file_mnt *>(dh);
    int rc = os_get_vol_info(m->root, out);
    if (rc < 0) RECORD(m->err);
    return rc;
}

// Answers any query with 0 and success, without reading the variable arguments; out may be none.
int vfs_file_query(void *, int *out, va_list)
{
    if (out) *out = 0;
    return 0;
}

// Opens with the library's flags. When the join fails the open is skipped, so the errno set by
// rooted is the one recorded, and both failures share one exit.
void *vfs_file_open(void *dh, const char *path, uint32_t flags)
{
    auto *m = static_cast<file_mnt *>(dh);
    char buf[PL_MAX_PATH];
    const char *full = rooted(m, path, buf);
    os_file *f = full ? os_file_open(full, flags) : nullptr;
    if (!f) {
        RECORD(m->err);
        return nullptr;
    }
    // The mount's timeouts are copied onto the file at open time, while the record keeps only the
    // pointer to the mount.
    os_file_read_timeout(f, m->read_timeout);
    os_file_write_timeout(f, m->write_timeout);
    return new_fh(m, f);
}

// The access, share, disposition and attribute values go to the OS layer untranslated, as does
// reserved; the last argument is ignored.
void *vfs_file_wopen(void *dh, const char *path, uint32_t access, uint32_t share, const void *reserved,
                     uint32_t disposition, uint32_t attributes, const void *)
{
    auto *m = static_cast<file_mnt *>(dh);
    char buf[PL_MAX_PATH];
    const char *full = rooted(m, path, buf);
    os_file *f = full ? os_file_open2(full, access, share, reserved, disposition, attributes) : nullptr;
    if (!f) {
        RECORD(m->err);
        return nullptr;
    }
    os_file_read_timeout(f, m->read_timeout);
    return new_fh(m, f);
}

// The variant for POSIX-style open flags and a creation mode, both passed on as they are.
void *vfs_file_open2(void *dh, const char *path, int oflags, int mode)
{
    auto *m = static_cast<file_mnt *>(dh);
    char buf[PL_MAX_PATH];
    const char *full = rooted(m, path, buf);
    os_file *f = full ? os_file_open3(full, oflags, mode) : nullptr;
    if (!f) {
        RECORD(m->err);
        return nullptr;
    }
    return new_fh(m, f);
}

// The record is freed even when the OS close fails, so after a -1 the handle is gone and the close
// must not be tried again.
int vfs_file_close(void *h)
{
    auto *fh = static_cast<file_fh *>(h);
    int rc = 0;
    if (!os_file_close(fh->f)) {
        // Has to come before the free below, as the error record is found through fh.
        RECORD(fh->m->err);
        rc = -1;
    }
    os_free(fh);
    return rc;
}

// An offset of -1 reads at the current position and any other value at that offset: 4096 goes to
// the positioned call, -1 to the plain one. Counts, including 0 or fewer bytes than asked, are
// returned as they come and are not recorded.
ssize_t vfs_file_read(void *h, void *buf, size_t len, int64_t off)
{
    auto *fh = static_cast<file_fh *>(h);
    ssize_t rc = off == -1 ? os_file_read(fh->f, buf, len) : os_file_pread(fh->f, buf, len, off);
    if (rc < 0) RECORD(fh->m->err);
    return rc;
}

// Chooses between plain and positioned write as vfs_file_read does. A short write is returned as
// its count, so the caller has to compare it with len.
ssize_t vfs_file_write(void *h, const void *buf, size_t len, int64_t off)
{
    auto *fh = static_cast<file_fh *>(h);
    ssize_t rc = off == -1 ? os_file_write(fh->f, buf, len) : os_file_pwrit(fh->f, buf, len, off);
    if (rc < 0) RECORD(fh->m->err);
    return rc;
}

// Returns the OS layer's result, a negative one after recording it; whence is passed on untouched.
int64_t vfs_file_lseek(void *h, int64_t off, int whence)
{
    auto *fh = static_cast<file_fh *>(h);
    int64_t rc = os_file_seek(fh->f, off, whence);
    if (rc < 0) RECORD(fh->m->err);
    return rc;
}

// The OS layer's 1 (done) or 0 (failed) as 0 or -1, the failure recorded.
int done_or_record(int done, errp *err, int line, const char *func)
{
    if (done) return 0;
    record_errno(err, line, func);
    return -1;
}

// The call is an argument, so it has finished before done_or_record starts and errno is still its
// own. The line and function name stored are those of the method that uses the macro.
#define DONE(fh, call) done_or_record((call), (fh)->m->err, __LINE__, __func__)

int vfs_file_fsync(void *h)
{
    auto *fh = static_cast<file_fh *>(h);
    return DONE(fh, os_file_fsync(fh->f));
}

int vfs_file_fstat(void *h, pl_stat_info *out)
{
    auto *fh = static_cast<file_fh *>(h);
    return DONE(fh, os_file_stat(fh->f, out));
}

int vfs_file_ftruncate(void *h, int64_t len)
{
    auto *fh = static_cast<file_fh *>(h);
    return DONE(fh, os_file_ftruncate(fh->f, len));
}

int vfs_file_futime(void *h, const os_file_times *times)
{
    auto *fh = static_cast<file_fh *>(h);
    return DONE(fh, os_file_set_times(fh->f, times));
}

// Locks a byte range; a start of 100 with a length of 50 covers bytes 100 to 149.
int vfs_file_flock(void *h, int type, int64_t start, int64_t len)
{
    auto *fh = static_cast<file_fh *>(h);
    // a negative length is "to the end of the file", which the lock call
    // writes as 0
    uint64_t span = len < 0 ? 0 : static_cast<uint64_t>(len);
    // With a start of 100 and a length of -1 the span is 0, so the lock runs from byte 100 to the
    // end of the file. A length of 0 gives the same span.
    return DONE(fh, os_file_range_lock(fh->f, type, static_cast<uint64_t>(start), span));
}

void *vfs_file_opendir(void *dh, const char *path, const char *filter)
{
    auto *m = static_cast<file_mnt *>(dh);
    char buf[PL_MAX_PATH];
    const char *full = rooted(m, path, buf);
    os_dir *d = full ? os_opendir(full, filter) : nullptr;
    if (!d) {
        // errno is saved around the recording, which may change it, so that the log line below
        // reports the failed open.
        int eno = errno;
        RECORD(m->err);
        errno = eno;
        // full is none when the join failed and filter may be none too; a null pointer must not
        // reach %s, so empty text stands in.
        LOG2(LOG2_ERR | LOG2_ERRNO, VFS_TAG, "os_opendir2 [%s] [%s] error: ", full ? full : "", filter ? filter : "");
        return nullptr;
    }
    auto *dir = static_cast<file_dir *>(safe_malloc(sizeof(file_dir)));
    dir->kind = k_kind_dir;
    dir->d = d;
    dir->m = m;
    return dir;
}

os_dirent *vfs_file_readdir(void *h)
{
    auto *dir = static_cast<file_dir *>(h);
    // Any none from os_readdir is recorded, so a code left by an unrelated earlier call has to be
    // cleared first.
    errno = 0;
    os_dirent *e = os_readdir(dir->d);
    if (!e) RECORD(dir->m->err);
    return e;
}

// The cast mirrors the one in vfs_file_telldir, so a 64-bit position obtained there is handed back
// to the OS layer as the same value.
int vfs_file_seekdir(void *h, int64_t index)
{
    auto *dir = static_cast<file_dir *>(h);
    int rc = os_dir_seek(dir->d, static_cast<uint64_t>(index));
    if (rc < 0) RECORD(dir->m->err);
    return rc;
}

int64_t vfs_file_telldir(void *h) { return static_cast<int64_t>(os_dir_tell(static_cast<file_dir *>(h)->d)); }

// As with files, the record is freed whatever os_closedir returns, and the failure is recorded
// first because the mount is found through it.
int vfs_file_closedir(void *h)
{
    auto *dir = static_cast<file_dir *>(h);
    int rc = os_closedir(dir->d);
    if (rc < 0) RECORD(dir->m->err);
    os_free(dir);
    return rc;
}

// Commands. A row runs on the record its kind names; argsize is the size
// its argument must have (k_any: the buffer's size or the umask value).
constexpr ssize_t k_any = -2;

// One command: vfs_file_ioctl checks cmd, kind and argsize before calling run, so run can cast rec
// and arg without checks. Commands whose argument is a path text use -1 as argsize, which the
// caller must pass; k_any is -2 so that it cannot be mistaken for that.
struct cmd_row {
    int cmd;
    int kind;
    ssize_t argsize;
    bool record;  // a negative result is written into the error record
    int (*run)(void *rec, void *arg, ssize_t argsize);
};

// These casts check nothing. They hold only because a row's kind was compared with the record's
// before run was called, so a row with the wrong kind would read the wrong struct.
file_mnt *mnt_of(void *rec) { return static_cast<file_mnt *>(rec); }
os_file *file_of(void *rec) { return static_cast<file_fh *>(rec)->f; }
template <typename Arg>
Arg *arg_of(void *arg)
{
    return static_cast<Arg *>(arg);
}

// A path command on the path of the record type Arg joined to the root.
template <typename Arg, typename Call>
int on_root(void *rec, void *arg, Call call)
{
    // The joined path lives on this stack frame, so call may use it but must not keep it. A failed
    // join gives -1 with errno set by rooted, which vfs_file_ioctl then records.
    char buf[PL_MAX_PATH];
    const char *full = rooted(mnt_of(rec), arg_of<Arg>(arg)->path, buf);
    return full ? call(full, *arg_of<Arg>(arg)) : -1;
}

// A command whose argument is the path text itself, joined to the root.
template <typename Call>
int on_root_text(void *rec, void *arg, Call call)
{
    char buf[PL_MAX_PATH];
    const char *full = rooted(mnt_of(rec), static_cast<const char *>(arg), buf);
    return full ? call(full) : -1;
}

// Two paths joined to the root.
template <typename Arg, typename Call>
int on_root2(void *rec, void *arg, Call call)
{
    // Each path needs its own buffer because rooted returns a pointer into the one it was given.
    // If the first join fails the second is skipped, which keeps the first one's errno.
    char a[PL_MAX_PATH], b[PL_MAX_PATH];
    const Arg *r = arg_of<Arg>(arg);
    const char *from = rooted(mnt_of(rec), r->from, a);
    const char *to = from ? rooted(mnt_of(rec), r->to, b) : nullptr;
    return to ? call(from, to, *r) : -1;
}

// Turns the OS layer's 1 or 0 into 0 or -1 without recording; for commands vfs_file_ioctl does
// that, so using DONE here would record a failure twice.
int done(int ok) { return ok ? 0 : -1; }

// To add a command, give a row the record kind it runs on, the exact size of its argument struct
// and whether its failures are recorded. The first row with a matching command is used, so a
// repeated command would never reach its second row.
constexpr cmd_row k_cmds[] = {
    {VFS_IOC_INT, k_kind_mount, sizeof(int), false,
     [](void *, void *arg, ssize_t) {
         *static_cast<int *>(arg) = 0;
         // The command stores 0 and still reports -1; as its row does not record, the error record
         // keeps what it held.
         return -1;
     }},
    {VFS_IOC_STATVFS, k_kind_mount, sizeof(vfs_arg_out), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_out>(rec, arg, [](const char *p, const vfs_arg_out &a) {
             // out is untyped in the argument struct, so the size check cannot vouch for it: the
             // caller must point it at the struct this command fills.
             return os_statvfs(p, static_cast<pl_statvfs_info *>(a.out));
         });
     }},
    {VFS_IOC_GETCWD, k_kind_mount, k_any, false,
     [](void *, void *arg, ssize_t size) {
         // argsize is the buffer's size here. It is tested as a signed value before the cast,
         // since -1 would otherwise become a huge size. The result is the process's working
         // directory, not a path relative to the root.
         return size > 0 && getcwd(static_cast<char *>(arg), static_cast<size_t>(size)) ? 0 : -1;
     }},
    {VFS_IOC_CHDIR, k_kind_mount, -1, true, [](void *, void *arg, ssize_t) { return chdir(static_cast<const char *>(arg)); }},
    {VFS_IOC_FS_KIND, k_kind_mount, sizeof(int), false,
     [](void *, void *arg, ssize_t) {
         *static_cast<int *>(arg) = VFS_FS_KIND_FILE;
         return 0;
     }},
    {VFS_IOC_VOL_INFO, k_kind_mount, sizeof(vfs_arg_out), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_out>(rec, arg, [](const char *p, const vfs_arg_out &a) {
             return os_get_vol_info(p, static_cast<os_vol_info *>(a.out));
         });
     }},
    {VFS_IOC_UMASK, k_kind_mount, k_any, false,
     [](void *, void *, ssize_t mask) {
         // The mask travels in argsize itself: a mask of octal 022 arrives as 18. That is why this
         // row takes any size and is the one command allowed to have no argument pointer.
         os_umask(static_cast<mode_t>(mask));
         return 0;
     }},
    {VFS_IOC_ACCESS, k_kind_mount, sizeof(vfs_arg_mode), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_mode>(rec, arg, [](const char *p, const vfs_arg_mode &a) { return os_access(p, a.mode); });
     }},
    {VFS_IOC_TOUCH, k_kind_mount, -1, true,
     [](void *rec, void *arg, ssize_t) { return on_root_text(rec, arg, [](const char *p) { return os_file_touch(p); }); }},
    {VFS_IOC_MKDIR, k_kind_mount, -1, true,
     [](void *rec, void *arg, ssize_t) { return on_root_text(rec, arg, [](const char *p) { return os_mkdir(p); }); }},
    {VFS_IOC_MKDIR_MODE, k_kind_mount, sizeof(vfs_arg_mode), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_mode>(rec, arg, [](const char *p, const vfs_arg_mode &a) {
             return os_mkdir_mode(p, static_cast<mode_t>(a.mode));
         });
     }},
    {VFS_IOC_MKNOD, k_kind_mount, sizeof(vfs_arg_mknod), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_mknod>(rec, arg, [](const char *p, const vfs_arg_mknod &a) {
             return os_mknod(p, static_cast<mode_t>(a.mode), static_cast<dev_t>(a.dev));
         });
     }},
    {VFS_IOC_MKFIFO, k_kind_mount, sizeof(vfs_arg_mode), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_mode>(rec, arg, [](const char *p, const vfs_arg_mode &a) {
             return os_mkfifo(p, static_cast<mode_t>(a.mode));
         });
     }},
    {VFS_IOC_LINK, k_kind_mount, sizeof(vfs_arg_two), true,
     [](void *rec, void *arg, ssize_t) {
         // Both names are joined to the root, unlike the symlink below, where only the link's own
         // name is.
         return on_root2<vfs_arg_two>(rec, arg, [](const char *a, const char *b, const vfs_arg_two &) { return os_link(a, b); });
     }},
    {VFS_IOC_SYMLINK, k_kind_mount, sizeof(vfs_arg_two), true,
     [](void *rec, void *arg, ssize_t) {
         // The target is stored exactly as given and only the link's path is joined to the root:
         // from "../lib/a" and to "b/c" make a link at b/c under the root that holds the text
         // "../lib/a".
         const auto *a = arg_of<vfs_arg_two>(arg);
         char buf[PL_MAX_PATH];
         const char *link = rooted(mnt_of(rec), a->to, buf);
         // Set after the join, so a missing target is reported as EINVAL even if the join failed
         // as well.
         if (!a->from) errno = EINVAL;
         return link && a->from ? os_symlink(a->from, link) : -1;
     }},
    {VFS_IOC_RMDIR, k_kind_mount, -1, true,
     [](void *rec, void *arg, ssize_t) { return on_root_text(rec, arg, [](const char *p) { return os_rmdir(p); }); }},
    {VFS_IOC_REMOVE, k_kind_mount, -1, true,
     [](void *rec, void *arg, ssize_t) { return on_root_text(rec, arg, [](const char *p) { return os_remove(p); }); }},
    {VFS_IOC_RENAME, k_kind_mount, sizeof(vfs_arg_rename), true,
     [](void *rec, void *arg, ssize_t) {
         // The whole argument is handed through by on_root2 so that force can be read next to the
         // two joined paths.
         return on_root2<vfs_arg_rename>(rec, arg, [](const char *a, const char *b, const vfs_arg_rename &r) {
             return os_rename(a, b, r.force);
         });
     }},
    {VFS_IOC_READLINK, k_kind_mount, sizeof(vfs_arg_buf), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_buf>(rec, arg, [](const char *p, const vfs_arg_buf &a) {
             // The size is checked while still signed; cast first, a negative one would claim a
             // buffer far larger than the real one.
             return a.size > 0 ? os_readlink(p, a.buf, static_cast<size_t>(a.size)) : (errno = EINVAL, -1);
         });
     }},
    {VFS_IOC_STAT, k_kind_mount, sizeof(vfs_arg_out), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_out>(rec, arg, [](const char *p, const vfs_arg_out &a) {
             return os_stat(p, static_cast<pl_stat_info *>(a.out));
         });
     }},
    {VFS_IOC_LSTAT, k_kind_mount, sizeof(vfs_arg_out), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_out>(rec, arg, [](const char *p, const vfs_arg_out &a) {
             return os_lstat(p, static_cast<pl_stat_info *>(a.out));
         });
     }},
    {VFS_IOC_RMDIR2, k_kind_mount, sizeof(vfs_arg_flag), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_flag>(rec, arg, [](const char *p, const vfs_arg_flag &a) { return os_rmdir2(p, a.flag); });
     }},
    {VFS_IOC_REMOVE2, k_kind_mount, sizeof(vfs_arg_flag), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_flag>(rec, arg, [](const char *p, const vfs_arg_flag &) { return os_remove2(p); });
     }},
    {VFS_IOC_PATH_STUB, k_kind_mount, sizeof(vfs_arg_mode), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_mode>(rec, arg, [](const char *p, const vfs_arg_mode &a) {
             return os_path_stub(p, static_cast<uint32_t>(a.mode));
         });
     }},
    {VFS_IOC_TRUNCATE, k_kind_mount, sizeof(vfs_arg_truncate), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_truncate>(rec, arg, [](const char *p, const vfs_arg_truncate &a) {
             // A negative length is refused before the cast, as -1 would otherwise ask for a file
             // of 2^64-1 bytes.
             return a.length < 0 ? (errno = EINVAL, -1) : os_truncate(p, static_cast<uint64_t>(a.length));
         });
     }},
    {VFS_IOC_CHMOD, k_kind_mount, sizeof(vfs_arg_mode), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_mode>(rec, arg, [](const char *p, const vfs_arg_mode &a) {
             return os_chmod(p, static_cast<mode_t>(a.mode));
         });
     }},
    {VFS_IOC_LCHMOD, k_kind_mount, sizeof(vfs_arg_mode), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_mode>(rec, arg, [](const char *p, const vfs_arg_mode &a) {
             return os_lchmod(p, static_cast<mode_t>(a.mode));
         });
     }},
    {VFS_IOC_CHOWN, k_kind_mount, sizeof(vfs_arg_owner), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_owner>(rec, arg, [](const char *p, const vfs_arg_owner &a) {
             // An owner or group of -1 becomes 0xffffffff, the value POSIX chown takes as "leave
             // unchanged".
             return os_chown(p, static_cast<uint32_t>(a.uid), static_cast<uint32_t>(a.gid));
         });
     }},
    {VFS_IOC_LCHOWN, k_kind_mount, sizeof(vfs_arg_owner), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_owner>(rec, arg, [](const char *p, const vfs_arg_owner &a) {
             return os_lchown(p, static_cast<uint32_t>(a.uid), static_cast<uint32_t>(a.gid));
         });
     }},
    {VFS_IOC_UTIMES, k_kind_mount, sizeof(vfs_arg_times), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_times>(rec, arg, [](const char *p, const vfs_arg_times &a) { return os_utimens(p, a.times); });
     }},
    {VFS_IOC_LUTIMES, k_kind_mount, sizeof(vfs_arg_times), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_times>(rec, arg, [](const char *p, const vfs_arg_times &a) { return os_lutimens(p, a.times); });
     }},
    {VFS_IOC_STAT2, k_kind_mount, sizeof(vfs_arg_stat2), true,
     [](void *, void *arg, ssize_t) {
         // The path is used as given and not joined to the root, so a relative one does not start
         // at the mount.
         const auto *a = arg_of<vfs_arg_stat2>(arg);
         return os_stat2(a->path, static_cast<uint32_t>(a->flags), a->entry);
     }},
    {VFS_IOC_CHDIR_MT, k_kind_mount, sizeof(vfs_arg_chdir_mt), true,
     [](void *, void *arg, ssize_t) {
         // Works on the directory text the caller supplies in cwd; neither the mount's root nor
         // its record is used.
         const auto *a = arg_of<vfs_arg_chdir_mt>(arg);
         return os_chdir_mt(a->cwd, nullptr, a->dir);
     }},
    {VFS_IOC_REALPATH_MT, k_kind_mount, sizeof(vfs_arg_realpath_mt), true,
     [](void *, void *arg, ssize_t) {
         const auto *a = arg_of<vfs_arg_realpath_mt>(arg);
         if (a->size <= 0) {
             errno = EINVAL;
             return -1;
         }
         // Cleared so that the test below can tell whether realpath_mt itself gave a reason.
         errno = 0;
         const char *out = realpath_mt(a->cwd, a->path, a->out, static_cast<size_t>(a->size));
         // Empty text counts as failure just like none. If no errno came with it, ENAMETOOLONG is
         // supplied so that the error record does not end up with code 0.
         if (out && out[0]) return 0;
         if (!errno) errno = ENAMETOOLONG;
         return -1;
     }},
    {VFS_IOC_LGETXATTR, k_kind_mount, sizeof(vfs_arg_getxattr), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_getxattr>(rec, arg, [](const char *p, const vfs_arg_getxattr &a) {
             // The OS layer's result is passed back as the command's result, so a success may be
             // positive; callers should test for a negative value, not for anything but 0.
             return static_cast<int>(os_lgetxattr(p, a.name, a.buf, static_cast<size_t>(a.size)));
         });
     }},
    {VFS_IOC_LSETXATTR, k_kind_mount, sizeof(vfs_arg_setxattr), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_setxattr>(rec, arg, [](const char *p, const vfs_arg_setxattr &a) {
             return os_lsetxattr(p, a.name, a.value, static_cast<size_t>(a.size), a.flags);
         });
     }},
    {VFS_IOC_LREMOVEXATTR, k_kind_mount, sizeof(vfs_arg_xname), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_xname>(rec, arg, [](const char *p, const vfs_arg_xname &a) { return os_lremovexattr(p, a.name); });
     }},
    {VFS_IOC_LLISTXATTR, k_kind_mount, sizeof(vfs_arg_buf), true,
     [](void *rec, void *arg, ssize_t) {
         return on_root<vfs_arg_buf>(rec, arg, [](const char *p, const vfs_arg_buf &a) {
             // Returns its count in the same way as the read of a single attribute above.
             return static_cast<int>(os_llistxattr(p, a.buf, static_cast<size_t>(a.size)));
         });
     }},
    {VFS_IOC_F100, k_kind_file, sizeof(vfs_arg_f100), true,
     [](void *rec, void *arg, ssize_t) {
         // From here on the rows run on an open file, so rec is a file record and a mount handle
         // is refused. word is an integer in the argument struct and is turned into a pointer only
         // for this call.
         const auto *a = arg_of<vfs_arg_f100>(arg);
         return done(os_file_ioctl_10(file_of(rec), reinterpret_cast<void *>(a->word), a->flag));
     }},
    {VFS_IOC_FCHMOD, k_kind_file, sizeof(vfs_arg_fchmod), true,
     [](void *rec, void *arg, ssize_t) { return done(os_file_chmod(file_of(rec), arg_of<vfs_arg_fchmod>(arg)->mode)); }},
    {VFS_IOC_FCHOWN, k_kind_file, sizeof(vfs_arg_fchown), true,
     [](void *rec, void *arg, ssize_t) {
         const auto *a = arg_of<vfs_arg_fchown>(arg);
         return done(os_file_chown(file_of(rec), a->uid, a->gid));
     }},
    {VFS_IOC_FSET_DELETE, k_kind_file, sizeof(vfs_arg_fset_delete), true,
     [](void *rec, void *arg, ssize_t) {
         return done(os_file_set_delete(file_of(rec), arg_of<vfs_arg_fset_delete>(arg)->flag));
     }},
};

// A linear search, with none for a command that has no row; vfs_file_ioctl treats that like a bad
// argument.
const cmd_row *find_cmd(int cmd)
{
    for (const cmd_row &r : k_cmds)
        if (r.cmd == cmd) return &r;
    return nullptr;
}

// Takes a mount, file or directory record, finds the error record that belongs to it, checks the
// command against its row and runs it. No row is of the directory kind, so a directory handle
// always ends in the -2 error.
int vfs_file_ioctl(void *h, int cmd, void *arg, ssize_t argsize)
{
    // Valid because kind is the first member of all three records, so a pointer to the record is
    // also a pointer to it.
    int kind = *static_cast<const int *>(h);
    errp *err = kind == k_kind_mount  ? static_cast<file_mnt *>(h)->err
                : kind == k_kind_file ? static_cast<file_fh *>(h)->m->err
                                      : static_cast<file_dir *>(h)->m->err;
    const cmd_row *row = find_cmd(cmd);
    // For a command that takes a path text only -1 passes, for a struct command only the struct's
    // exact size. The argument pointer is required except for the umask.
    bool arg_ok = row && (row->argsize == k_any || argsize == row->argsize) && (arg || cmd == VFS_IOC_UMASK);
    if (!row || row->kind != kind || !arg_ok) {
        ERRP_SET(err, -2, nullptr);
        return -1;
    }
    // Cleared so that a command failing without setting errno is not recorded under a code left
    // from earlier work.
    errno = 0;
    int rc = row->run(h, arg, argsize);
    if (rc < 0 && row->record) RECORD(err);
    return rc;
}

// Filled by position, so the order must follow the members of vfs_drv. Several slots share one
// signature (umount, close, fsync and closedir, for instance), and swapping two of those would
// compile without complaint.
constexpr vfs_drv k_drv = {
    VFS_DRV_FILE,      "file",           vfs_file_init,     vfs_file_fini,     vfs_file_probe,
    vfs_file_mount,    vfs_file_umount,  vfs_file_statfs,   vfs_file_query,    vfs_file_open,
    vfs_file_wopen,    vfs_file_open2,   vfs_file_close,    vfs_file_read,     vfs_file_write,
    vfs_file_fsync,    vfs_file_lseek,   vfs_file_fstat,    vfs_file_ftruncate, vfs_file_futime,
    vfs_file_flock,    vfs_file_opendir, vfs_file_readdir,  vfs_file_seekdir,  vfs_file_telldir,
    vfs_file_closedir, vfs_file_ioctl,
};

}  // namespace

// The table is constant and lives as long as the program, so the caller neither frees nor changes
// it.
const vfs_drv *vfs_file_drv(void) { return &k_drv; }
