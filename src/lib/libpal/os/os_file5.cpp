/*
 * Moves whole files between disk and memory, or from one path to another, through C streams in
 * 4096-byte blocks. Loads gather the blocks in a growing buffer that is detached for the caller at
 * the end; saves and copies create the parent directories first and finish through close_written,
 * because buffered data may fail only at the flush or close. Every path that opened a stream
 * closes it before returning.
 */
#include "libpal/os/os_file5.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_opt.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr size_t k_block = 4096;
constexpr unsigned char k_bom[3] = {0xEF, 0xBB, 0xBF};

// fflush and fclose; false when either failed (errno of the first failure).
bool close_written(FILE *fp)
{
    bool ok = fflush(fp) == 0;
    int saved = errno;
    // The stream is closed even after a failed flush, since it would otherwise stay open. If the
    // close then succeeds, the flush's errno is put back.
    if (fclose(fp) != 0)
        ok = false;
    else if (!ok)
        errno = saved;
    return ok;
}

// Opens path for writing after making its parents; writes len bytes whole.
int save_bytes(const char *path, const char *mode, const void *buf, size_t len)
{
    os_mkdir_parent(path);
    FILE *fp = os_fopen(path, mode);
    if (!fp)
        return -1;
    // The buffer is written as one item of len bytes, so the count is 1 only when all of it was
    // accepted. With len 0 fwrite gives 0.
    bool ok = fwrite(buf, len, 1, fp) == 1;
    // close_written stands first in the condition so that the stream is closed even when the write
    // has failed.
    if (!close_written(fp) || !ok) {
        if (len > 0)
            LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "path=[%s] write error: ", path);
        return -1;
    }
    return 0;
}

}  // namespace

char *os_file_load(const char *path, size_t *size, int add_nul)
{
    PL_CHECK("pal", path != nullptr, "path", nullptr);
    FILE *fp = os_fopen(path, "rb");
    if (!fp)
        return nullptr;
    str_buf *sb = str_buf_new();
    char block[k_block];
    bool ok = sb != nullptr;
    while (ok) {
        size_t n = fread(block, 1, sizeof block, fp);
        // Zero bytes means either the end of the file or an error; ferror tells them apart after
        // the loop, and must be asked before the stream is closed.
        if (n == 0)
            break;
        ok = str_buf_add(sb, block, n) == 0;
    }
    if (ok && ferror(fp)) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "path=[%s] read error: ", path);
        ok = false;
    }
    fclose(fp);
    // The NUL goes into the same buffer, so a 5-byte file gives a size of 6.
    if (ok && add_nul)
        ok = str_buf_add(sb, "", 1) == 0;
    if (!ok) {
        str_buf_free(sb);
        return nullptr;
    }
    if (size)
        *size = sb->len;
    return str_buf_detach2(sb);
}

char *os_file_load_bin(const char *path, size_t *size)
{
    return os_file_load(path, size, 0);
}

char *os_file_load_str(const char *path)
{
    return os_file_load(path, nullptr, 1);
}

char *os_file_load_text(const char *path)
{
    PL_CHECK("pal", path != nullptr, "path", nullptr);
    FILE *fp = os_fopen(path, "r");
    if (!fp)
        return nullptr;
    str_buf *sb = str_buf_new();
    // One byte more than is read, so that a full block still has room for its NUL.
    char block[k_block + 1];
    bool ok = sb != nullptr;
    while (ok) {
        size_t n = fread(block, 1, k_block, fp);
        block[n] = '\0';
        ok = str_buf_adds(sb, block) == 0;
        // A short block ends the loop, be it the end or an error. A file of exactly 4096 bytes
        // takes a second pass that reads nothing and adds an empty string.
        if (n < k_block)
            break;
    }
    if (ok && ferror(fp)) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "path=[%s] read error: ", path);
        ok = false;
    }
    fclose(fp);
    if (!ok) {
        str_buf_free(sb);
        return nullptr;
    }
    return str_buf_detach2(sb);
}

int os_file_save_text(const char *path, const char *text)
{
    PL_CHECK("pal", path && text, "path && text", -1);
    return save_bytes(path, "w", text, strlen(text));
}

int os_file_save(const char *path, const void *buf, size_t len)
{
    PL_CHECK("pal", path && (buf || len == 0), "path && buf", -1);
    // An absent buffer is allowed only with len 0; the empty string then keeps a null pointer away
    // from fwrite.
    return save_bytes(path, "wb", buf ? buf : "", len);
}

int os_file_copy(const char *source, const char *target)
{
    PL_CHECK("pal", source && target, "source && target", -1);
    FILE *in = os_fopen(source, "rb");
    if (!in)
        return -1;
    struct stat src_st;
    if (fstat(fileno(in), &src_st) != 0) {
        fclose(in);
        return -1;
    }
    // On Linux a directory can be opened for reading, so it is refused here before any target is
    // made. errno is set after fclose, which could change it.
    if (S_ISDIR(src_st.st_mode)) {
        fclose(in);
        errno = EISDIR;
        return -1;
    }

    char dst[PL_MAX_PATH];
    struct stat dst_st;
    // The separator test comes first, so "out/" is taken as a directory even when it does not
    // exist yet; its creation is left to os_mkdir_parent below.
    bool into_dir = path_has_sep_tail(target) || (stat(target, &dst_st) == 0 && S_ISDIR(dst_st.st_mode));
    if (into_dir)
        path_build(dst, target, path_name(source));
    else
        str_safecopy(dst, sizeof dst, target);
    if (dst[0] == '\0') {
        fclose(in);
        errno = ENAMETOOLONG;
        return -1;
    }
    // Comparing device and inode also catches the same file under another name, such as a link.
    // This must precede the "wb+" open, which would empty the source.
    if (stat(dst, &dst_st) == 0 && dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino) {
        LOG2(LOG2_ERR, "pal", "copy [%s] to [%s] error: same file\n", source, dst);
        fclose(in);
        errno = EINVAL;
        return -1;
    }
    os_mkdir_parent(dst);
    FILE *out = os_fopen(dst, "wb+");
    if (!out) {
        int saved = errno;
        fclose(in);
        errno = saved;
        return -1;
    }

    char block[k_block];
    bool wrote = true;
    for (;;) {
        size_t n = fread(block, 1, sizeof block, in);
        if (n == 0)
            break;
        if (fwrite(block, 1, n, out) != n) {
            wrote = false;
            break;
        }
    }
    // After a failed write the input has usually not reached its end, so it is not judged as a
    // read error then.
    bool read_ok = !wrote || (feof(in) && !ferror(in));
    if (!read_ok)
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "path=[%s] read error: ", source);
    fclose(in);
    if (!close_written(out) || !wrote) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "path=[%s] write error: ", dst);
        return -1;
    }
    return read_ok ? 0 : -1;
}

int os_file_skip_bom(FILE *fp)
{
    PL_CHECK("pal", fp != nullptr, "fp", -1);
    unsigned char head[3];
    size_t n = fread(head, 1, sizeof head, fp);
    // Fewer than three bytes, or three others, lead back to offset 0. The offset counts from the
    // file's start, so fp must be seekable and stand at the start on entry.
    long pos = n == sizeof head && memcmp(head, k_bom, sizeof head) == 0 ? 3 : 0;
    return fseek(fp, pos, SEEK_SET);
}

size_t os_file_write_bom(FILE *fp)
{
    PL_CHECK("pal", fp != nullptr, "fp", 0);
    return fwrite(k_bom, sizeof k_bom, 1, fp);
}
