/*
 * Builds the process-wide state that streams depend on and tears it down again, and turns volume
 * URLs into driver handles. kxfile_init creates the write list and the volume list, registers the
 * built-in drivers and builds the three standard streams, and kxfile_exit undoes this. The rebind
 * hook lets the descriptor table redirect a standard stream by swapping its handle while the
 * record stays. Volume calls need a driver from kxfile_vfs_set_drv first; kxfile_vfs_open then
 * picks either a volume from the shared list or a fresh archive mount for one stream.
 */
#include "libpal/vfile/kxfile.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "libpal/comm/verrmsg.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_search.h"
#include "libpal/vfile/drv_file.h"
#include "libpal/vfile/kxopen.h"

parr *g_vfs_mount_array = nullptr;
kxfile *kx_stdin = nullptr;
kxfile *kx_stdout = nullptr;
kxfile *kx_stderr = nullptr;

namespace {

constexpr size_t k_url_size = 4096;
constexpr int k_list_room = 8;

const kxfile_drv *g_vfs_drv = nullptr;

// Gives the address of the variable, not the stream, so callers can replace or clear it as well as
// read it.
kxfile **std_slot(int which)
{
    static kxfile **const slots[3] = {&kx_stdin, &kx_stdout, &kx_stderr};
    return which >= 0 && which < 3 ? slots[which] : nullptr;
}

// A standard stream over the descriptor table's standard object: binary,
// fully buffered, not owning the object.
kxfile *std_new(int which)
{
    os_file *obj = os_vfd_std(which);
    if (!obj) return nullptr;
    // The input stream is marked unwritable, which makes kxfile_new leave it off the write list;
    // the two output streams join it and are covered by a flush-all.
    uint32_t flags = KXF_BINARY | (which == 0 ? KXF_NO_WRITE : KXF_NO_READ);
    kxfile *f = kxfile_new(flags, g_kxfile_rw_bsize, -1);
    if (!f) return nullptr;
    f->drv = kxfile_file_drv();
    f->handle = reinterpret_cast<intptr_t>(obj);
    f->own_handle = 0;
    return f;
}

// The descriptor table puts obj at descriptor fd (0-2).
void std_rebind(int fd, os_file *obj)
{
    kxfile **slot = std_slot(fd);
    // Buffered output belongs to the old object, so it goes out before the handle changes. The
    // test matters because kxfile_flush treats null as a request to flush the whole write list.
    if (*slot) kxfile_flush(*slot);
    kxfile_set_std_handle(fd, reinterpret_cast<intptr_t>(obj));
}

int vfs_count(void) { return g_vfs_mount_array ? static_cast<int>(g_vfs_mount_array->count) : 0; }

// The end of the first occurrence of suffix in text when a separator follows
// it, else none.
char *archive_end(char *text, const char *suffix)
{
    // In "a.zip/b" this ends at the '/'. In "a.zip.d/b.zip/c" the first match is followed by '.',
    // so the result is none although a later match would fit.
    char *at = str_istr(text, suffix);
    if (!at) return nullptr;
    at += strlen(suffix);
    return *at == '/' || *at == '\\' ? at : nullptr;
}

intptr_t vfs_open_volume(void *vol, const char *path, uint64_t flags, const kxfile_drv **drv, void **volume)
{
    if (!g_vfs_drv || !g_vfs_drv->open) return 0;
    intptr_t h = g_vfs_drv->open(vol, path, flags);
    if (!h) return 0;
    *drv = g_vfs_drv;
    *volume = vol;
    return h;
}

intptr_t vfs_open_archive(const char *url, uint64_t flags, const kxfile_drv **drv, void **volume)
{
    // The URL is copied because the archive name is cut off in place; one that the copy call
    // rejects is reported as no volume path.
    char copy[k_url_size];
    if (str_safecopy2(copy, sizeof copy, url) != 0) return -1;
    char *end = archive_end(copy, ".zip");
    if (!end) end = archive_end(copy, ".7z");
    if (!end) return -1;
    *end = '\0';
    errp err{};
    // For "pack.zip/dir/a.txt" the mount gets "pack.zip" and the open below gets "dir/a.txt",
    // without the leading separator. A failed mount gives -1, so the caller may still try the URL
    // as a plain path.
    void *vol = g_vfs_drv->mount(copy, &err);
    if (!vol) return -1;
    intptr_t h = g_vfs_drv->open ? g_vfs_drv->open(vol, end + 1, flags) : 0;
    if (!h) {
        // No stream exists yet to take over this private mount, so it is released here.
        g_vfs_drv->umount(vol);
        return 0;
    }
    *drv = g_vfs_drv;
    *volume = vol;
    return h;
}

}  // namespace

