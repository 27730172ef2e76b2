#include "libvfs/libvfs.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <unordered_set>

#include "libpal/comm/posix/verror.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_size.h"
#include "libpal/string/url.h"
#include "libpal/string/url_query.h"
#include "libpal/tframe/cache_pwrite.h"
#include "libpal/vfile/kxfile.h"
#include "libvfs/vfs_file.h"
#include "libvfs/vfs_imp.h"
#include "libvfs/vfs_io.h"
#include "libvfs/vfs_phy.h"

namespace {

constexpr size_t k_size_text = 256;
constexpr char k_def_cache[] = "2m";

ptr_array g_drivers;  // in registration order
bool g_inited = false;

// Every mount and handle between its creation and its freeing.
mutex g_live_lock = PTHREAD_MUTEX_INITIALIZER;
std::unordered_set<const void *> &live_set()
{
    static auto *set = new std::unordered_set<const void *>;
    return *set;
}

void live_add(const void *p)
{
    mutex_guard g(&g_live_lock);
    live_set().insert(p);
}

void live_remove(const void *p)
{
    mutex_guard g(&g_live_lock);
    live_set().erase(p);
}

// The record's type word when p is a live record, else 0.
uint32_t live_type(const void *p)
{
    if (!p) return 0;
    mutex_guard g(&g_live_lock);
    if (!live_set().count(p)) return 0;
    const auto *words = static_cast<const uint32_t *>(p);
    return words[0] == VFS_MAGIC ? words[1] : 0;
}

// A size text of the mount URL: its value, or -1 when it does not parse or
// does not fit 32 bits. A text of zeros (with or without a unit) is 0.
int64_t cache_size(const char *text)
{
    uint64_t v = str_size_atoll(text);
    if (v) return v <= UINT32_MAX ? static_cast<int64_t>(v) : -1;
    size_t zeros = strspn(text, "0");
    if (!zeros) return -1;
    char one[k_size_text + 1];
    str_sprintf_s(one, sizeof one, "1%s", text + zeros);
    return str_size_atoll(one) ? 0 : -1;
}

const vfs_drv *find_drv(const char *url)
{
    for (int i = static_cast<int>(g_drivers.items.count) - 1; i >= 0; i--) {
        auto *d = static_cast<const vfs_drv *>(g_drivers.items.data[i]);
        if (d->probe && d->probe(url) == 0) return d;
    }
    return nullptr;
}

void mount_free(vfs_ctx *m)
{
    live_remove(m);
    m->magic = 0;
    os_free(m->mnt_dir);
    os_free(m);
}

// The driver's mount for the record m; fills m or its error record.
int mount_drv(vfs_ctx *m, const char *copy, int flags, const char *url)
{
    char rtext[k_size_text], wtext[k_size_text];
    url_get_query_val(copy, "rcache_size", k_def_cache, rtext, sizeof rtext);
    url_get_query_val(copy, "wcache_size", k_def_cache, wtext, sizeof wtext);
    int64_t rsize = cache_size(rtext), wsize = cache_size(wtext);
    if (rsize < 0 || wsize < 0) {
        const char *key = rsize < 0 ? "rcache_size" : "wcache_size";
        ERRP_SET(&m->err, -2, "%s [%s] invalid", key, rsize < 0 ? rtext : wtext);
        LOG2(LOG2_ERR, VFS_TAG, "%s\n", m->err.text);
        return -1;
    }
    LOG2(LOG2_VERB, VFS_TAG, "url=[%s] turl=[%s]\n", url, copy);
    m->drv = find_drv(copy);
    if (!m->drv) {
        LOG2(LOG2_ERR, VFS_TAG, "find_drv failed");
        return -2;
    }
    LOG2(LOG2_VERB, VFS_TAG, "drv=%s", m->drv->name);
    m->dh = m->drv->mount(copy, flags, &m->err, m);
    if (!m->dh) return -1;
    if (ptr_array_init(&m->files) != 0 || ptr_array_init(&m->dirs) != 0) {
        ptr_array_exit(&m->files);
        ptr_array_exit(&m->dirs);
        m->drv->umount(m->dh);
        ERRP_SET(&m->err, -1, "out of memory");
        return -1;
    }
    mutex_init(&m->lock);
    m->rcache_size = static_cast<uint32_t>(rsize);
    m->wcache_size = static_cast<uint32_t>(wsize);
    return 0;
}

// The stream layer's volume driver.
void *kx_mount(const char *url, errp *err) { return vfs_mount(url, err); }
int kx_umount(void *vol) { return vfs_umount(static_cast<vfs_ctx *>(vol)); }
// A refusal leaves errno as the driver set it, else as the mount's record
// says.
intptr_t kx_open(void *vol, const char *path, uint64_t flags)
{
    errno = 0;
    vfs_handle *h = vfs_open(static_cast<vfs_ctx *>(vol), path, static_cast<uint32_t>(flags));
    if (!h && errno == 0) errno = vfs_errno_posix(vol);
    return reinterpret_cast<intptr_t>(h);
}
vfs_handle *kx_handle(intptr_t h) { return reinterpret_cast<vfs_handle *>(h); }
int kx_close(intptr_t h) { return vfs_close(kx_handle(h)); }
int64_t kx_seek(intptr_t h, int64_t off, int whence) { return vfs_lseek(kx_handle(h), off, whence); }
ssize_t kx_read(intptr_t h, void *buf, size_t len) { return vfs_read(kx_handle(h), buf, len); }
ssize_t kx_write(intptr_t h, const void *buf, size_t len) { return vfs_write(kx_handle(h), buf, len); }
int kx_sync(intptr_t h) { return vfs_fsync(kx_handle(h)); }

const kxfile_drv k_kxfile_drv = {kx_mount, kx_umount, kx_open, kx_close, kx_seek, kx_read, kx_write, kx_sync, nullptr};

}  // namespace

