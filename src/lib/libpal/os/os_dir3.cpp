/*
 * Reads directories entry by entry and creates and removes them. os_opendir_imp builds a reader,
 * os_readdir fills the one entry inside it, and os_dir_tell and os_dir_seek work on a count of raw
 * entries. The creating calls rest on os_is_dir and os_mkdir_mode, with os_mkdirs walking the path
 * from the top down. os_dir_glob_del_old_file uses the reader to collect names first and removes
 * files after closing it.
 */
#include "libpal/os/os_dir3.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file_xattr.h"
#include "libpal/os/os_link.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_vector.h"

namespace {

// OS_DIR_LINK wins when both link flags are set. With neither, out is not written, so callers
// empty it beforehand.
void read_link(const char *path, uint32_t flags, char *out, size_t size)
{
    int rc = 0;
    if (flags & OS_DIR_LINK)
        rc = os_readlink(path, out, size) < 0 ? -1 : 0;
    else if (flags & OS_DIR_LINK_ABS)
        rc = os_readlink_abs(path, out, size);
    if (rc != 0)
        out[0] = 0;
}

// Also takes a half-built reader: os_opendir_imp calls it on its failure paths, where dir may
// still be null and fd still -1.
void free_dir(os_dir *d)
{
    if (d->dir)
        closedir(d->dir);
    if (d->fd >= 0)
        close(d->fd);
    os_free(d->ent.xattr);
    os_free(d->filter);
    os_free(d->path);
    os_free(d);
}

// Kind of an entry: the listing's type, or lstat's when the listing gives none.
void entry_kind(const struct dirent *de, const struct stat *lst, bool lst_ok, bool *is_dir, bool *is_link)
{
    // When the type is unknown and lstat failed too, both results are false and os_readdir reports
    // a plain file.
    if (de->d_type == DT_UNKNOWN) {
        *is_dir = lst_ok && S_ISDIR(lst->st_mode);
        *is_link = lst_ok && S_ISLNK(lst->st_mode);
    } else {
        *is_dir = de->d_type == DT_DIR;
        *is_link = de->d_type == DT_LNK;
    }
}

}  // namespace

os_dir *os_opendir_imp(const char *path, const char *filter, uint32_t flags)
{
    os_dir *d = (os_dir *)os_zalloc(sizeof(os_dir));
    if (!d)
        return nullptr;
    // The zeroed record would hold descriptor 0, which free_dir would take for an open one and
    // close.
    d->fd = -1;
    char given[PL_MAX_PATH];
    char real[PL_MAX_PATH];
    struct stat st{};
    if (str_safecopy(given, sizeof(given), path) != 0 || os_readlink_or_self(path_squeeze_slash(given), real, sizeof(real)) != 0) {
        free_dir(d);
        return nullptr;
    }
    d->dir = opendir(real);
    // stat supplies the device number that os_readdir later compares to find mount points.
    if (d->dir && stat(real, &st) == 0)
        d->fd = open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    d->path = os_strdup(real);
    d->filter = filter ? os_strdup(filter) : nullptr;
    if (!d->dir || d->fd < 0 || !d->path || (filter && !d->filter)) {
        // The closing calls in free_dir may change errno, so the cause of the failure is kept
        // across them.
        int eno = errno;
        free_dir(d);
        errno = eno;
        return nullptr;
    }
    d->dev = (uint64_t)st.st_dev;
    d->flags = flags;
    d->index = 0;
    return d;
}

os_dir *os_opendir(const char *path, const char *filter)
{
    return os_opendir_imp(path, filter, OS_DIR_LINK);
}

os_dir *os_opendir_all(const char *path)
{
    return os_opendir_imp(path, nullptr, OS_DIR_LINK);
}