int kxfile_init(void)
{
    // The write list doubles as the mark that the layer is running, so a repeated call changes
    // nothing.
    if (g_write_fp_array) return 0;
    kxfile_wlist_lock();
    // The list has to exist before std_new runs, since kxfile_new enters writable streams into it.
    g_write_fp_array = parr_new(k_list_room);
    kxfile_wlist_unlock();
    PL_ASSERT("pal", g_write_fp_array != nullptr, "g_write_fp_array!=NULL");
    g_vfs_mount_array = parr_new(k_list_room);
    PL_ASSERT("pal", g_vfs_mount_array != nullptr, "g_vfs_mount_array!=NULL");
    kxfile_drv_register(KXDRV_FILE, kxfile_file_drv());
    kxfile_drv_register(KXDRV_TMP, &kxfile_drv_tmp);
    kxfile_drv_register(KXDRV_MEM, &kxfile_drv_mem);
    kxfile_drv_register(KXDRV_CMD, &kxfile_drv_cmd);
    kxfile_drv_register(KXDRV_FD, &kxfile_drv_fd);
    kx_stdin = std_new(0);
    PL_ASSERT("pal", kx_stdin != nullptr, "kx_stdin!=NULL");
    kx_stdout = std_new(1);
    PL_ASSERT("pal", kx_stdout != nullptr, "kx_stdout!=NULL");
    kx_stderr = std_new(2);
    PL_ASSERT("pal", kx_stderr != nullptr, "kx_stderr!=NULL");
    // Hooked up once the three streams exist, so a rebind finds a stream to redirect.
    os_vfd_set_std_rebind(std_rebind);
    return 0;
}

int kxfile_exit(void)
{
    // The order matters: the hook goes first so no rebind reaches a stream being closed, then
    // output is flushed and streams are closed while the write list still exists.
    os_vfd_set_std_rebind(nullptr);
    kxfile_flush(nullptr);
    for (int which = 0; which < 3; which++) {
        kxfile **slot = std_slot(which);
        if (*slot) kxfile_close(*slot);
        *slot = nullptr;
    }
    kxfile_wlist_lock();
    parr_free(g_write_fp_array);
    g_write_fp_array = nullptr;
    kxfile_wlist_unlock();
    parr_free(g_vfs_mount_array);
    g_vfs_mount_array = nullptr;
    return 0;
}

void kxfile_check_api(const char *, const char *)
{
    if (!g_write_fp_array) {
        LOG2(LOG2_WARN, "pal", "pl_init must call..");
        // The descriptor table comes first because std_new takes its objects from it, and
        // kxfile_init asserts that the streams were made.
        os_vfd_init();
        kxfile_init();
    }
    kxfile_file_drv();
}

int kxfile_set_rw_bsize(uint32_t size)
{
    if (size < KXFILE_DEF_BSIZE) LOG2(LOG2_WARN, "pal", "bs=%d error: may too small", static_cast<int>(size));
    // A small size is stored despite the warning. Existing streams keep their size, and 0 makes
    // new streams unbuffered.
    g_kxfile_rw_bsize = size;
    return 0;
}

// Swaps the handle and leaves the driver and buffer windows alone, so pending output must be
// flushed beforehand, as std_rebind does. An empty slot also gives 0.
int kxfile_set_std_handle(int which, intptr_t handle)
{
    kxfile **slot = std_slot(which);
    if (!slot) return -1;
    if (*slot) {
        KXLOCK(*slot);
        (*slot)->handle = handle;
        KXUNLOCK(*slot);
    }
    return 0;
}

// Keeps the global variables from pointing at a freed record; kxfile_init_std_env can later fill
// the emptied slot.
void kxfile_std_clear(kxfile *f)
{
    for (int which = 0; which < 3; which++) {
        kxfile **slot = std_slot(which);
        if (*slot == f) *slot = nullptr;
    }
}

