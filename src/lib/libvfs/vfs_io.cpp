/*
 * Routes calls on an open file to the driver's function slots, with the caches in between. Calls
 * from outside first have their handle checked and then test that the driver fills the slot they
 * need; vfs_cache_flush, vfs_cache_setup and vfs_write_direct skip the handle check and rely on
 * their callers for it. Positional calls set up the cache on first use, and calls that need the
 * file's true state flush before reaching the driver. File commands pack a small record and go
 * through the ioctl slot without touching the caches.
 */
#include "libvfs/vfs_io.h"

#include "libpal/env/os_clock.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file2.h"
#include "libpal/tframe/cache_pwrite.h"
#include "libvfs/vfs_path.h"

namespace {

// arg is this function's own copy, so the record whose address the driver gets lives only until
// vfs_fioctl returns.
template <typename Arg>
int file_command(vfs_handle *fh, int cmd, Arg arg)
{
    return vfs_fioctl(fh, cmd, &arg, sizeof arg);
}

}  // namespace

int vfs_cache_flush(vfs_handle *h)
{
    if (!h->wcache) return 0;
    ssize_t rc = cache_pwrite_fflush(h->wcache);
    if (rc < 0) return static_cast<int>(rc);
    // The file has just changed, so bytes read ahead earlier may be stale.
    if (rc > 0 && h->rcache) cache_pread_reset(h->rcache);
    return rc > 0 ? 1 : 0;
}

void vfs_cache_setup(vfs_handle *h)
{
    if (h->cache_ready) return;
    // Set before anything can fail, so a handle that ends up without a cache is not tried again on
    // later calls.
    h->cache_ready = 1;
    const vfs_ctx *m = h->mount;
    // Read access decides first: a read-write handle gets the read-ahead cache and no write-behind
    // one, so its positional writes go through vfs_write_direct.
    if (h->flags & (OS_FILE_RDONLY | OS_FILE_RDWR)) {
        if (m->rcache_size == 0) return;
        // without a size (an archive file has none) the handle goes without
        int64_t size = vfs_fsize(h);
        if (size < 0) return;
        cache_pread_conf conf = {m->rcache_size, static_cast<uint64_t>(size), h->dh, m->drv->read};
        h->rcache = cache_pread_open(&conf);
    } else if (h->flags & OS_FILE_WRONLY) {
        if (m->wcache_size == 0) return;
        cache_pwrite_conf conf = {m->wcache_size, h->dh, m->drv->write};
        h->wcache = cache_pwrite_open(&conf);
    }
}

ssize_t vfs_write_direct(vfs_handle *h, const void *buf, size_t len, int64_t off)
{
    if (!h->mount->drv->write || vfs_cache_flush(h) < 0) return -1;
    ssize_t rc = h->mount->drv->write(h->dh, buf, len, off);
    // Done whatever the driver returned, since a failed or short write may still have changed part
    // of the file.
    if (h->rcache) cache_pread_reset(h->rcache);
    return rc;
}

ssize_t vfs_pread(vfs_handle *fh, void *buf, size_t len, int64_t off)
{
    vfs_handle *h = vfs_file_check(fh);
    if (!h || !h->mount->drv->read) return -1;
    vfs_cache_setup(h);
    if (vfs_cache_flush(h) < 0) return -1;
    if (!h->rcache || off == -1) return h->mount->drv->read(h->dh, buf, len, off);
    return cache_pread(h->rcache, buf, len, off);
}

ssize_t vfs_pwrite(vfs_handle *fh, const void *buf, size_t len, int64_t off)
{
    vfs_handle *h = vfs_file_check(fh);
    if (!h || !h->mount->drv->write) return -1;
    vfs_cache_setup(h);
    if (!h->wcache || off == -1) return vfs_write_direct(h, buf, len, off);
    return cache_pwrite(h->wcache, buf, len, off);
}