os_dirent *os_readdir(os_dir *d)
{
    // readdir leaves errno alone at the end of the stream, so a caller that gets no entry can tell
    // the end (0) from a read error.
    errno = 0;
    os_dirent *ent = &d->ent;
    os_free(ent->xattr);
    // Reset at once, because free_dir frees this field again if the stream ends here or the next
    // entry has no attributes.
    ent->xattr = nullptr;
    ent->link[0] = 0;
    struct dirent *de;
    do {
        de = readdir(d->dir);
        if (!de)
            return nullptr;
        // Counted before the filter is applied: if two names are skipped and the third matches,
        // the index is 3. os_dir_seek relies on this raw count.
        d->index++;
    } while (d->filter && !pl_glob_match_list_case(de->d_name, d->filter));

    memset(&ent->st, 0, sizeof(ent->st));
    str_safecopy(ent->name, sizeof(ent->name), de->d_name);
    // The stat record stays zeroed here, type included, and link and xattr stay empty.
    if (d->flags & OS_DIR_NAMES)
        return ent;
    char full[PL_MAX_PATH];
    path_build(full, d->path, de->d_name);
    struct stat lst;
    bool lst_ok = full[0] && lstat(full, &lst) == 0;
    bool is_dir, is_link;
    entry_kind(de, &lst, lst_ok, &is_dir, &is_link);
    uint32_t type = is_dir ? PL_TYPE_DIR : PL_TYPE_FILE;

    if (is_link) {
        read_link(full, d->flags, ent->link, sizeof(ent->link));
        struct stat target;
        // A link whose target cannot be reached keeps the file type it started with.
        if (stat(full, &target) == 0)
            type = S_ISDIR(target.st_mode) ? PL_TYPE_DIR : PL_TYPE_FILE;
        type |= PL_TYPE_LINK;
    }
    if (d->flags & OS_DIR_XATTR)
        ent->xattr = os_get_file_xattr_info(full);
    if (lst_ok) {
        // Sparse means that fewer bytes are allocated than the size says: 8 blocks are 4096 bytes,
        // less than a size of 1048576.
        if (!is_dir && (uint64_t)lst.st_blocks * 512 < (uint64_t)lst.st_size)
            type |= PL_TYPE_SPARSE;
        // A directory on another device than the one opened is a mount point; it is marked as a
        // link with the target ".".
        if (S_ISDIR(lst.st_mode) && (uint64_t)lst.st_dev != d->dev) {
            type |= PL_TYPE_LINK;
            str_safecopy(ent->link, sizeof(ent->link), ".");
        }
        os_stat_to_pl(&lst, &ent->st);
    }
    // Set last, so nothing os_stat_to_pl writes can replace the type worked out above, and set
    // even when lstat failed.
    ent->st.type = type;
    return ent;
}

uint64_t os_dir_tell(const os_dir *d)
{
    return d->index;
}

int os_dir_seek(os_dir *d, uint64_t index)
{
    errno = 0;
    // The stream is read forwards, so going back means starting afresh: from index 5 to 2 it is
    // reopened and two entries are skipped.
    if (index < d->index) {
        // Opened before the old stream is closed, so a failure leaves the reader where it was.
        DIR *fresh = opendir(d->path);
        if (!fresh)
            return -1;
        closedir(d->dir);
        d->dir = fresh;
        d->index = 0;
    }
    while (d->index < index && readdir(d->dir))
        d->index++;
    d->index = index;
    return 0;
}

const char *os_dir_path(const os_dir *d)
{
    return d->path;
}

int os_closedir(os_dir *d)
{
    if (d)
        free_dir(d);
    return 0;
}

// Fills name, link and st of the caller's entry; xattr is not touched.
int os_stat2(const char *path, uint32_t flags, os_dirent *ent)
{
    char copy[PL_MAX_PATH];
    if (str_safecopy(copy, sizeof(copy), path) != 0)
        return -1;
    path_squeeze_slash(copy);
    // lstat follows a link written with a trailing slash, so the slashes go first. A lone "/"
    // stays.
    for (size_t len = strlen(copy); len > 1 && copy[len - 1] == '/'; len--)
        copy[len - 1] = 0;
    ent->link[0] = 0;
    ent->name[0] = 0;
    if (os_lstat(copy, &ent->st) != 0)
        return -1;
    str_safecopy(ent->name, sizeof(ent->name), path_name(copy));
    if (ent->st.type & PL_TYPE_LINK)
        read_link(copy, flags, ent->link, sizeof(ent->link));
    return 0;
}

