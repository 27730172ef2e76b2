/*
 * Turns names, descriptors, memory texts and commands into buffered streams, and closes them or
 * points them at another file. Opening by name parses the mode text into open flags and stream
 * flags, has a driver produce a handle, then builds a record around that handle; a zero handle
 * means the open failed. Until the record exists, the opening code has to release the handle
 * itself. After that kxfile_close does so, using the driver, ownership flag and volume kept in the
 * record.
 */
#include "libpal/vfile/kxopen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "libpal/env/os_clock.h"
#include "libpal/env/os_proc.h"
#include "libpal/os/os_file2.h"
#include "libpal/string/url.h"
#include "libpal/string/url_query.h"
#include "libpal/vfile/drv_file.h"
#include "libpal/vfile/kxcrypt.h"
#include "libpal/vfile/kxfile.h"

namespace {

struct share_row {
    int code;
    uint32_t bits;
};

// Codes are matched exactly, and one that has no row here makes kxfile_mode_parse reject the whole
// mode.
constexpr share_row k_share_rows[] = {
    {16, 0},
    {32, OS_FILE_SHARE_READ | OS_FILE_SHARE_DELETE},
    {48, OS_FILE_SHARE_WRITE | OS_FILE_SHARE_DELETE},
    {64, OS_FILE_SHARE_READ | OS_FILE_SHARE_WRITE | OS_FILE_SHARE_DELETE},
    {128, OS_FILE_SHARE_READ},  // read-only access only
};

struct mode_row {
    char first;
    uint32_t open_flags;
    uint32_t stream_flags;
};

// Only 'w' and 'a' carry the create flag. The stream flags block the direction that the access
// lacks, until a '+' lifts the block.
constexpr mode_row k_mode_rows[] = {
    {'r', OS_FILE_RDONLY, KXF_NO_WRITE},
    {'w', OS_FILE_WRONLY | OS_FILE_CREATE | OS_FILE_TRUNC, KXF_NO_READ},
    {'a', OS_FILE_WRONLY | OS_FILE_CREATE | OS_FILE_APPEND, KXF_APPEND | KXF_NO_READ},
};

constexpr uint32_t k_access_bits = OS_FILE_RDONLY | OS_FILE_WRONLY | OS_FILE_RDWR;

bool has_scheme(const char *url) { return strstr(url, "://") != nullptr; }

// A stream over a handle a driver already gave; closes the handle when the
// record cannot be made.
kxfile *stream_over(const kxfile_drv *drv, intptr_t h, uint32_t sflags, int own)
{
    kxfile *f = kxfile_new(sflags, g_kxfile_rw_bsize, -1);
    if (!f) {
        if (own && drv->close) drv->close(h);
        return nullptr;
    }
    f->drv = drv;
    f->handle = h;
    f->own_handle = own;
    return f;
}

// Opens arg through a built-in driver by id; the memory driver takes the
// text's length where the others take the open flags (an empty text too).
kxfile *open_builtin(int id, const char *arg, uint64_t text_len, const char *mode, int share)
{
    kxfile_check_api(arg, mode);
    uint32_t oflags, sflags;
    if (kxfile_mode_parse(mode, share, &oflags, &sflags) < 0) return nullptr;
    const kxfile_drv *drv = kxfile_drv_get(id);
    if (!drv || !drv->open) return nullptr;
    intptr_t h = drv->open(drv->context, arg, id == KXDRV_MEM ? text_len : oflags);
    if (!h) return nullptr;
    return stream_over(drv, h, sflags, 1);
}

}  // namespace

// The first letter picks a row and the later letters change copies of its flags; the outputs are
// written only once mode and share code are both accepted. "w+b" starts as write-only with create
// and truncate, '+' turns the access into read-write while create and truncate stay, and 'b' adds
// KXF_BINARY.
int kxfile_mode_parse(const char *mode, int share, uint32_t *open_flags, uint32_t *stream_flags)
{
    if (!mode) return -1;
    const mode_row *m = nullptr;
    for (const mode_row &r : k_mode_rows)
        if (r.first == mode[0]) m = &r;
    if (!m) return -1;
    uint32_t of = m->open_flags, sf = m->stream_flags;
    bool plus = false;
    // A second 'b' or '+', a 't' after 'b' or an unknown letter ends the scan without an error,
    // and the rest is ignored: "rbt+" stays read-only.
    for (const char *p = mode + 1; *p; p++) {
        if (*p == 'b') {
            if (sf & KXF_BINARY) break;
            sf |= KXF_BINARY;
        } else if (*p == 't') {
            if (sf & KXF_BINARY) break;
        } else if (*p == '+') {
            if (plus) break;
            plus = true;
            of = (of & ~k_access_bits) | OS_FILE_RDWR;
            sf &= ~(KXF_NO_READ | KXF_NO_WRITE);
        } else {
            break;
        }
    }
    const share_row *row = nullptr;
    for (const share_row &r : k_share_rows)
        if (r.code == share) row = &r;
    if (!row) return -1;
    // Code 128 shares reading only when the final access is read-only, so "r" gets the bit while
    // "r+" and "w" get no share bits.
    if (row->code != 128 || (of & k_access_bits) == OS_FILE_RDONLY) of |= row->bits;
    *open_flags = of;
    *stream_flags = sf;
    return 0;
}

