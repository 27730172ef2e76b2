/*
 * Lists, reads, sets and removes extended attributes on a path. The single-attribute calls go
 * straight to the system, the set call after its flag has passed pl_setxattr_flag_2_os. Both
 * listing functions take the names from read_name_list, walk them and query each value with a
 * separate call, so attributes can change in between; one that cannot be read is logged and
 * skipped.
 */
#include "libpal/os/os_file_xattr.h"

#include <sys/xattr.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/string/str_buf.h"

namespace {

using os_block = std::unique_ptr<char[], os_free_deleter>;

// The path's NUL-separated name list, or none (no attributes or an error).
os_block read_name_list(const char *path, ssize_t *len)
{
    // The first call only asks for the size, the second fills the block. If the list shrinks in
    // between, *len holds the shorter length; if it grows, the second call fails and the result is
    // none.
    ssize_t size = llistxattr(path, nullptr, 0);
    if (size <= 0)
        return nullptr;
    os_block list(static_cast<char *>(os_malloc(static_cast<size_t>(size))));
    if (!list)
        return nullptr;
    *len = llistxattr(path, list.get(), static_cast<size_t>(size));
    if (*len <= 0)
        return nullptr;
    return list;
}

int check_flag(int flag)
{
    if (flag == PL_XATTR_SET || flag == PL_XATTR_CREATE || flag == PL_XATTR_REPLACE)
        return flag;
    return -1;
}

}  // namespace

ssize_t os_lgetxattr(const char *path, const char *name, void *buf, size_t size)
{
    return lgetxattr(path, name, buf, size);
}

int os_lsetxattr(const char *path, const char *name, const void *value, size_t size, int flag)
{
    return lsetxattr(path, name, value, size, pl_setxattr_flag_2_os(flag));
}

int os_lremovexattr(const char *path, const char *name) { return lremovexattr(path, name); }

ssize_t os_llistxattr(const char *path, char *buf, size_t size) { return llistxattr(path, buf, size); }

int pl_setxattr_flag_2_os(int flag)
{
    // Known flags are never negative, so -1 from check_flag can only mean an unknown one. That one
    // becomes 0, and os_lsetxattr still sets the value, as create or replace.
    if (check_flag(flag) >= 0)
        return flag;
    LOG2(LOG2_ERR, "pal", "flag=%d error: unspport\n", flag);
    return 0;
}

int os_setxattr_flag_2_pl(int flag)
{
    if (check_flag(flag) >= 0)
        return flag;
    LOG2(LOG2_ERR, "pal", "flag=%d error: unspport\n", flag);
    return 0;
}

char *os_get_file_xattr_info(const char *path)
{
    ssize_t len = 0;
    os_block list = read_name_list(path, &len);
    if (!list)
        return nullptr;
    str_buf *sb = str_buf_new();
    if (!sb)
        return nullptr;
    // For the names "a" and "bc" len is 5 with both NULs: the names start at 0 and 2, and the next
    // step lands on 5 and ends the loop.
    for (const char *name = list.get(); name < list.get() + len; name += strlen(name) + 1) {
        ssize_t size = lgetxattr(path, name, nullptr, 0);
        if (size < 0) {
            LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "getxattr");
            continue;
        }
        str_buf_printf(sb, "%s\t%s\t%lld\n", name, "X", static_cast<long long>(size));
    }
    return str_buf_detach(sb);
}

int os_llistxattr2(const char *path)
{
    ssize_t len = llistxattr(path, nullptr, 0);
    // Checked here first because read_name_list gives none both for an error and for an empty
    // list.
    if (len < 0)
        return -1;
    if (len == 0)
        return 0;
    os_block list = read_name_list(path, &len);
    if (!list)
        return -1;
    for (const char *name = list.get(); name < list.get() + len; name += strlen(name) + 1) {
        ssize_t size = lgetxattr(path, name, nullptr, 0);
        os_block value(size > 0 ? static_cast<char *>(os_malloc(static_cast<size_t>(size))) : nullptr);
        if (size > 0 && value)
            size = lgetxattr(path, name, value.get(), static_cast<size_t>(size));
        // An empty value needs no block and still gets its name printed; a positive size without a
        // block means the allocation failed.
        if (size < 0 || (size > 0 && !value)) {
            LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "getxattr");
            continue;
        }
        printf("%s: ", name);
        if (size > 0)
            fwrite(value.get(), 1, static_cast<size_t>(size), stdout);
    }
    fflush(stdout);
    return 0;
}
