/*
 * Wraps the C library's path calls and applies attribute records to files, directories and links.
 * Stat results pass through os_stat_to_pl into the library's record, and os_pl_to_stat turns a
 * record back into the system's form. The creation calls choose between directory, link and file
 * from the type bits, then apply mode, owner and times in that order, with only the times result
 * reported by the two attribute setters. The calls ending in _zz split a multi-string path first
 * and fall back to the plain call when it has a single part.
 */
#include "libpal/os/os_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libpal/comm/posix/verror.h"
#include "libpal/env/log2_entry.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_xattr.h"
#include "libpal/os/os_link.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_zz.h"

namespace {

constexpr int k_verr_bad_path = -2;
constexpr int k_verr_not_supported = -37;

os_time to_os_time(const struct timespec &ts)
{
    return os_time{(int64_t)ts.tv_sec, (uint32_t)ts.tv_nsec};
}

struct timespec to_timespec(const os_time &t)
{
    struct timespec ts{};
    ts.tv_sec = (time_t)t.sec;
    ts.tv_nsec = (long)t.nsec;
    return ts;
}

// Uses lstat, so a dangling link still counts as a link; a path that cannot be examined counts as
// none.
bool is_link(const char *path)
{
    struct stat sys;
    return lstat(path, &sys) == 0 && S_ISLNK(sys.st_mode);
}

uint32_t attr_mode(const os_file_attr *attr)
{
    // Returns the field unmasked; both attribute setters cut it to 07777 so that file-type bits in
    // the record never reach a chmod.
    return (attr->type & OS_ATTR_ALT_MODE) ? attr->alt_mode : attr->mode;
}

void attr_owner(const os_file_attr *attr, uint32_t *uid, uint32_t *gid)
{
    *uid = attr->uid;
    *gid = attr->gid;
    // Owner 0:0 together with the alternate-mode bit means that no owner was given, so the current
    // real user and group are used. Without that bit 0:0 is taken literally as root, and uid 0
    // with gid 5 is kept even with the bit.
    if ((attr->type & OS_ATTR_ALT_MODE) && attr->uid == 0 && attr->gid == 0) {
        *uid = (uint32_t)getuid();
        *gid = (uint32_t)getgid();
    }
}

// The record holds whole seconds, so the value-initialised nanoseconds stay 0.
os_file_times attr_times(const os_file_attr *attr)
{
    os_file_times times{};
    times.t[0].sec = attr->atime;
    times.t[1].sec = attr->mtime;
    times.t[2].sec = attr->ctime;
    return times;
}

// parts[0..2] of a special path; the count, or -1 (library error -2).
int split_special(const char *path, const char *parts[3])
{
    // Clearing the entries first lets callers test an entry such as parts[2] for null when the
    // path has fewer parts.
    parts[0] = parts[1] = parts[2] = nullptr;
    int n = str_split_zz(path, parts, 3, nullptr);
    if (n < 0) {
        os_set_verr(k_verr_bad_path);
        return -1;
    }
    return n;
}

}  // namespace

void os_stat_to_pl(const struct stat *sys, pl_stat_info *st)
{
    // Whatever is not a directory becomes a file here, devices and pipes included; the full kind
    // survives only in mode. A link seen through lstat gets 0x002 | 0x100 = 0x102.
    st->type = S_ISDIR(sys->st_mode) ? PL_TYPE_DIR : PL_TYPE_FILE;
    if (S_ISLNK(sys->st_mode))
        st->type |= PL_TYPE_LINK;
    st->mode = (uint32_t)sys->st_mode;
    st->uid = (uint32_t)sys->st_uid;
    st->gid = (uint32_t)sys->st_gid;
    st->size = (uint64_t)sys->st_size;
    st->atime = to_os_time(sys->st_atim);
    st->mtime = to_os_time(sys->st_mtim);
    st->ctime = to_os_time(sys->st_ctim);
    st->nlink = (uint64_t)sys->st_nlink;
    st->dev = (uint64_t)sys->st_dev;
    st->rdev = (uint64_t)sys->st_rdev;
    st->ino = (uint64_t)sys->st_ino;
    st->blksize = (int64_t)sys->st_blksize;
    st->blocks = (uint64_t)sys->st_blocks;
}