int vfs_ftruncate(vfs_handle *fh, int64_t len)
{
    vfs_handle *h = vfs_file_check(fh);
    if (!h || !h->mount->drv->ftruncate || vfs_cache_flush(h) < 0) return -1;
    return h->mount->drv->ftruncate(h->dh, len);
}

int vfs_fstat(vfs_handle *fh, pl_stat_info *out)
{
    vfs_handle *h = vfs_file_check(fh);
    if (!h || !h->mount->drv->fstat || vfs_cache_flush(h) < 0) return -1;
    return h->mount->drv->fstat(h->dh, out);
}

int64_t vfs_fsize(vfs_handle *fh)
{
    pl_stat_info st{};
    return vfs_fstat(fh, &st) < 0 ? -1 : static_cast<int64_t>(st.size);
}

int vfs_times_fill(os_file_times *out, const os_file_times *given, vfs_handle *fh, vfs_ctx *mount, const char *path)
{
    if (given) {
        *out = *given;
    } else {
        os_time now;
        os_time_get(&now);
        for (os_time &t : out->t) t = now;
    }
    // Only the seconds are tested. With given seconds {100, 0, 0} and a file status of 50, 60 and
    // 70, the first entry stays 100 and the others become 60 and 70. When all three are set, no
    // status is taken and the file need not be reachable.
    if (out->t[0].sec && out->t[1].sec && out->t[2].sec) return 0;
    pl_stat_info st{};
    int rc = fh ? vfs_fstat(fh, &st) : vfs_stat(mount, path, &st);
    if (rc < 0) return -1;
    const os_time *have[3] = {&st.atime, &st.mtime, &st.ctime};
    for (int i = 0; i < 3; i++)
        if (out->t[i].sec == 0) out->t[i] = *have[i];
    return 0;
}

int vfs_futime(vfs_handle *fh, const os_file_times *times)
{
    vfs_handle *h = vfs_file_check(fh);
    // gathered bytes written later would set the modification time again
    if (!h || !h->mount->drv->futime || vfs_cache_flush(h) < 0) return -1;
    os_file_times t;
    // With a handle given, missing entries come from vfs_fstat, so the null mount and path are not
    // used.
    if (vfs_times_fill(&t, times, h, nullptr, nullptr) < 0) return -1;
    return h->mount->drv->futime(h->dh, &t);
}

int vfs_flock(vfs_handle *fh, int type, int64_t start, int64_t len)
{
    vfs_handle *h = vfs_file_check(fh);
    if (!h || !h->mount->drv->flock) return -1;
    return h->mount->drv->flock(h->dh, type, start, len);
}

int vfs_flock_all(vfs_handle *fh, int type) { return vfs_flock(fh, type, 0, -1); }

int vfs_funlock(vfs_handle *fh, int, int64_t start, int64_t len)
{
    return vfs_flock(fh, OS_FILE_LOCK_UNLOCK, start, len);
}

int vfs_fioctl_100(vfs_handle *fh, intptr_t word, uint8_t flag)
{
    return file_command(fh, VFS_IOC_F100, vfs_arg_f100{word, flag});
}

int vfs_fchmod(vfs_handle *fh, int mode) { return file_command(fh, VFS_IOC_FCHMOD, vfs_arg_fchmod{0, mode}); }

int vfs_fchown(vfs_handle *fh, int uid, int gid)
{
    return file_command(fh, VFS_IOC_FCHOWN, vfs_arg_fchown{0, uid, gid});
}

int vfs_fset_delete(vfs_handle *fh, uint8_t flag)
{
    return file_command(fh, VFS_IOC_FSET_DELETE, vfs_arg_fset_delete{flag});
}

int vfs_fioctl(vfs_handle *fh, int cmd, void *arg, ssize_t argsize)
{
    vfs_handle *h = vfs_file_check(fh);
    if (!h || !h->mount->drv->ioctl) return -1;
    return h->mount->drv->ioctl(h->dh, cmd, arg, argsize);
}
