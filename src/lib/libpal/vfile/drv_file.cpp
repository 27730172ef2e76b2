/*
 * Implements the built-in stream drivers as tables of procedures over an integer handle, and finds
 * a driver by id. For most drivers the handle is a pointer that open casts to an integer and the
 * other slots cast back; the descriptor driver uses the number itself. Memory and command streams
 * share the text_pos reader, the command's output being captured while it is opened. The lookup
 * table starts with no drivers in its rows, so kxfile_drv_register has to fill a row before
 * kxfile_drv_get can return anything for that id.
 */
#include "libpal/vfile/drv_file.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/posix/os_popen.h"

namespace {

// ---- local files ----

os_file *file_of(intptr_t h) { return reinterpret_cast<os_file *>(h); }

intptr_t file_open(void *, const char *path, uint64_t flags)
{
    // Only the low 32 bits of flags reach os_file_open.
    return reinterpret_cast<intptr_t>(os_file_open(path, static_cast<uint32_t>(flags)));
}

int file_close(intptr_t h) { return os_file_close(file_of(h)) ? 0 : -1; }
int64_t file_seek(intptr_t h, int64_t off, int whence) { return os_file_seek(file_of(h), off, whence); }
ssize_t file_read(intptr_t h, void *buf, size_t len) { return os_file_read(file_of(h), buf, len); }
ssize_t file_write(intptr_t h, const void *buf, size_t len) { return os_file_write(file_of(h), buf, len); }
int file_sync(intptr_t h) { return os_file_fsync(file_of(h)) ? 0 : -1; }

// Kept apart from the writable kxfile_drv_file, so that kxfile_file_drv_set can restore these
// slots after a replacement.
constexpr kxfile_drv k_file_defaults = {nullptr,   nullptr,   file_open,  file_close, file_seek,
                                        file_read, file_write, file_sync, nullptr};

// ---- texts in memory, and the captured output of a command ----

struct text_pos {
    const char *text;
    int64_t pos;
    int64_t len;
};

int64_t text_seek(text_pos *t, int64_t off, int whence)
{
    // No bounds are applied: on a text of 10 bytes, whence 2 with offset -3 gives 7, and offset 5
    // gives 15. An unknown whence leaves the position alone and returns it.
    if (whence == 0)
        t->pos = off;
    else if (whence == 1)
        t->pos += off;
    else if (whence == 2)
        t->pos = t->len + off;
    return t->pos;
}

ssize_t text_read(text_pos *t, void *buf, size_t len)
{
    // This test also keeps the subtraction below positive, so its cast to size_t cannot wrap. With
    // 10 bytes and position 7, a request for 8 copies 3 and leaves the position at 10.
    if (t->pos < 0 || t->pos >= t->len) return 0;
    size_t n = static_cast<size_t>(t->len - t->pos);
    if (n > len) n = len;
    memcpy(buf, t->text + t->pos, n);
    t->pos += static_cast<int64_t>(n);
    return static_cast<ssize_t>(n);
}

text_pos *mem_of(intptr_t h) { return reinterpret_cast<text_pos *>(h); }

// The last argument, flags for the file driver, is the length of the text here.
intptr_t mem_open(void *, const char *text, uint64_t len)
{
    auto *t = static_cast<text_pos *>(os_malloc(sizeof(text_pos)));
    if (!t) return 0;
    *t = {text, 0, static_cast<int64_t>(len)};
    return reinterpret_cast<intptr_t>(t);
}

int mem_close(intptr_t h)
{
    // Frees the record only; the text still belongs to the caller.
    os_free(mem_of(h));
    return 0;
}

int64_t mem_seek(intptr_t h, int64_t off, int whence) { return text_seek(mem_of(h), off, whence); }
ssize_t mem_read(intptr_t h, void *buf, size_t len) { return text_read(mem_of(h), buf, len); }

// One command stream. at points into text, so the two must be released together.
struct cmd_out {
    os_popen_ctx *proc;
    char *text;  // owned
    text_pos at;
};

cmd_out *cmd_of(intptr_t h) { return reinterpret_cast<cmd_out *>(h); }

intptr_t cmd_open(void *, const char *cmd, uint64_t)
{
    auto *c = static_cast<cmd_out *>(os_zalloc(sizeof(cmd_out)));
    if (!c) return 0;
    c->proc = os_popen(cmd, "r");
    if (!c->proc) {
        os_free(c);
        return 0;
    }
    char *err = nullptr;
    size_t out_len = 0, err_len = 0;
    os_popen_read_both_len(c->proc, &c->text, &out_len, &err, &err_len);
    // When the output is empty, the err text becomes the stream's content. Ownership moves to
    // c->text, and err is cleared so that the os_free below does not release it.
    if (out_len == 0 && err) {
        os_free(c->text);
        c->text = err;
        out_len = err_len;
        err = nullptr;
    }
    os_free(err);
    // Without a text the length is forced to 0, so text_read returns before it would touch the
    // null pointer.
    c->at = {c->text, 0, c->text ? static_cast<int64_t>(out_len) : 0};
    return reinterpret_cast<intptr_t>(c);
}

// Reaps the child first: the status is what the caller of the close gets.
int cmd_close(intptr_t h)
{
    cmd_out *c = cmd_of(h);
    int status = os_perrno_wait(c->proc, 1000);
    os_pclose(c->proc);
    os_free(c->text);
    os_free(c);
    return status;
}

int64_t cmd_seek(intptr_t h, int64_t off, int whence) { return text_seek(&cmd_of(h)->at, off, whence); }
ssize_t cmd_read(intptr_t h, void *buf, size_t len) { return text_read(&cmd_of(h)->at, buf, len); }

// ---- anonymous temporary files ----

FILE *tmp_of(intptr_t h) { return reinterpret_cast<FILE *>(h); }

// Closed on exec, as the program's other files.
intptr_t tmp_open(void *, const char *, uint64_t)
{
    FILE *fp = tmpfile();
    if (fp)
        fcntl(fileno(fp), F_SETFD, FD_CLOEXEC);
    return reinterpret_cast<intptr_t>(fp);
}
int tmp_close(intptr_t h) { return fclose(tmp_of(h)) == 0 ? 0 : -1; }

int64_t tmp_seek(intptr_t h, int64_t off, int whence)
{
    // fseeko reports only success or failure, so the new position that a seek must return comes
    // from ftello.
    if (fseeko(tmp_of(h), static_cast<off_t>(off), whence) != 0) return -1;
    return ftello(tmp_of(h));
}

ssize_t tmp_read(intptr_t h, void *buf, size_t len)
{
    size_t n = fread(buf, 1, len, tmp_of(h));
    // fread gives 0 both at the end and on an error, and ferror tells them apart. Bytes read
    // before an error are still returned.
    if (n == 0 && ferror(tmp_of(h))) return -1;
    return static_cast<ssize_t>(n);
}

ssize_t tmp_write(intptr_t h, const void *buf, size_t len)
{
    size_t n = fwrite(buf, 1, len, tmp_of(h));
    // A partial write returns its count, so the caller can go on with the rest; only a request
    // that wrote nothing is an error.
    if (n == 0 && len != 0) return -1;
    return static_cast<ssize_t>(n);
}

// Hands the C library's buffer to the system; unlike fd_sync, it does not call fsync.
int tmp_sync(intptr_t h) { return fflush(tmp_of(h)) == 0 ? 0 : -1; }

// ---- OS descriptors ----

int fd_of(intptr_t h) { return static_cast<int>(h); }

int fd_close(intptr_t h) { return close(fd_of(h)) == 0 ? 0 : -1; }
int64_t fd_seek(intptr_t h, int64_t off, int whence) { return lseek(fd_of(h), static_cast<off_t>(off), whence); }
ssize_t fd_read(intptr_t h, void *buf, size_t len) { return read(fd_of(h), buf, len); }
ssize_t fd_write(intptr_t h, const void *buf, size_t len) { return write(fd_of(h), buf, len); }
int fd_sync(intptr_t h) { return fsync(fd_of(h)) == 0 ? 0 : -1; }

struct drv_row {
    int id;
    const kxfile_drv *drv;
};

// Rows in registration order, then the end row.
drv_row g_drv_table[] = {
    {KXDRV_FILE, nullptr}, {KXDRV_TMP, nullptr}, {KXDRV_MEM, nullptr},
    {KXDRV_CMD, nullptr},  {KXDRV_FD, nullptr},  {-1, nullptr},
};
// Leaves out the end row, so the direct lookup by index never reaches it.
constexpr int k_drv_rows = static_cast<int>(sizeof(g_drv_table) / sizeof(g_drv_table[0])) - 1;

drv_row *drv_row_of(int id)
{
    if (id < 0) return nullptr;
    // A shortcut for rows whose index equals their id, such as id 0. The temporary file (id 2)
    // stands before the memory text (id 1), so those two fail the comparison and are found by the
    // scan.
    if (id < k_drv_rows && g_drv_table[id].id == id) return &g_drv_table[id];
    for (drv_row *r = g_drv_table; r->id != -1; r++)
        if (r->id == id) return r;
    return nullptr;
}

}  // namespace