void os_pl_to_stat(const pl_stat_info *st, struct stat *sys)
{
    // Only the low byte decides the made-up mode: type 0x801 gives 040775, while 0x802 gives
    // 0100775. Without the bit, mode is copied whole and must already carry its file-type bits.
    if (st->type & PL_TYPE_NOMODE)
        sys->st_mode = ((st->type & 0xff) == PL_TYPE_DIR ? S_IFDIR : S_IFREG) | 0775;
    else
        sys->st_mode = (mode_t)st->mode;
    sys->st_uid = (uid_t)st->uid;
    sys->st_gid = (gid_t)st->gid;
    sys->st_size = (off_t)st->size;
    sys->st_atim = to_timespec(st->atime);
    sys->st_mtim = to_timespec(st->mtime);
    sys->st_ctim = to_timespec(st->ctime);
    sys->st_nlink = (nlink_t)st->nlink;
    sys->st_dev = (dev_t)st->dev;
    sys->st_rdev = (dev_t)st->rdev;
    sys->st_ino = (ino_t)st->ino;
    sys->st_blksize = (blksize_t)st->blksize;
    sys->st_blocks = (blkcnt_t)st->blocks;
}

int os_stat(const char *path, pl_stat_info *st)
{
    struct stat sys;
    // On failure st is left untouched, so its contents mean something only after a 0.
    if (stat(path, &sys) != 0)
        return -1;
    os_stat_to_pl(&sys, st);
    return 0;
}

int os_lstat(const char *path, pl_stat_info *st)
{
    struct stat sys;
    if (lstat(path, &sys) != 0)
        return -1;
    os_stat_to_pl(&sys, st);
    return 0;
}

int os_utime(const char *path, const os_file_times *times, int flags)
{
    // The null case needs its own call because the conversion below reads both entries of times.
    if (!times)
        return utimensat(AT_FDCWD, path, nullptr, flags);
    struct timespec ts[2] = {to_timespec(times->t[0]), to_timespec(times->t[1])};
    return utimensat(AT_FDCWD, path, ts, flags);
}

int os_utimens(const char *path, const os_file_times *times)
{
    return os_utime(path, times, 0);
}

int os_lutimens(const char *path, const os_file_times *times)
{
    return os_utime(path, times, AT_SYMLINK_NOFOLLOW);
}

int os_truncate(const char *path, uint64_t length)
{
    // off_t is signed, so a larger length would turn negative in the cast; it is refused before
    // the system sees it.
    if (length > (uint64_t)INT64_MAX) {
        errno = EINVAL;
        return -1;
    }
    return truncate(path, (off_t)length);
}

char *os_realpath(const char *path, char *out, size_t size)
{
    // realpath may write up to PATH_MAX bytes, so it works in a local buffer and the result is
    // copied out only if it fits. This permits an out smaller than PATH_MAX, but size must be at
    // least 1 because failure writes out[0].
    char real[PATH_MAX];
    if (!realpath(path, real) || str_safecopy(out, size, real) != 0)
        out[0] = 0;
    return out;
}

char *os_realpath_buf(const char *path, char *out)
{
    return os_realpath(path, out, PL_MAX_PATH);
}

int os_readlink_or_self(const char *path, char *out, size_t size)
{
    // A link whose target cannot be read or does not fit falls through to the copy of path itself,
    // so 0 does not prove that a link was resolved.
    if (is_link(path) && os_readlink_abs(path, out, size) == 0)
        return 0;
    return str_safecopy(out, size, path) == 0 ? 0 : -1;
}

