/*
 * Turns path calls into driver commands and runs directory handles. A path call packs its
 * arguments into a record, or passes the path text as it is, and goes through command, which
 * checks the mount and the ioctl slot and returns the driver's result unchanged. Directory calls
 * use the driver's own directory slots instead: vfs_opendir2 makes and lists the handle, the
 * others check it before use, and vfs_closedir frees it. A few calls do more than forward, such as
 * completing times, testing for an empty directory or reading a file type.
 */
#include "libvfs/vfs_path.h"

#include <cstring>

#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file.h"
#include "libvfs/vfs_imp.h"
#include "libvfs/vfs_io.h"

namespace {

// The one way from a path call to the driver. argsize is signed because it does not always hold a
// size: -1 marks a path text, and vfs_umask sends its mask in it.
int command(vfs_ctx *mount, int cmd, void *arg, ssize_t argsize)
{
    vfs_ctx *m = vfs_mount_check(mount);
    if (!m || !m->drv->ioctl) return -1;
    return m->drv->ioctl(m->dh, cmd, arg, argsize);
}

// A command whose argument is a record.
template <typename Arg>
int command_rec(vfs_ctx *mount, int cmd, Arg arg)
{
    // arg is a local copy, so the record is gone once the command returns; the pointers inside it
    // are still the caller's.
    return command(mount, cmd, &arg, sizeof arg);
}

// A command whose argument is the path text itself.
int command_path(vfs_ctx *mount, int cmd, const char *path)
{
    // The cast only fits the text to the ioctl slot's untyped argument.
    return command(mount, cmd, const_cast<char *>(path), -1);
}

// Shared by vfs_utimes and vfs_lutimes, which differ only in the command number. The driver gets a
// completed record, so it does not have to handle absent times or entries with 0 seconds itself.
int utimes_cmd(vfs_ctx *mount, int cmd, const char *path, const os_file_times *times)
{
    if (!vfs_mount_check(mount)) return -1;
    os_file_times t;
    // No handle is given, so missing entries are looked up by path; if that status fails, no
    // command is sent and the path's times stay as they are.
    if (vfs_times_fill(&t, times, nullptr, mount, path) < 0) return -1;
    return command_rec(mount, cmd, vfs_arg_times{path, &t});
}

}  // namespace

vfs_handle *vfs_opendir2(vfs_ctx *mount, const char *path, const char *filter)
{
    // The lambda runs only after vfs_handle_open has checked mount and path, so reading mount->drv
    // inside it is valid. A driver without opendir yields none, and the new handle is then
    // discarded.
    return vfs_handle_open(mount, VFS_TYPE_DIR, 0, path, [&](void *dh) {
        return mount->drv->opendir ? mount->drv->opendir(dh, path, filter) : nullptr;
    });
}

vfs_handle *vfs_opendir(vfs_ctx *mount, const char *path) { return vfs_opendir2(mount, path, nullptr); }

os_dirent *vfs_readdir(vfs_handle *dir)
{
    vfs_handle *h = vfs_dir_check(dir);
    // A bad handle and a driver without readdir also give none, the same answer as the end of the
    // directory.
    if (!h || !h->mount->drv->readdir) return nullptr;
    return h->mount->drv->readdir(h->dh);
}

int vfs_seekdir(vfs_handle *dir, int64_t index)
{
    vfs_handle *h = vfs_dir_check(dir);
    if (!h || !h->mount->drv->seekdir) return -1;
    return h->mount->drv->seekdir(h->dh, index);
}

int64_t vfs_telldir(vfs_handle *dir)
{
    vfs_handle *h = vfs_dir_check(dir);
    if (!h || !h->mount->drv->telldir) return -1;
    return h->mount->drv->telldir(h->dh);
}

int vfs_closedir(vfs_handle *dir)
{
    vfs_handle *h = vfs_dir_check(dir);
    if (!h) return -1;
    // The driver closes its side first, while h still holds the mount and the driver's handle.
    int rc = h->mount->drv->closedir ? h->mount->drv->closedir(h->dh) : -1;
    // Freed even when the driver's close failed or is not provided, so the caller must not use or
    // close dir again after a -1 from that step.
    vfs_handle_free(h, true);
    return rc;
}

int vfs_dir_is_empty(vfs_ctx *mount, const char *path)
{
    vfs_handle *d = vfs_opendir(mount, path);
    if (!d) return -1;
    int empty = 1;
    while (os_dirent *e = vfs_readdir(d)) {
        // The two standard entries do not count; the first other name settles the answer, so a
        // large directory is not read to its end.
        if (strcmp(e->name, ".") != 0 && strcmp(e->name, "..") != 0) {
            empty = 0;
            break;
        }
    }
    vfs_closedir(d);
    return empty;
}