// Starts as a copy of the defaults, so it is usable before any call to kxfile_file_drv_set.
kxfile_drv kxfile_drv_file = k_file_defaults;

// The empty write slot makes the stream read-only: kxfile_drv_write returns -1 for it.
const kxfile_drv kxfile_drv_mem = {nullptr, nullptr, mem_open, mem_close, mem_seek, mem_read, nullptr, nullptr, nullptr};

const kxfile_drv kxfile_drv_tmp = {nullptr,  nullptr,   tmp_open, tmp_close, tmp_seek,
                                   tmp_read, tmp_write, tmp_sync, nullptr};

const kxfile_drv kxfile_drv_cmd = {nullptr, nullptr, cmd_open, cmd_close, cmd_seek, cmd_read, nullptr, nullptr, nullptr};

const kxfile_drv kxfile_drv_fd = {nullptr, nullptr, nullptr, fd_close, fd_seek, fd_read, fd_write, fd_sync, nullptr};

const kxfile_drv *kxfile_drv_get(int id)
{
    drv_row *r = drv_row_of(id);
    return r ? r->drv : nullptr;
}

int kxfile_drv_register(int id, const kxfile_drv *drv)
{
    drv_row *r = drv_row_of(id);
    if (!r) return -1;
    // Only the pointer is stored, so the driver must outlive its registration. A null drv empties
    // the row.
    r->drv = drv;
    return 0;
}

kxfile_drv *kxfile_file_drv(void) { return &kxfile_drv_file; }

kxfile_drv *kxfile_file_drv_set(const kxfile_drv *drv)
{
    const kxfile_drv *from = drv ? drv : &k_file_defaults;
    // Copied into the one existing object, so pointers handed out earlier see the new procedures.
    // Slots not listed here keep their values.
    kxfile_drv_file.open = from->open;
    kxfile_drv_file.close = from->close;
    kxfile_drv_file.seek = from->seek;
    kxfile_drv_file.read = from->read;
    kxfile_drv_file.write = from->write;
    kxfile_drv_file.sync = from->sync;
    kxfile_drv_file.context = from->context;
    return &kxfile_drv_file;
}