int libvfs_init(void)
{
    LOG2(LOG2_VERB, VFS_TAG, "==>");
    if (g_inited) return 0;
    g_inited = true;
    int rc = ptr_array_init(&g_drivers);
    rc |= ptr_array_add(&g_drivers, const_cast<vfs_drv *>(vfs_file_drv()));
    rc |= ptr_array_add(&g_drivers, const_cast<vfs_drv *>(vfs_phy_drv()));
    PL_ASSERT(VFS_TAG, rc == 0, "drivers registered");
    for (uint32_t i = 0; i < g_drivers.items.count; i++) {
        auto *d = static_cast<const vfs_drv *>(g_drivers.items.data[i]);
        if (d->init && d->init() != 0) {
            LOG2(LOG2_CRIT, VFS_TAG, "drv [%s] init failed\n", d->name);
            return -1;
        }
    }
    return 0;
}

int libvfs_uninit(void)
{
    if (!g_inited) return 0;
    g_inited = false;
    kxfile_vfs_umount_all();
    // mounts made outside the stream layer: their drivers go away next
    for (;;) {
        vfs_ctx *left = nullptr;
        {
            mutex_guard g(&g_live_lock);
            for (const void *p : live_set())
                if (static_cast<const uint32_t *>(p)[1] == VFS_TYPE_MOUNT) left = const_cast<vfs_ctx *>(static_cast<const vfs_ctx *>(p));
        }
        if (!left) break;
        vfs_umount(left);
    }
    for (uint32_t i = 0; i < g_drivers.items.count; i++) {
        auto *d = static_cast<const vfs_drv *>(g_drivers.items.data[i]);
        if (d->fini) d->fini();
    }
    ptr_array_exit(&g_drivers);
    return 0;
}

vfs_ctx *vfs_mount2(const char *url, int flags, errp *err)
{
    if (!url) return nullptr;
    if (!g_inited && libvfs_init() != 0) return nullptr;
    char copy[URL_BUF_SIZE];
    if (str_safecopy2(copy, sizeof copy, url) != 0) {
        if (err) ERRP_SET(err, -2, "url too long");
        return nullptr;
    }
    auto *m = static_cast<vfs_ctx *>(os_zalloc(sizeof(vfs_ctx)));
    if (!m) return nullptr;
    m->magic = VFS_MAGIC;
    m->type = VFS_TYPE_MOUNT;
    int rc = mount_drv(m, copy, flags, url);
    if (rc != 0) {
        if (rc == -1 && err) errp_copy(err, &m->err);
        os_free(m);
        return nullptr;
    }
    live_add(m);
    return m;
}

vfs_ctx *vfs_mount(const char *url, errp *err) { return vfs_mount2(url, 0, err); }