uint64_t vfs_ioctl_u64(vfs_ctx *mount)
{
    // The result is unsigned, so a bad mount shows up as the largest 64-bit value; compare with
    // that, as a test for less than 0 can never be true.
    if (!vfs_mount_check(mount)) return static_cast<uint64_t>(-1);
    uint64_t value = 0;
    command(mount, VFS_IOC_U64, &value, sizeof value);
    return 0;
}

int vfs_ioctl_int(vfs_ctx *mount)
{
    if (!vfs_mount_check(mount)) return -1;
    int value = 0;
    command(mount, VFS_IOC_INT, &value, sizeof value);
    return 0;
}

int vfs_statvfs(vfs_ctx *mount, const char *path, pl_statvfs_info *out)
{
    // out travels as an untyped pointer here, in vfs_get_vol_info and in the stat calls; only the
    // command number tells the driver which structure to fill.
    return command_rec(mount, VFS_IOC_STATVFS, vfs_arg_out{path, out});
}

int vfs_getcwd(vfs_ctx *mount, char *buf, int size) { return command(mount, VFS_IOC_GETCWD, buf, size); }

int vfs_chdir(vfs_ctx *mount, const char *path) { return command_path(mount, VFS_IOC_CHDIR, path); }

// sizeof does not evaluate kind, so a null pointer is not read here and reaches the driver as
// given.
int vfs_get_fs_kind(vfs_ctx *mount, int *kind) { return command(mount, VFS_IOC_FS_KIND, kind, sizeof *kind); }

int vfs_get_vol_info(vfs_ctx *mount, const char *path, os_vol_info *out)
{
    return command_rec(mount, VFS_IOC_VOL_INFO, vfs_arg_out{path, out});
}

// There is no argument record: the mask itself travels in argsize.
int vfs_umask(vfs_ctx *mount, int mask) { return command(mount, VFS_IOC_UMASK, nullptr, mask); }

int vfs_access(vfs_ctx *mount, const char *path, int mode)
{
    return command_rec(mount, VFS_IOC_ACCESS, vfs_arg_mode{path, mode});
}

int vfs_touch(vfs_ctx *mount, const char *path) { return command_path(mount, VFS_IOC_TOUCH, path); }

int vfs_mkdir(vfs_ctx *mount, const char *path) { return command_path(mount, VFS_IOC_MKDIR, path); }

int vfs_mkdir_mode(vfs_ctx *mount, const char *path, int mode)
{
    return command_rec(mount, VFS_IOC_MKDIR_MODE, vfs_arg_mode{path, mode});
}

int vfs_mknod(vfs_ctx *mount, const char *path, int mode, uint32_t dev)
{
    // dev widens from 32 to 64 bits in the record, which keeps its value.
    return command_rec(mount, VFS_IOC_MKNOD, vfs_arg_mknod{path, mode, dev});
}

int vfs_mkfifo(vfs_ctx *mount, const char *path, int mode)
{
    return command_rec(mount, VFS_IOC_MKFIFO, vfs_arg_mode{path, mode});
}

int vfs_link(vfs_ctx *mount, const char *old_path, const char *new_path)
{
    return command_rec(mount, VFS_IOC_LINK, vfs_arg_two{old_path, new_path});
}

int vfs_symlink(vfs_ctx *mount, const char *target, const char *link_path)
{
    // Checked here as well as in command, because mnt_dir is read from the mount before any
    // command is sent.
    vfs_ctx *m = vfs_mount_check(mount);
    if (!m) return -1;
    if (!m->mnt_dir) {
        LOG2(LOG2_ERR, VFS_TAG, "error:mnt_dir not set\n");
        return -1;
    }
    return command_rec(mount, VFS_IOC_SYMLINK, vfs_arg_two{target, link_path});
}

int vfs_rmdir(vfs_ctx *mount, const char *path) { return command_path(mount, VFS_IOC_RMDIR, path); }

int vfs_remove(vfs_ctx *mount, const char *path) { return command_path(mount, VFS_IOC_REMOVE, path); }

int vfs_rename(vfs_ctx *mount, const char *old_path, const char *new_path, int force)
{
    // Comparing with 0 before narrowing keeps every nonzero force true: 256 cast straight to
    // uint8_t would become 0, but here it becomes 1.
    return command_rec(mount, VFS_IOC_RENAME, vfs_arg_rename{old_path, new_path, static_cast<uint8_t>(force != 0)});
}

int vfs_readlink(vfs_ctx *mount, const char *path, char *buf, int size)
{
    return command_rec(mount, VFS_IOC_READLINK, vfs_arg_buf{path, buf, size});
}

int vfs_stat(vfs_ctx *mount, const char *path, pl_stat_info *out)
{
    return command_rec(mount, VFS_IOC_STAT, vfs_arg_out{path, out});
}