// A driver passed in receives the path directly. Without one the volumes are asked first and the
// local file driver is the fallback.
kxfile *kxfile_open3(const char *url, const char *mode, int share, const kxfile_drv *drv)
{
    kxfile_check_api(url, mode);
    uint32_t oflags, sflags;
    if (!url || kxfile_mode_parse(mode, share, &oflags, &sflags) < 0) return nullptr;
    char path[URL_BUF_SIZE];
    if (has_scheme(url)) {
        if (url_get_path(url, path) < 0) return nullptr;
    } else {
        size_t n = strlen(url);
        // The copy below takes n + 1 bytes with the terminator, so the name has to be shorter than
        // URL_PART_SIZE.
        if (n == 0 || n >= URL_PART_SIZE) return nullptr;
        memcpy(path, url, n + 1);
    }
    intptr_t h = 0;
    void *volume = nullptr;
    if (drv) {
        if (!drv->open) return nullptr;
        if (has_scheme(url)) {
            char type[URL_PART_SIZE];
            url_get_query_val(url, "type", "", type, sizeof type);
            if (type[0]) {
                // The type travels to the driver as a query on the path, and OS_FILE_TYPE_QUERY
                // marks that it is there; without a type both stay as they were.
                if (url_set_query_str(path, "type", type) < 0) return nullptr;
                oflags |= OS_FILE_TYPE_QUERY;
            }
        }
        h = drv->open(drv->context, path, oflags);
    } else {
        drv = kxfile_file_drv();
        const kxfile_drv *vdrv = drv;
        intptr_t vh = kxfile_vfs_open(url, oflags, &vdrv, &volume);
        // -1 means that no volume took the name, so the local file is opened. Any other value is
        // the volume's answer, and a 0 there fails the open without a fallback.
        if (vh == -1)
            h = drv->open(drv->context, path, oflags);
        else {
            h = vh;
            drv = vdrv;
        }
    }
    if (!h) return nullptr;
    bool numbered = kxfile_vfs_is_volume_path(url) != 0;
    kxfile *f = kxfile_new(sflags, g_kxfile_rw_bsize, -1);
    if (!f) {
        if (drv->close) drv->close(h);
        // The volume of a numbered path stays mounted, just as KXF_VOLUME makes kxfile_close leave
        // it.
        if (volume && !numbered && drv->umount) drv->umount(volume);
        return nullptr;
    }
    f->handle = h;
    f->drv = drv;
    f->volume = volume;
    if (numbered) f->flags |= KXF_VOLUME;
    // The record now holds handle, driver and volume, so a failure from here on is undone by
    // kxfile_close.
    if (kxfile_crypt_from_url(f, url) < 0) {
        kxfile_close(f);
        return nullptr;
    }
    return f;
}

kxfile *kxfile_open(const char *url, const char *mode) { return kxfile_open3(url, mode, 48, nullptr); }

kxfile *kxfile_open2(const char *url, const char *mode, int share) { return kxfile_open3(url, mode, share, nullptr); }

kxfile *kxfile_open_ops(const char *url, const char *mode, const kxfile_drv *drv)
{
    if (!drv) return nullptr;
    return kxfile_open3(url, mode, 48, drv);
}

// The flush comes before the driver's close because buffered bytes still need the handle, and the
// volume goes after the handle that may lie in it. Both results are combined, so a failed flush
// shows even when the close succeeds. The stream is unlocked before its record is freed.
int kxfile_close(kxfile *f)
{
    KXLOCK(f);
    int rc = 0;
    if (f->own_handle && f->handle && f->drv->close) {
        rc = kxfile_flush_unlocked(f);
        rc |= f->drv->close(f->handle);
    }
    if (f->volume && !(f->flags & KXF_VOLUME) && f->drv->umount) f->drv->umount(f->volume);
    KXUNLOCK(f);
    kxfile_std_clear(f);
    kxfile_free(f);
    return rc;
}

int kxfile_pclose(kxfile *f) { return kxfile_close(f); }