int vfs_umount(vfs_ctx *mount)
{
    vfs_ctx *m = vfs_mount_check(mount);
    if (!m) return -1;
    for (uint32_t i = 0; i < m->files.items.count; i++) {
        auto *h = static_cast<vfs_handle *>(m->files.items.data[i]);
        if (vfs_cache_flush(h) < 0) {
            LOG2(LOG2_ERR, VFS_TAG, "umount: [%s] write-behind data lost: %s\n", h->path, errp_str(&m->err));
            h->wcache->count = 0;  // given up
        }
        if (m->drv->close && m->drv->close(h->dh) != 0)
            LOG2(LOG2_ERR, VFS_TAG, "umount: close [%s] error: %s\n", h->path, errp_str(&m->err));
        vfs_handle_free(h, false);
    }
    ptr_array_exit(&m->files);
    for (uint32_t i = 0; i < m->dirs.items.count; i++) {
        auto *h = static_cast<vfs_handle *>(m->dirs.items.data[i]);
        if (m->drv->closedir) m->drv->closedir(h->dh);
        vfs_handle_free(h, false);
    }
    ptr_array_exit(&m->dirs);
    int rc = m->drv->umount(m->dh);
    mutex_destroy(&m->lock);
    mount_free(m);
    return rc;
}

int vfs_statfs(vfs_ctx *mount, os_vol_info *out)
{
    vfs_ctx *m = vfs_mount_check(mount);
    if (!m) return -1;
    PL_CHECK(VFS_TAG, m->drv->statfs != nullptr, "ctx->drv->statfs!=NULL", -1);
    return m->drv->statfs(m->dh, out);
}

int vfs_query(vfs_ctx *mount, int *out, ...)
{
    vfs_ctx *m = vfs_mount_check(mount);
    if (!m || !m->drv->query) return -1;
    va_list ap;
    va_start(ap, out);
    int rc = m->drv->query(m->dh, out, ap);
    va_end(ap);
    return rc;
}

int vfs_set_mnt_dir(vfs_ctx *mount, const char *dir)
{
    vfs_ctx *m = vfs_mount_check(mount);
    if (!m || !dir) return -1;
    char *copy = os_strdup(dir);
    if (!copy) return -1;
    os_free(m->mnt_dir);
    m->mnt_dir = copy;
    m->mnt_dir_len = static_cast<uint32_t>(strlen(copy));
    return 0;
}

char *vfs_dump_handles(vfs_ctx *mount)
{
    vfs_ctx *m = vfs_mount_check(mount);
    if (!m) return nullptr;
    str_buf *sb = str_buf_new();
    if (!sb) return nullptr;
    {
        mutex_guard g(&m->lock);
        for (uint32_t i = 0; i < m->files.items.count; i++) {
            auto *h = static_cast<const vfs_handle *>(m->files.items.data[i]);
            str_buf_printf(sb, "file_name=%s h=%" PRIxPTR "\n", h->path, reinterpret_cast<uintptr_t>(h));
        }
        for (uint32_t i = 0; i < m->dirs.items.count; i++) {
            auto *h = static_cast<const vfs_handle *>(m->dirs.items.data[i]);
            str_buf_printf(sb, "dir_name=%s h=%" PRIxPTR "\n", h->path, reinterpret_cast<uintptr_t>(h));
        }
    }
    return str_buf_detach(sb);
}

vfs_handle *vfs_handle_alloc(vfs_ctx *mount, uint32_t type, uint32_t flags)
{
    auto *h = static_cast<vfs_handle *>(os_zalloc(sizeof(vfs_handle)));
    if (!h) return nullptr;
    h->magic = VFS_MAGIC;
    h->type = type;
    h->flags = type == VFS_TYPE_FILE ? flags : 0;
    h->mount = mount;
    return h;
}

void vfs_handle_discard(vfs_handle *h) { os_free(h); }

vfs_handle *vfs_handle_list(vfs_handle *h, const char *path)
{
    vfs_ctx *m = h->mount;
    ptr_array *list = h->type == VFS_TYPE_FILE ? &m->files : &m->dirs;
    h->path = os_strdup(path);
    int rc = -1;
    if (h->path) {
        mutex_guard g(&m->lock);
        rc = ptr_array_add(list, h);
    }
    if (rc != 0) {
        if (h->type == VFS_TYPE_FILE && m->drv->close) m->drv->close(h->dh);
        if (h->type == VFS_TYPE_DIR && m->drv->closedir) m->drv->closedir(h->dh);
        os_free(h->path);
        os_free(h);
        return nullptr;
    }
    live_add(h);
    return h;
}

void vfs_handle_free(vfs_handle *h, bool unlist)
{
    if (unlist) {
        vfs_ctx *m = h->mount;
        mutex_guard g(&m->lock);
        ptr_array_del(h->type == VFS_TYPE_FILE ? &m->files : &m->dirs, h);
    }
    live_remove(h);
    h->magic = 0;
    os_free(h->path);
    if (h->rcache) cache_pread_close(h->rcache);
    if (h->wcache) cache_pwrite_close(h->wcache);
    os_free(h);
}

