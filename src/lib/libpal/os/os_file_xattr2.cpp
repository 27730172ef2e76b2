/*
 * Presents one extended attribute as a file object whose handle is the address of a heap record.
 * Opening copies the path and name and, for reading, loads the value; reads are then served from
 * that copy through a 32-bit position. A write goes to the attribute first and then replaces the
 * copy, so size and position follow it. No descriptor is held: the attribute is found by path and
 * name on every access. Nothing here locks the record.
 */
#include "libpal/os/os_file_xattr2.h"

#include <cerrno>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_file_xattr.h"

namespace {

// A write-only open skips the load, so it can name an attribute that does not exist yet; with
// either of these flags the attribute must be readable.
constexpr uint32_t k_read_flags = OS_FILE_RDONLY | OS_FILE_RDWR;

os_xattr_file *rec(intptr_t h) { return reinterpret_cast<os_xattr_file *>(h); }

// Also used on a half-built record when an open fails; the zeroed allocation leaves the fields not
// yet set null.
void free_rec(os_xattr_file *x)
{
    os_free(x->path);
    os_free(x->name);
    os_free(x->value);
    os_free(x);
}

// Loads the attribute's current value into the record; false on failure.
bool load_value(os_xattr_file *x)
{
    ssize_t size = os_lgetxattr(x->path, x->name, nullptr, 0);
    // The record keeps sizes in 32 bits, so a larger value is refused rather than cut.
    if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX)
        return false;
    // An empty attribute is a success with no block: size stays 0 and xattr_read returns 0 before
    // it touches value.
    if (size == 0)
        return true;
    x->value = static_cast<char *>(os_malloc(static_cast<size_t>(size)));
    if (!x->value)
        return false;
    ssize_t got = os_lgetxattr(x->path, x->name, x->value, static_cast<size_t>(size));
    if (got < 0)
        return false;
    // The value may have shrunk since the size query, so the length actually read counts.
    x->size = static_cast<uint32_t>(got);
    return true;
}

intptr_t xattr_open_special(const char *path, char, const char *name, uint32_t flags)
{
    auto *x = static_cast<os_xattr_file *>(os_zalloc(sizeof(os_xattr_file)));
    if (!x)
        return 0;
    x->path = os_strdup(path);
    x->name = os_strdup(name ? name : "");
    if (!x->path || !x->name || ((flags & k_read_flags) && !load_value(x))) {
        // Freeing may change errno, and the caller needs the one from the failed step.
        int saved = errno;
        free_rec(x);
        errno = saved;
        return 0;
    }
    return reinterpret_cast<intptr_t>(x);
}

int xattr_exit(intptr_t h)
{
    if (h)
        free_rec(rec(h));
    return 1;
}

// Moves the position to off; an offset at or past the size reads nothing.
bool set_position(os_xattr_file *x, int64_t off)
{
    if (off < 0) {
        errno = EINVAL;
        return false;
    }
    // With size 10, offset 4 gives position 4 and offset 25 gives 10, where the next read returns
    // 0.
    x->position = off >= static_cast<int64_t>(x->size) ? x->size : static_cast<uint32_t>(off);
    return true;
}

ssize_t xattr_read(intptr_t h, void *buf, size_t len)
{
    os_xattr_file *x = rec(h);
    PL_CHECK("pal", x && buf, "h && buf", -1);
    if (x->position >= x->size)
        return 0;
    // With size 10, position 8 and len 5, n is 2 and the position becomes 10; the next read
    // returns 0.
    size_t n = x->size - x->position;
    if (n > len)
        n = len;
    memcpy(buf, x->value + x->position, n);
    x->position += static_cast<uint32_t>(n);
    return static_cast<ssize_t>(n);
}

ssize_t xattr_writ(intptr_t h, const void *buf, size_t len)
{
    // A zero-length write returns before the attribute is touched, so it neither empties nor
    // creates one.
    if (len == 0)
        return 0;
    os_xattr_file *x = rec(h);
    PL_CHECK("pal", x && buf, "h && buf", -1);
    if (len > UINT32_MAX) {
        errno = E2BIG;
        return -1;
    }
    if (os_lsetxattr(x->path, x->name, buf, len, PL_XATTR_SET) < 0)
        return -1;
    // Keep the loaded copy in step, so size and later reads see the write.
    auto *copy = static_cast<char *>(os_memdup(buf, len));
    if (copy) {
        os_free(x->value);
        x->value = copy;
        x->size = static_cast<uint32_t>(len);
        // Writing 2 bytes over a 10-byte value read up to 8 leaves size 2 and pulls the position
        // back to 2. A write does not otherwise move the position.
        if (x->position > x->size)
            x->position = x->size;
    }
    return static_cast<ssize_t>(len);
}

// The offset becomes the shared position, so a following xattr_read goes on after the bytes read
// here.
ssize_t xattr_pread(intptr_t h, void *buf, size_t len, int64_t off)
{
    os_xattr_file *x = rec(h);
    PL_CHECK("pal", x && buf, "h && buf", -1);
    if (!set_position(x, off))
        return -1;
    return xattr_read(h, buf, len);
}

// The offset only sets the position; the data still replaces the whole value through xattr_writ.
ssize_t xattr_pwrit(intptr_t h, const void *buf, size_t len, int64_t off)
{
    os_xattr_file *x = rec(h);
    PL_CHECK("pal", x && buf, "h && buf", -1);
    if (!set_position(x, off))
        return -1;
    return xattr_writ(h, buf, len);
}

int xattr_sync(intptr_t) { return 0; }

int xattr_truncate(intptr_t, int64_t) { return 0; }

int64_t xattr_seek(intptr_t, int64_t, int) { return -1; }

int64_t xattr_offset(intptr_t h)
{
    PL_CHECK("pal", h, "h", -1);
    return rec(h)->position;
}

int64_t xattr_size(intptr_t h)
{
    PL_CHECK("pal", h, "h", -1);
    return rec(h)->size;
}

// Gives 1 when the request was answered and 0 otherwise, including when arg is missing or too
// small for the result.
int xattr_ioctl(intptr_t h, int code, void *arg, size_t size)
{
    os_xattr_file *x = rec(h);
    PL_CHECK("pal", x, "h", 0);
    if (code == OS_FILE_GET_INFO) {
        if (!arg || size < sizeof(os_file_info_rec))
            return 0;
        auto *info = static_cast<os_file_info_rec *>(arg);
        info->kind = OS_FILE_KIND_FILE;
        info->size = x->size;
        info->offset = x->position;
        info->block_size = 512;
        return 1;
    }
    // Classifies errno as it is at this moment, so ask right after the failed call, before
    // anything else changes it.
    if (code == OS_FILE_GET_ERR) {
        if (!arg || size < sizeof(int32_t))
            return 0;
        *static_cast<int32_t *>(arg) = os_file_err_category(OS_FILE_ERR_KIND_XATTR, errno);
        return 1;
    }
    return 0;
}

}  // namespace

// The entries are matched by position, so their order must follow os_file_ops; null marks an
// operation this kind does not supply.
os_file_ops g_os_file_xattr_ops = {
    "xattr",
    nullptr,
    nullptr,
    nullptr,
    xattr_open_special,
    xattr_exit,
    xattr_read,
    xattr_writ,
    xattr_pread,
    xattr_pwrit,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    xattr_sync,
    xattr_truncate,
    xattr_seek,
    xattr_offset,
    xattr_size,
    xattr_ioctl,
};
