/*
 * Reads files inside archives through PhysicsFS and offers them as one table of driver functions.
 * phy_mount splits on the URL's protocol: "mem" mounts a registered block wrapped in a PHYSFS_Io,
 * anything else is a path that several mounts may share. Both give a phy_mnt, phy_open turns that
 * into a phy_fh, and reads and seeks go through it to PhysicsFS, with failures written to the
 * mount's error record. The next mount number and the two use-count maps are process-wide. A
 * handle points to its mount, so it has to be closed before the mount goes.
 */
#include "libvfs/vfs_phy.h"

#include <physfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "libpal/env/malloc.h"
#include "libpal/os/os_file2.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_search.h"
#include "libpal/string/url.h"
#include "libpal/string/url_query.h"
#include "libvfs/vfs_imp.h"
#include "libvfs/vfs_path.h"

namespace {

using block_key = std::pair<uintptr_t, size_t>;

struct phy_mnt {
    // Borrowed from the caller of the mount and not freed here; later opens, reads and seeks write
    // to it, so it must outlive the mount.
    errp *err;
    // Two mounts of one archive file hold the same number, so it does not identify a phy_mnt.
    int n;
    char *name;  // the archive's name in PhysicsFS; owned
    bool mem;
    block_key block;  // for a memory archive
};

struct phy_fh {
    phy_mnt *m;
    PHYSFS_File *f;
};

// The number of the next mount: never reset, never reused.
int g_next_mount = 0;

// Registered memory blocks and how many mounts use each.
std::map<block_key, int> &blocks()
{
    // Allocated once and never deleted, so the map can still be used while static objects are
    // destroyed at exit.
    static auto *map = new std::map<block_key, int>;
    return *map;
}

// Archive files in PhysicsFS's search path: name -> {number, mounts}.
std::map<std::string, std::pair<int, int>> &archives()
{
    static auto *map = new std::map<std::string, std::pair<int, int>>;
    return *map;
}

const char *phy_text(void)
{
    // PhysicsFS resets its stored code when it is read: call this once per failure, before another
    // PhysicsFS call can replace the code.
    const char *text = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    return text ? text : "unknown error";
}

#define PHY_ERR(err) ERRP_SET((err), -1, "%s", phy_text())

struct phy_errno_row {
    PHYSFS_ErrorCode code;
    int eno;
};
constexpr phy_errno_row k_phy_errno[] = {
    {PHYSFS_ERR_NOT_FOUND, ENOENT},
    {PHYSFS_ERR_READ_ONLY, EROFS},
    {PHYSFS_ERR_NOT_A_FILE, EISDIR},
    {PHYSFS_ERR_OUT_OF_MEMORY, ENOMEM},
    {PHYSFS_ERR_PERMISSION, EACCES},
};

// A refused open: -1 and PhysicsFS's text in the record, and errno for the
// stream layer (EIO for a reason without a row).
void phy_open_error(errp *err, PHYSFS_ErrorCode code)
{
    const char *text = PHYSFS_getErrorByCode(code);
    ERRP_SET(err, -1, "%s", text ? text : "unknown error");
    // errno is set after the record is filled, so nothing done while recording can change it. EIO
    // stands unless a row matches.
    errno = EIO;
    for (const phy_errno_row &r : k_phy_errno)
        if (r.code == code) errno = r.eno;
}

block_key key_of(const void *addr, size_t size) { return {reinterpret_cast<uintptr_t>(addr), size}; }

// A read-only PhysicsFS stream over a memory block. PhysicsFS 3.0.2's own
// (PHYSFS_mountMemory) is never freed at unmount, so memory archives are
// mounted over this one.
struct mem_io {
    // Borrowed: the registered block itself, not a copy.
    const uint8_t *buf;
    uint64_t len;
    // Stays within 0..len, which mem_io_read relies on.
    uint64_t pos;
};

mem_io *io_of(PHYSFS_Io *io) { return static_cast<mem_io *>(io->opaque); }

PHYSFS_Io *mem_io_new(const void *buf, uint64_t len);

PHYSFS_sint64 mem_io_read(PHYSFS_Io *io, void *out, PHYSFS_uint64 len)
{
    mem_io *m = io_of(io);
    // Cannot wrap, because mem_io_seek refuses offsets above len. With len 100 and pos 90, a
    // request for 20 bytes gives 10, and the next one gives 0.
    uint64_t n = std::min<uint64_t>(len, m->len - m->pos);
    memcpy(out, m->buf + m->pos, n);
    m->pos += n;
    return static_cast<PHYSFS_sint64>(n);
}

PHYSFS_sint64 mem_io_write(PHYSFS_Io *, const void *, PHYSFS_uint64)
{
    PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
    return -1;
}

int mem_io_seek(PHYSFS_Io *io, PHYSFS_uint64 off)
{
    mem_io *m = io_of(io);
    // An offset equal to len is accepted; reads from there return 0.
    if (off > m->len) {
        PHYSFS_setErrorCode(PHYSFS_ERR_PAST_EOF);
        return 0;
    }
    m->pos = off;
    return 1;
}

PHYSFS_sint64 mem_io_tell(PHYSFS_Io *io) { return static_cast<PHYSFS_sint64>(io_of(io)->pos); }

PHYSFS_sint64 mem_io_length(PHYSFS_Io *io) { return static_cast<PHYSFS_sint64>(io_of(io)->len); }

// The copy shares the bytes but has a position of its own, starting at 0, so two readers of one
// archive do not move each other.
PHYSFS_Io *mem_io_duplicate(PHYSFS_Io *io) { return mem_io_new(io_of(io)->buf, io_of(io)->len); }

int mem_io_flush(PHYSFS_Io *) { return 1; }

void mem_io_destroy(PHYSFS_Io *io)
{
    // Frees the two allocations of mem_io_new and leaves the block alone, which belongs to whoever
    // registered it.
    os_free(io->opaque);
    os_free(io);
}

PHYSFS_Io *mem_io_new(const void *buf, uint64_t len)
{
    auto *io = static_cast<PHYSFS_Io *>(os_zalloc(sizeof(PHYSFS_Io)));
    auto *m = static_cast<mem_io *>(os_zalloc(sizeof(mem_io)));
    if (!io || !m) {
        os_free(io);
        os_free(m);
        PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    m->buf = static_cast<const uint8_t *>(buf);
    m->len = len;
    *io = {0, m, mem_io_read, mem_io_write, mem_io_seek, mem_io_tell, mem_io_length, mem_io_duplicate, mem_io_flush,
           mem_io_destroy};
    return io;
}

int vfs_phy_init(void)
{
    if (!PHYSFS_init(nullptr)) {
        LOG2(LOG2_ERR, VFS_TAG, "error: %s", phy_text());
        return -1;
    }
    return 0;
}

int phy_fini(void)
{
    PHYSFS_deinit();
    archives().clear();
    // Registrations survive the shutdown with no users, so the blocks can be mounted again or
    // unregistered. The mount number is not reset either.
    for (auto &b : blocks()) b.second = 0;
    return 0;
}

int phy_probe(const char *url)
{
    char path[URL_PART_SIZE];
    const PHYSFS_ArchiveInfo **types = PHYSFS_supportedArchiveTypes();
    if (types && url_get_path(url, path) == 0) {
        for (; *types; types++) {
            char ext[64];
            // The dot is part of the suffix: "a.zip" matches the type "zip", "azip" does not.
            str_sprintf_s(ext, sizeof ext, ".%s", (*types)->extension);
            if (str_iends(path, ext)) return 0;
        }
    }
    char fs[URL_PART_SIZE];
    // Reached when the extension decides nothing, as for a memory URL; the query then has to name
    // this driver.
    url_get_query_val(url, "mount_fs", "", fs, sizeof fs);
    return strcmp(fs, "physfs") == 0 ? 0 : -1;
}

phy_mnt *new_mnt(errp *err, int n, const char *name)
{
    auto *m = static_cast<phy_mnt *>(os_zalloc(sizeof(phy_mnt)));
    char *copy = m ? os_strdup(name) : nullptr;
    if (!copy) {
        os_free(m);
        ERRP_SET(err, -1, "out of memory");
        return nullptr;
    }
    m->err = err;
    m->n = n;
    m->name = copy;
    return m;
}

phy_mnt *mount_mem(const char *url, errp *err, const char *point)
{
    void *addr = nullptr;
    size_t size = 0;
    // The address comes out of the URL's text, so it is used only if exactly this address and size
    // were registered. A part of a registered block is refused.
    if (url_mem_parse(url, &addr, &size) != 0 || !blocks().count(key_of(addr, size))) {
        ERRP_SET(err, -2, "url [%s] invalid", url);
        return nullptr;
    }
    char ftype[URL_BUF_SIZE];
    url_get_query_val(url, "ftype", "zip", ftype, sizeof ftype);
    // With number 4 and no ftype the name is "4.zip". PhysicsFS uses the extension to choose which
    // archive format to try first.
    std::string name = std::to_string(g_next_mount) + "." + ftype;
    // PhysicsFS takes a name it already holds for done without mounting
    if (PHYSFS_getMountPoint(name.c_str())) {
        ERRP_SET(err, -1, "archive [%s] already mounted", name.c_str());
        return nullptr;
    }
    PHYSFS_Io *io = mem_io_new(addr, size);
    if (!io || !PHYSFS_mountIo(io, name.c_str(), point, 1)) {
        PHY_ERR(err);
        // After a failed mount the stream still belongs to this function. After a successful one
        // PhysicsFS owns it and destroys it at unmount, which is why the failure path below only
        // unmounts.
        if (io) mem_io_destroy(io);
        return nullptr;
    }
    phy_mnt *m = new_mnt(err, g_next_mount, name.c_str());
    if (!m) {
        PHYSFS_unmount(name.c_str());
        return nullptr;
    }
    // The counts change only after the last step that can fail, so a failed mount uses up no
    // number and does not pin the block.
    m->mem = true;
    m->block = key_of(addr, size);
    blocks()[m->block]++;
    g_next_mount++;
    return m;
}

phy_mnt *mount_file(const char *url, errp *err, const char *point)
{
    char path[URL_PART_SIZE];
    if (url_get_path(url, path) < 0) {
        ERRP_SET(err, -2, "url [%s] invalid", url);
        return nullptr;
    }
    if (PHYSFS_getMountPoint(path)) {
        auto it = archives().find(path);
        // PhysicsFS holds the name but no file mount here made it. It could be a memory archive:
        // the relative path "0.zip" clashes with memory mount 0 of type zip.
        if (it == archives().end()) {
            ERRP_SET(err, -1, "archive [%s] already mounted", path);
            return nullptr;
        }
        // The new mount gets the first one's number, so its files are looked up under the same
        // "/N"; point goes unused and g_next_mount stays as it is.
        phy_mnt *m = new_mnt(err, it->second.first, path);
        if (m) it->second.second++;
        return m;
    }
    if (!PHYSFS_mount(path, point, 1)) {
        PHY_ERR(err);
        return nullptr;
    }
    phy_mnt *m = new_mnt(err, g_next_mount, path);
    if (!m) {
        PHYSFS_unmount(path);
        return nullptr;
    }
    archives()[path] = {g_next_mount, 1};
    g_next_mount++;
    return m;
}

void *phy_mount(const char *url, int, errp *err, vfs_ctx *)
{
    char point[32];
    // Built before the number is taken; mount_mem and mount_file must record this same
    // g_next_mount and advance it only on success.
    str_sprintf_s(point, sizeof point, "/%d", g_next_mount);
    url_info u;
    char buf[URL_BUF_SIZE];
    url_parse(&u, buf, url);
    return strcmp(u.protocol, "mem") == 0 ? mount_mem(url, err, point) : mount_file(url, err, point);
}

int phy_umount(void *dh)
{
    auto *m = static_cast<phy_mnt *>(dh);
    bool last = true;  // PhysicsFS lets go of the archive
    if (m->mem) {
        auto it = blocks().find(m->block);
        // The test keeps the count from going below zero when phy_fini has already cleared it.
        if (it != blocks().end() && it->second > 0) it->second--;
    } else if (auto it = archives().find(m->name); it != archives().end()) {
        // Two mounts of one file: the first unmount takes the count from 2 to 1 and leaves the
        // archive in place, the second erases the entry and unmounts.
        if (--it->second.second > 0)
            last = false;
        else
            archives().erase(it);
    }
    if (last && !PHYSFS_unmount(m->name)) LOG2(LOG2_ERR, VFS_TAG, "unmount2 [%s] error: %s", m->name, phy_text());
    os_free(m->name);
    os_free(m);
    return 0;
}

int phy_query(void *, int *out, va_list)
{
    if (out) *out = 0;
    return 0;
}

void *phy_open(void *dh, const char *path, uint32_t flags)
{
    auto *m = static_cast<phy_mnt *>(dh);
    // archives are read-only: an open for writing would only fail later
    if (flags & (OS_FILE_WRONLY | OS_FILE_RDWR | OS_FILE_CREATE | OS_FILE_TRUNC | OS_FILE_APPEND)) {
        phy_open_error(m->err, PHYSFS_ERR_READ_ONLY);
        return nullptr;
    }
    char part[URL_PART_SIZE];
    if (url_get_path(path, part) < 0) {
        ERRP_SET(m->err, -2, "path [%s] invalid", path);
        return nullptr;
    }
    char full[PL_MAX_PATH];
    // For mount 3 and the path "a/b.txt" the name is "/3/a/b.txt", which confines the lookup to
    // this mount's part of the search path.
    if (str_sprintf_s(full, sizeof full, "/%d/%s", m->n, part) < 0 || !full[0]) {
        ERRP_SET(m->err, -2, "path [%s] invalid", path);
        return nullptr;
    }
    path_to_posix(full);
    PHYSFS_File *f = PHYSFS_openRead(full);
    if (!f) {
        phy_open_error(m->err, PHYSFS_getLastErrorCode());
        return nullptr;
    }
    auto *fh = static_cast<phy_fh *>(os_malloc(sizeof(phy_fh)));
    if (!fh) {
        PHYSFS_close(f);
        ERRP_SET(m->err, -1, "out of memory");
        return nullptr;
    }
    fh->m = m;
    fh->f = f;
    return fh;
}

int phy_close(void *h)
{
    auto *fh = static_cast<phy_fh *>(h);
    PHYSFS_close(fh->f);
    os_free(fh);
    return 0;
}

int seek_to(phy_fh *fh, int64_t off)
{
    // Negative offsets are stopped before the cast, which would turn them into huge positive ones.
    if (off < 0 || !PHYSFS_seek(fh->f, static_cast<PHYSFS_uint64>(off))) {
        PHY_ERR(fh->m->err);
        return -1;
    }
    return 0;
}

ssize_t phy_read(void *h, void *buf, size_t len, int64_t off)
{
    auto *fh = static_cast<phy_fh *>(h);
    // -1 means the current position; another negative offset fails in seek_to.
    if (off != -1 && seek_to(fh, off) < 0) return -1;
    PHYSFS_sint64 rc = PHYSFS_readBytes(fh->f, buf, len);
    if (rc < 0) {
        PHY_ERR(fh->m->err);
        return -1;
    }
    return static_cast<ssize_t>(rc);
}

ssize_t phy_write(void *h, const void *buf, size_t len, int64_t off)
{
    auto *fh = static_cast<phy_fh *>(h);
    if (off != -1 && seek_to(fh, off) < 0) return -1;
    // Handles come from PHYSFS_openRead, so PhysicsFS refuses this and the call ends in the error
    // branch.
    PHYSFS_sint64 rc = PHYSFS_writeBytes(fh->f, buf, len);
    if (rc < 0) {
        PHY_ERR(fh->m->err);
        return -1;
    }
    return static_cast<ssize_t>(rc);
}

int64_t phy_lseek(void *h, int64_t off, int whence)
{
    auto *fh = static_cast<phy_fh *>(h);
    if (whence != 0) {
        ERRP_SET(fh->m->err, -1, "ony support whence==0");
        return -1;
    }
    // Seeks count from the start only, so the offset asked for is also the new position.
    return seek_to(fh, off) < 0 ? -1 : off;
}

int phy_fstat(void *h, pl_stat_info *)
{
    ERRP_SET(static_cast<phy_fh *>(h)->m->err, -37, "%s", verr2str(-37));
    return -1;
}

void *phy_opendir(void *dh, const char *, const char *)
{
    ERRP_SET(static_cast<phy_mnt *>(dh)->err, -37, "%s", verr2str(-37));
    return nullptr;
}

os_dirent *phy_readdir(void *) { return nullptr; }

// phy_opendir never gives out a handle, so there is none to read or close.
int phy_closedir(void *) { return -1; }

int phy_ioctl(void *, int cmd, void *arg, ssize_t)
{
    if (cmd != VFS_IOC_FS_KIND || !arg) return -1;
    *static_cast<int *>(arg) = VFS_FS_KIND_PHYSFS;
    return 0;
}

// Filled by position: each entry must stay in the order of vfs_drv's fields, with nullptr holding
// the place of an operation this driver does not have.
constexpr vfs_drv k_drv = {
    VFS_DRV_PHYSFS, "physfs",    vfs_phy_init, phy_fini,    phy_probe,   phy_mount,   phy_umount,
    nullptr,        phy_query,   phy_open,     nullptr,     nullptr,     phy_close,   phy_read,
    phy_write,      nullptr,     phy_lseek,    phy_fstat,   nullptr,     nullptr,     nullptr,
    phy_opendir,    phy_readdir, nullptr,      nullptr,     phy_closedir, phy_ioctl,
};

}  // namespace

const vfs_drv *vfs_phy_drv(void) { return &k_drv; }

int vfs_phy_mem_register(const void *addr, size_t size, char *url)
{
    if (!addr || size == 0 || !url) return -1;
    url_mem_fmt(url, addr, size);
    // emplace keeps an existing entry, so registering a block again does not reset the count of
    // mounts using it.
    blocks().emplace(key_of(addr, size), 0);
    return 0;
}

int vfs_phy_mem_unregister(const void *addr, size_t size)
{
    auto it = blocks().find(key_of(addr, size));
    if (it == blocks().end() || it->second > 0) return -1;
    blocks().erase(it);
    url_mem_forget(addr, size);
    return 0;
}