void kxfile_init_std_env(void)
{
    if (!kx_stdin) kx_stdin = std_new(0);
    PL_ASSERT("pal", kx_stdin != nullptr, "kx_stdin!=NULL");
    if (!kx_stdout) kx_stdout = std_new(1);
    PL_ASSERT("pal", kx_stdout != nullptr, "kx_stdout!=NULL");
    if (!kx_stderr) kx_stderr = std_new(2);
    PL_ASSERT("pal", kx_stderr != nullptr, "kx_stderr!=NULL");
    kxfile_seeko(kx_stdin, 0, 0);
    // An unseekable input (a pipe, a terminal) still starts the stage afresh.
    KXLOCK(kx_stdin);
    // Needed separately because a seek clears this flag only after the driver has moved.
    kx_stdin->flags &= ~KXF_EOF;
    KXUNLOCK(kx_stdin);
}

void kxfile_vfs_set_drv(const kxfile_drv *drv)
{
    PL_ASSERT("pal", drv != nullptr, "drv != NULL");
    // These two are called later without a test, while open is tested at each use.
    PL_ASSERT("pal", drv->mount != nullptr, "drv->mount != NULL");
    PL_ASSERT("pal", drv->umount != nullptr, "drv->umount != NULL");
    g_vfs_drv = drv;
}

int kxfile_vfs_mount(const char *url, char *out)
{
    if (!g_vfs_drv || !g_vfs_mount_array) return -1;
    errp err{};
    void *vol = g_vfs_drv->mount(url, &err);
    if (!vol) {
        LOG2(LOG2_ERR, "pal", "mount [%s] error: %s", url, errp_str(&err));
        return -1;
    }
    // The count before the push is the index the new volume gets: with two volumes mounted, the
    // next is 2.
    int idx = vfs_count();
    if (parr_push(g_vfs_mount_array, vol) != 0) {
        LOG2(LOG2_ERR, "pal", "mount [%s] error: %s", url, "out of memory");
        // A volume missing from the list could never be found for unmounting, so it is released at
        // once.
        g_vfs_drv->umount(vol);
        return -1;
    }
    snprintf(out, k_url_size, "%d", idx);
    return 0;
}

int kxfile_vfs_is_volume_path(const char *url)
{
    // Exactly one digit counts: "3:/a" matches but "12:/a" does not, so URLs reach volumes 0 to 9.
    // The cast keeps isdigit defined for bytes above 127.
    return url && isdigit(static_cast<unsigned char>(url[0])) && url[1] == ':';
}

intptr_t kxfile_vfs_open(const char *url, uint64_t flags, const kxfile_drv **drv, void **volume)
{
    if (kxfile_vfs_is_volume_path(url)) {
        int idx = url[0] - '0';
        int count = vfs_count();
        if (idx >= count) {
            LOG2(LOG2_ERR, "pal", "vol_idx=%d > max_vol_count=%d", idx, count);
            // The URL was a volume path, so this is a failed open and not -1, which would send the
            // caller on to a plain path.
            return 0;
        }
        // Skipping two characters keeps the separator: "1:/a/b" is opened as "/a/b".
        return vfs_open_volume(g_vfs_mount_array->data[idx], url + 2, flags, drv, volume);
    }
    if (!g_vfs_drv || !url) return -1;
    return vfs_open_archive(url, flags, drv, volume);
}

int kxfile_vfs_umount(const char *index)
{
    int idx = str_atoi(index);
    if (!g_vfs_drv || idx < 0 || idx >= vfs_count()) return -1;
    // Unmounting comes before the removal, which drops the list's pointer to the volume.
    g_vfs_drv->umount(g_vfs_mount_array->data[idx]);
    parr_remove_at(g_vfs_mount_array, idx);
    return 0;
}

void kxfile_vfs_umount_all(void)
{
    if (!g_vfs_mount_array) return;
    for (uint32_t i = 0; i < g_vfs_mount_array->count; i++)
        if (g_vfs_drv && g_vfs_mount_array->data[i]) g_vfs_drv->umount(g_vfs_mount_array->data[i]);
    parr_clear(g_vfs_mount_array);
}