// The write list's lock is taken before a stream's lock (as the flush-all
// walk takes them), never while the stream is locked.
kxfile *kxfile_reopen(const char *url, const char *mode, kxfile *f)
{
    kxfile_flush(f);
    kxfile *n = url ? kxfile_open(url, mode) : nullptr;
    // A null url or a failed open ends f as well, so the caller must not use it after a null
    // result.
    if (!n) {
        kxfile_close(f);
        return nullptr;
    }
    kxfile_wlist_remove(f);
    KXLOCK(f);
    kxfile_flush_unlocked(f);  // what was written since the first flush
    // the temporary record takes the old handle, driver, flags and
    // ownership, so closing it closes the old file
    std::swap(f->handle, n->handle);
    // Equal values mean that the new open was given the same handle as the old one; the zero keeps
    // closing the temporary record from closing what f now uses.
    if (f->handle == n->handle) n->handle = 0;
    std::swap(f->volume, n->volume);
    std::swap(f->flags, n->flags);
    std::swap(f->drv, n->drv);
    std::swap(f->crypt_ctx, n->crypt_ctx);
    std::swap(f->own_handle, n->own_handle);
    // The old positions describe bytes of the former file, so they are dropped before f is used on
    // the new one.
    f->rpos = f->rend = nullptr;
    f->wend = f->wpos = f->wbase = nullptr;
    bool writable = !(f->flags & KXF_NO_WRITE);
    KXUNLOCK(f);
    if (writable) kxfile_wlist_add(f);
    kxfile_close(n);
    return f;
}

kxfile *kxfile_memopen(const char *text)
{
    if (!text) return nullptr;
    return open_builtin(KXDRV_MEM, text, strlen(text), "r", 32);
}

kxfile *kxfile_tmpfile(void) { return open_builtin(KXDRV_TMP, nullptr, 0, "w+b", 48); }

kxfile *kxfile_popen(const char *cmd, const char *mode)
{
    if (!cmd) return nullptr;
    return open_builtin(KXDRV_CMD, cmd, 0, mode, 32);
}

kxfile *kxfile_fdopen2(intptr_t handle, int drv_id, int own, const char *mode)
{
    kxfile_check_api(nullptr, mode);
    uint32_t oflags, sflags;
    if (kxfile_mode_parse(mode, 48, &oflags, &sflags) < 0) return nullptr;
    const kxfile_drv *drv = kxfile_drv_get(drv_id);
    if (!drv) return nullptr;
    return stream_over(drv, handle, sflags, own);
}

kxfile *kxfile_fdopen(int fd, const char *mode) { return kxfile_fdopen2(fd, KXDRV_FD, 1, mode); }

kxfile *kxfile_mkstemp(char *tmpl)
{
    static constexpr char k_digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // 62 * 62 * 62, far fewer than the 62^6 possible names, so the search ends even when every try
    // collides.
    static constexpr int k_tries = 238328;
    static uint64_t s_value;
    size_t len = tmpl ? strlen(tmpl) : 0;
    if (len < 6 || strcmp(tmpl + len - 6, "XXXXXX") != 0) return nullptr;
    char *x = tmpl + len - 6;
    s_value += os_clock_us() ^ os_thread_tid();
    for (int i = 0; i < k_tries; i++, s_value += 7777) {
        uint64_t v = s_value;
        // Writes v in base 62, lowest digit first: 63 gives 'b' (63 % 62 = 1), then 'b' (1), then
        // four times 'a'.
        for (int k = 0; k < 6; k++, v /= 62) x[k] = k_digits[v % 62];
        // O_EXCL makes the test for an existing name and the creation one step, so no other
        // process can take the name in between.
        int fd = ::open(tmpl, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            kxfile *f = kxfile_fdopen(fd, "w");
            if (!f) ::close(fd);
            return f;
        }
        // Only a name already in use is worth another try; other errors would come back with the
        // next name too.
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Leaves the stream at offset 3 after a UTF-8 byte order mark and at 0 otherwise, including files
// shorter than three bytes. The lock spans read and seek so that no other thread sees the position
// between them.
void kxfile_skip_bom(kxfile *f)
{
    KXLOCK(f);
    unsigned char b[3];
    size_t n = kxfile_read_unlocked(b, 1, 3, f);
    bool bom = n == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
    kxfile_seek_unlocked(f, bom ? 3 : 0, 0);
    KXUNLOCK(f);
}

// Only descriptor streams and open local files have a descriptor to give; other drivers' handles
// yield -1.
int kxfile_fileno(kxfile *f)
{
    KXLOCK(f);
    int fd = -1;
    if (f->drv == kxfile_drv_get(KXDRV_FD))
        fd = int(f->handle);
    else if (f->handle && f->drv == kxfile_file_drv())
        fd = os_file_fd(reinterpret_cast<os_file *>(f->handle));
    KXUNLOCK(f);
    return fd;
}