vfs_handle *vfs_open(vfs_ctx *mount, const char *path, uint32_t flags)
{
    return vfs_handle_open(mount, VFS_TYPE_FILE, flags, path, [&](void *dh) {
        return mount->drv->open ? mount->drv->open(dh, path, flags) : nullptr;
    });
}

vfs_handle *vfs_wopen(vfs_ctx *mount, const char *path, uint32_t access, uint32_t share, const void *reserved,
                      uint32_t disposition, uint32_t attributes, const void *reserved2)
{
    uint32_t flags = static_cast<uint32_t>(os_aflag2pf(access, disposition));
    return vfs_handle_open(mount, VFS_TYPE_FILE, flags, path, [&](void *dh) {
        return mount->drv->wopen ? mount->drv->wopen(dh, path, access, share, reserved, disposition, attributes, reserved2)
                                 : nullptr;
    });
}

vfs_handle *vfs_open2(vfs_ctx *mount, const char *path, int oflags, int mode)
{
    uint32_t flags = static_cast<uint32_t>(os_oflag2pf(oflags & 0xffff));
    return vfs_handle_open(mount, VFS_TYPE_FILE, flags, path, [&](void *dh) {
        return mount->drv->open2 ? mount->drv->open2(dh, path, oflags, mode) : nullptr;
    });
}

int vfs_close(vfs_handle *fh)
{
    vfs_handle *h = vfs_file_check(fh);
    if (!h) return -1;
    if (vfs_cache_flush(h) < 0) return -1;
    int rc = h->mount->drv->close ? h->mount->drv->close(h->dh) : -1;
    vfs_handle_free(h, true);
    return rc;
}

ssize_t vfs_read(vfs_handle *fh, void *buf, size_t len)
{
    vfs_handle *h = vfs_file_check(fh);
    if (!h || !h->mount->drv->read) return -1;
    return h->mount->drv->read(h->dh, buf, len, -1);
}

ssize_t vfs_write(vfs_handle *fh, const void *buf, size_t len)
{
    vfs_handle *h = vfs_file_check(fh);
    if (!h) return -1;
    return vfs_write_direct(h, buf, len, -1);
}

int64_t vfs_lseek(vfs_handle *fh, int64_t off, int whence)
{
    vfs_handle *h = vfs_file_check(fh);
    if (!h || vfs_cache_flush(h) < 0 || !h->mount->drv->lseek) return -1;
    return h->mount->drv->lseek(h->dh, off, whence);
}

int vfs_fsync(vfs_handle *fh)
{
    vfs_handle *h = vfs_file_check(fh);
    if (!h || vfs_cache_flush(h) < 0 || !h->mount->drv->fsync) return -1;
    return h->mount->drv->fsync(h->dh);
}

vfs_ctx *vfs_mount_check(const void *h)
{
    return live_type(h) == VFS_TYPE_MOUNT ? static_cast<vfs_ctx *>(const_cast<void *>(h)) : nullptr;
}

vfs_handle *vfs_file_check(const void *h)
{
    return live_type(h) == VFS_TYPE_FILE ? static_cast<vfs_handle *>(const_cast<void *>(h)) : nullptr;
}

vfs_handle *vfs_dir_check(const void *h)
{
    return live_type(h) == VFS_TYPE_DIR ? static_cast<vfs_handle *>(const_cast<void *>(h)) : nullptr;
}

vfs_ctx *vfs_handle_mount(const void *h)
{
    switch (live_type(h)) {
    case VFS_TYPE_MOUNT:
        return static_cast<vfs_ctx *>(const_cast<void *>(h));
    case VFS_TYPE_FILE:
    case VFS_TYPE_DIR:
        return static_cast<const vfs_handle *>(h)->mount;
    default:
        return nullptr;
    }
}

int vfs_errno(const void *h)
{
    vfs_ctx *m = vfs_handle_mount(h);
    return m ? m->err.code : -1;
}

int vfs_errno_posix(const void *h) { return verr_2_posix(vfs_errno(h)); }

const char *vfs_strerror(const void *h)
{
    vfs_ctx *m = vfs_handle_mount(h);
    return m ? errp_str(&m->err) : "invalid handle error";
}

void vfs_get_error(const void *h, errp *out)
{
    vfs_ctx *m = vfs_handle_mount(h);
    if (m && out) errp_copy(out, &m->err);
}

const kxfile_drv *vfs_kxfile_drv(void) { return &k_kxfile_drv; }

void vfs_kxfile_drv_fill(void *context, kxfile_drv *ops)
{
    ops->open = kx_open;
    ops->close = kx_close;
    ops->seek = kx_seek;
    ops->read = kx_read;
    ops->write = kx_write;
    ops->sync = kx_sync;
    ops->context = context;
}