int os_rename(const char *oldpath, const char *newpath, int force)
{
    if (force)
        return rename(oldpath, newpath);
    // Atomic where the file system offers it; otherwise check, then rename.
    if (renameat2(AT_FDCWD, oldpath, AT_FDCWD, newpath, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL means the file system lacks the flag and ENOSYS that the kernel lacks the call. Other
    // errors, EEXIST among them, are real answers and must not reach the plain rename, which would
    // replace newpath.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    struct stat sys;
    // lstat rather than stat, so that a dangling link at newpath also counts as existing.
    if (lstat(newpath, &sys) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(oldpath, newpath);
}

int os_rename_force(const char *oldpath, const char *newpath)
{
    return rename(oldpath, newpath);
}

int os_unlink(const char *path)
{
    return unlink(path);
}

int os_remove(const char *path)
{
    return remove(path);
}

int os_remove2(const char *path)
{
    return remove(path);
}

int os_remove3(const char *path)
{
    return remove(path);
}

int os_remove_zz(const char *path)
{
    const char *parts[3];
    int n = split_special(path, parts);
    if (n < 0)
        return -1;
    // With a single part the first NUL ends the string, so path can go to remove as it is.
    if (n <= 1)
        return remove(path);
    if (strcmp(parts[1], "X") == 0)
        return os_lremovexattr(parts[0], parts[2] ? parts[2] : "");
    os_set_verr(k_verr_not_supported);
    return -1;
}

int os_remove_zz2(const char *path, int plain)
{
    return plain ? remove(path) : os_remove_zz(path);
}

int os_remove_zz3(const char *path)
{
    // An empty multi-string is turned away here with -2; os_remove_zz alone would hand the empty
    // text to remove.
    if (str_split_zz(path, nullptr, 3, nullptr) == 0) {
        os_set_verr(k_verr_bad_path);
        return -1;
    }
    return os_remove_zz(path);
}

int os_mknod(const char *path, mode_t mode, dev_t dev)
{
    return mknod(path, mode, dev);
}

int os_mkfifo(const char *path, mode_t mode)
{
    return mkfifo(path, mode);
}

int os_symlink(const char *target, const char *linkpath)
{
    return symlink(target, linkpath);
}

int os_link(const char *existing, const char *newpath)
{
    return link(existing, newpath);
}

int os_chmod(const char *path, mode_t mode)
{
    return chmod(path, mode);
}

int os_lchmod(const char *path, mode_t mode)
{
    return fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW);
}

int os_chown(const char *path, uint32_t uid, uint32_t gid)
{
    return chown(path, (uid_t)uid, (gid_t)gid);
}

int os_lchown(const char *path, uint32_t uid, uint32_t gid)
{
    return lchown(path, (uid_t)uid, (gid_t)gid);
}

mode_t os_umask(mode_t mask)
{
    return umask(mask);
}

int os_path_stub(const char *, uint32_t)
{
    // Both arguments are ignored and success is reported.
    return 0;
}

int os_path_set_attr(const char *path, const os_file_attr *attr)
{
    // Never through a link: a link has no mode of its own, and its target's
    // mode and owner stay as they are. Mode and owner are best effort (an
    // unprivileged caller cannot give a file away); the times decide.
    int mode_rc = is_link(path) ? 0 : fchmodat(AT_FDCWD, path, attr_mode(attr) & 07777, AT_SYMLINK_NOFOLLOW);
    uint32_t uid, gid;
    attr_owner(attr, &uid, &gid);
    int owner_rc = fchownat(AT_FDCWD, path, (uid_t)uid, (gid_t)gid, AT_SYMLINK_NOFOLLOW);
    (void)mode_rc;
    (void)owner_rc;
    // The change time is carried along in times, but os_utime passes on only the first two
    // entries.
    os_file_times times = attr_times(attr);
    return os_lutimens(path, &times);
}

int os_file_set_attr(os_file *file, const os_file_attr *attr)
{
    // Mode and owner results are dropped, as in os_path_set_attr; only the times control decides
    // the return value.
    os_file_chmod(file, (int)(attr_mode(attr) & 07777));
    uint32_t uid, gid;
    attr_owner(attr, &uid, &gid);
    os_file_chown(file, (int)uid, (int)gid);
    os_file_times times = attr_times(attr);
    // The file object's controls return non-zero for success, which is turned into this layer's 0
    // or -1 here.
    return os_file_set_times(file, &times) ? 0 : -1;
}

int os_symlink_attr(const char *target, const char *linkpath, const os_file_attr *attr)
{
    int rc = symlink(target, linkpath);
    // A failure to apply the attributes does not change rc: the link exists by then.
    if (rc == 0 && attr)
        os_path_set_attr(linkpath, attr);
    return rc;
}

int os_create_file_or_dir(const char *path, const os_file_attr *attr, uint32_t share, uint32_t extra)
{
    // The mask 0x1ff takes in the link bit, so type 0x101, a link to a directory, does not match
    // and goes on to the link branch.
    if ((attr->type & 0x1ff) == OS_ATTR_DIR) {
        if (os_mkdirs(path) != 0)
            return -1;
        os_path_set_attr(path, attr);
        return 0;
    }
    const char *target = attr->link_target ? attr->link_target : "";
    if (attr->type & OS_ATTR_LINK) {
        struct stat sys;
        // Clears the way for symlink, which never replaces an existing entry. The results are
        // ignored: a directory that is not empty stays, and symlink then fails with EEXIST.
        if (lstat(path, &sys) == 0 && S_ISDIR(sys.st_mode))
            rmdir(path);
        else
            unlink(path);
        if (attr->type & OS_ATTR_JUNCTION) {
            LOG2(LOG2_ERR, "pal", "os_create_junction [%s]->[%s] error: not supported", path, target);
            os_set_verr(k_verr_not_supported);
            return -1;
        }
        return os_symlink_attr(target, path, attr) == 0 ? 0 : -1;
    }
    uint32_t flags = OS_FILE_WRONLY | OS_FILE_CREATE | OS_FILE_TRUNC | OS_FILE_ATTR_CREATE | share | extra;
    os_file *file = os_file_open(path, flags);
    if (!file)
        return -1;
    // Attributes are best effort here; the result comes from the close, whose non-zero success is
    // turned into 0.
    os_file_set_attr(file, attr);
    return os_file_close(file) ? 0 : -1;
}

int os_create_file_or_dir_zz(const char *path, const os_file_attr *attr)
{
    const char *parts[3];
    int n = split_special(path, parts);
    if (n < 0)
        return -1;
    if (n == 1)
        return os_create_file_or_dir(path, attr, 0, 0);
    if (n == 3 && strcmp(parts[1], "X") == 0)
        return os_lsetxattr(parts[0], parts[2], nullptr, 0, 0);
    // The n >= 2 test keeps strcmp away from a null parts[1]. An "X" path without a name, having
    // only two parts, ends here as a bad path.
    os_set_verr(n >= 2 && strcmp(parts[1], "S") == 0 ? k_verr_not_supported : k_verr_bad_path);
    return -1;
}

char *path_from_file_url(const char *text, char *out, size_t size)
{
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    const char *p = text;
    // The tests run left to right and stop at the first mismatch, so a text that ends early is not
    // read past its NUL.
    if (strncmp(p, "file:", 5) == 0 && is_sep(p[5]) && is_sep(p[6])) {
        p += 7;
        if (is_sep(p[0]) && p[1] == '?' && is_sep(p[2]))
            p += 3;
    }
    if (size == 0)
        return out;
    // Copying forward is what lets out be text itself: p never lies before text, so each byte is
    // read before it is overwritten. A result that is too long is cut to size - 1 characters.
    size_t i = 0;
    for (; p[i] && i + 1 < size; i++)
        out[i] = p[i] == '\\' ? '/' : p[i];
    out[i] = 0;
    return out;
}

char *os_path_to_native(const char *text, char *out, size_t size)
{
    // The text is copied without any conversion, and the copy's result is not passed on.
    str_safecopy(out, size, text);
    return out;
}

int os_statvfs(const char *path, pl_statvfs_info *info)
{
    struct statvfs sys;
    int rc = statvfs(path, &sys);
    // info is filled only on success and otherwise keeps its old contents.
    if (rc != 0)
        return rc;
    info->bsize = sys.f_bsize;
    info->frsize = sys.f_frsize;
    info->blocks = sys.f_blocks;
    info->bfree = sys.f_bfree;
    info->bavail = sys.f_bavail;
    info->files = sys.f_files;
    info->ffree = sys.f_ffree;
    info->favail = sys.f_favail;
    info->fsid = sys.f_fsid;
    info->flag = sys.f_flag;
    info->namemax = sys.f_namemax;
    return 0;
}

void os_pl_to_statvfs(const pl_statvfs_info *info, struct statvfs *sys)
{
    sys->f_bsize = (unsigned long)info->bsize;
    sys->f_frsize = (unsigned long)info->frsize;
    sys->f_blocks = (fsblkcnt_t)info->blocks;
    sys->f_bfree = (fsblkcnt_t)info->bfree;
    sys->f_bavail = (fsblkcnt_t)info->bavail;
    sys->f_files = (fsfilcnt_t)info->files;
    sys->f_ffree = (fsfilcnt_t)info->ffree;
    sys->f_favail = (fsfilcnt_t)info->favail;
    sys->f_fsid = (unsigned long)info->fsid;
    sys->f_flag = (unsigned long)info->flag;
    sys->f_namemax = (unsigned long)info->namemax;
}