int os_is_dir(const char *path)
{
    struct stat st{};
    if (stat(path, &st) != 0)
        return -1;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

// An existing directory is success whatever its mode; mode applies to a new one, less the umask.
int os_mkdir_mode(const char *path, mode_t mode)
{
    int kind = os_is_dir(path);
    if (kind == 1)
        return 0;
    if (kind == 0) {
        errno = EACCES;
        return -1;
    }
    if (mkdir(path, mode) == 0)
        return 0;
    // Made by someone else in the meantime.
    if (errno == EEXIST && os_is_dir(path) == 1)
        return 0;
    return -1;
}

int os_mkdir(const char *path)
{
    return os_mkdir_mode(path, 0755);
}

int os_mkdirs(const char *path)
{
    char buf[PL_MAX_PATH];
    if (str_safecopy(buf, sizeof(buf), path) != 0)
        return -1;
    path_squeeze_slash(buf);
    if (!buf[0]) {
        errno = ENOENT;
        return -1;
    }
    // Starts at 1 so that a leading '/' is not cut to an empty name. "/a/b/c" handles "/a", then
    // "/a/b", and the call after the loop makes the whole path.
    for (size_t i = 1; buf[i]; i++) {
        if (buf[i] != '/')
            continue;
        buf[i] = 0;
        // Existence is enough here; if a prefix is a file, creating the next level below it fails.
        if (access(buf, F_OK) != 0 && os_mkdir(buf) != 0)
            return -1;
        buf[i] = '/';
    }
    return os_mkdir(buf);
}

int os_mkdir_parent(const char *path)
{
    char buf[PL_MAX_PATH];
    if (str_safecopy(buf, sizeof(buf), path) != 0)
        return -1;
    path_squeeze_slash(buf);
    char *sep = strrchr(buf, '/');
    if (!sep)
        return -1;
    // For "/name" the parent is the root, so the slash itself is kept.
    if (sep == buf)
        sep++;
    *sep = 0;
    return os_mkdirs(buf);
}

int os_rmdir(const char *path)
{
    return rmdir(path);
}

int os_rmdir2(const char *path, int)
{
    return rmdir(path);
}

int os_rmdir3(const char *path, int)
{
    return rmdir(path);
}

int os_dir_glob_del_old_file(const char *dir, const char *globs, uint32_t keep)
{
    os_dir *d = os_opendir(dir, globs);
    if (!d) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "os_opendir [%s] error: ", dir);
        return -1;
    }
    str_vector names;
    str_vector_init(&names, STR_VECTOR_OWN);
    int rc = 0;
    // The whole list is read before anything is removed, and rc is tested first so that a failed
    // push ends the reading.
    for (os_dirent *ent; rc == 0 && (ent = os_readdir(d));)
        if (strcmp(ent->name, ".") != 0 && strcmp(ent->name, "..") != 0)
            rc = str_vector_push_back(&names, ent->name);
    os_closedir(d);
    // An incomplete list could hold back the newest names: remove nothing.
    if (rc == 0 && names.count > keep && str_vector_sort(&names) == 0) {
        char full[PL_MAX_PATH];
        // Names sort ascending, so age must follow from the name. With 5 names and keep 2, items 0
        // to 2 go; the count test above also keeps this unsigned subtraction from wrapping. remove
        // takes empty directories too, and its failures do not change the result.
        for (uint32_t i = 0; i < names.count - keep; i++)
            if (path_build(full, dir, names.items[i])[0])
                remove(full);
    }
    str_vector_exit(&names);
    return rc == 0 ? 0 : -1;
}