int vfs_lstat(vfs_ctx *mount, const char *path, pl_stat_info *out)
{
    return command_rec(mount, VFS_IOC_LSTAT, vfs_arg_out{path, out});
}

int vfs_rmdir2(vfs_ctx *mount, const char *path, uint8_t flag)
{
    // Unlike vfs_rmdir, which sends the bare path text, this sends a record with the flag, so the
    // two commands are not interchangeable in the driver.
    return command_rec(mount, VFS_IOC_RMDIR2, vfs_arg_flag{path, flag});
}

int vfs_remove2(vfs_ctx *mount, const char *path, uint8_t flag)
{
    return command_rec(mount, VFS_IOC_REMOVE2, vfs_arg_flag{path, flag});
}

int vfs_path_stub(vfs_ctx *mount, const char *path, int value)
{
    // Reuses the path and mode record; value travels in its mode field.
    return command_rec(mount, VFS_IOC_PATH_STUB, vfs_arg_mode{path, value});
}

int vfs_truncate(vfs_ctx *mount, const char *path, int64_t length)
{
    return command_rec(mount, VFS_IOC_TRUNCATE, vfs_arg_truncate{path, length});
}

int vfs_chmod(vfs_ctx *mount, const char *path, int mode)
{
    return command_rec(mount, VFS_IOC_CHMOD, vfs_arg_mode{path, mode});
}

int vfs_lchmod(vfs_ctx *mount, const char *path, int mode)
{
    return command_rec(mount, VFS_IOC_LCHMOD, vfs_arg_mode{path, mode});
}

int vfs_chown(vfs_ctx *mount, const char *path, int uid, int gid)
{
    return command_rec(mount, VFS_IOC_CHOWN, vfs_arg_owner{path, uid, gid});
}

int vfs_lchown(vfs_ctx *mount, const char *path, int uid, int gid)
{
    return command_rec(mount, VFS_IOC_LCHOWN, vfs_arg_owner{path, uid, gid});
}

int vfs_utimes(vfs_ctx *mount, const char *path, const os_file_times *times)
{
    return utimes_cmd(mount, VFS_IOC_UTIMES, path, times);
}

int vfs_lutimes(vfs_ctx *mount, const char *path, const os_file_times *times)
{
    return utimes_cmd(mount, VFS_IOC_LUTIMES, path, times);
}

int vfs_stat2(vfs_ctx *mount, const char *path, int flags, os_dirent *entry)
{
    return command_rec(mount, VFS_IOC_STAT2, vfs_arg_stat2{path, flags, entry});
}

int vfs_chdir_mt(vfs_ctx *mount, char *cwd, int reserved, const char *dir)
{
    // cwd is passed as a pointer to the caller's buffer, which the driver updates in place; only
    // the record around it is a copy.
    return command_rec(mount, VFS_IOC_CHDIR_MT, vfs_arg_chdir_mt{cwd, reserved, dir});
}

int vfs_realpath_mt(vfs_ctx *mount, const char *cwd, const char *path, char *out, int size)
{
    return command_rec(mount, VFS_IOC_REALPATH_MT, vfs_arg_realpath_mt{cwd, path, out, size});
}

int vfs_lgetxattr(vfs_ctx *mount, const char *path, const char *name, void *buf, int size)
{
    return command_rec(mount, VFS_IOC_LGETXATTR, vfs_arg_getxattr{path, name, buf, size});
}

int vfs_lsetxattr(vfs_ctx *mount, const char *path, const char *name, const void *value, int size, int flags)
{
    return command_rec(mount, VFS_IOC_LSETXATTR, vfs_arg_setxattr{path, name, value, size, flags});
}

int vfs_lremovexattr(vfs_ctx *mount, const char *path, const char *name)
{
    return command_rec(mount, VFS_IOC_LREMOVEXATTR, vfs_arg_xname{path, name});
}

int vfs_llistxattr(vfs_ctx *mount, const char *path, char *buf, int size)
{
    return command_rec(mount, VFS_IOC_LLISTXATTR, vfs_arg_buf{path, buf, size});
}

int vfs_get_ftype(vfs_ctx *mount, const char *path, int *type)
{
    pl_stat_info st{};
    int rc = vfs_stat(mount, path, &st);
    // path may be null, and printing a null text with %s is undefined, so an empty text stands in
    // for it.
    if (rc < 0) LOG2(LOG2_DBG, VFS_TAG, "stat(%s) error: %s\n", path ? path : "", vfs_strerror(mount));
    // type may be null when only the result matters. Otherwise it is written on failure too, so
    // the caller never reads a leftover value.
    if (type) *type = rc < 0 ? 0 : static_cast<int>(st.type);
    return rc;
}
