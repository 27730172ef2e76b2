// Stream record, driver table and the buffered transfer operations of the
// virtual streams. Callers include libpal/vfile/kxopen.h, which includes this
// header and adds opening and closing.
//
// Each stream carries its own mutex; every public call holds it for its
// whole duration, the _unlocked forms do not lock. The one exception is the
// byte read: kxfile_getc takes a byte already in the read window without
// the lock and locks only to refill the window, so a stream that another
// thread uses meanwhile (another reader, or a flush-all walk, which reaches
// every stream that may be written) needs KXLOCK around those reads. The
// process-wide write list (every stream that may be written) is guarded by
// one recursive mutex, taken while streams join or leave it and during the
// flush-all walk. The default buffer is allocated on the first transfer, so
// opening is cheap.
//
// Results follow the C library: counts, the byte or -1, 0 or -1; a stream
// without an OS descriptor gives -1 from kxfile_fileno.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "libpal/basic/dyn_array.h"
#include "libpal/env/mutex.h"

struct errp;

constexpr uint32_t VFILE_MAGIC = 0x5646494c;  // "VFIL"

// Stream flags.
constexpr uint32_t KXF_NO_READ = 0x2;
constexpr uint32_t KXF_NO_WRITE = 0x4;
constexpr uint32_t KXF_APPEND = 0x8;
constexpr uint32_t KXF_BINARY = 0x10;  // clear: text mode, '\r' dropped on reading
constexpr uint32_t KXF_CRLF = 0x20;    // "\n" written as "\r\n"
constexpr uint32_t KXF_EOF = 0x100;
constexpr uint32_t KXF_ERR = 0x200;
constexpr uint32_t KXF_SETBUF = 0x400;
constexpr uint32_t KXF_VOLUME = 0x800;  // on a numbered volume, shared, never unmounted on close

constexpr size_t KXFILE_PUSHBACK = 8;
constexpr uint32_t KXFILE_DEF_BSIZE = 262144;

// Driver ids of the built-in drivers.
constexpr int KXDRV_FILE = 0;
constexpr int KXDRV_MEM = 1;
constexpr int KXDRV_TMP = 2;
constexpr int KXDRV_CMD = 3;
constexpr int KXDRV_FD = 4;

// Buffering modes of kxfile_setvbuf.
constexpr int KX_IOFBF = 0;
constexpr int KX_IOLBF = 1;
constexpr int KX_IONBF = 2;

// Driver operations; any slot may be empty. Handles are opaque to the
// stream layer; 0 is "no handle".
struct kxfile_drv {
    void *(*mount)(const char *url, errp *err);  // volume driver only
    int (*umount)(void *volume);                 // volume driver only
    // ctx: `context` or the volume; arg: the path (the text for the memory
    // driver, the command for the command driver); flags: library open flags
    // (the text's length for the memory driver). 0 on failure.
    intptr_t (*open)(void *ctx, const char *arg, uint64_t flags);
    int (*close)(intptr_t h);                                   // 0 or negative
    int64_t (*seek)(intptr_t h, int64_t off, int whence);       // new position or negative
    ssize_t (*read)(intptr_t h, void *buf, size_t len);         // 0 at the end, negative on error
    ssize_t (*write)(intptr_t h, const void *buf, size_t len);  // count or negative
    int (*sync)(intptr_t h);                                    // 0 or -1
    void *context;
};

struct kxfile {
    uint32_t magic;
    uint32_t flags;
    const kxfile_drv *drv;
    unsigned char *rpos, *rend;         // read window
    unsigned char *wend, *wpos, *wbase;  // write window: end of space, next free, first unwritten
    unsigned char *buf;                  // KXFILE_PUSHBACK bytes before it are the push-back area
    uint32_t buf_size;                   // 0: unbuffered
    mutex *lock;                         // may be none: used unlocked
    int32_t lbf;                         // -1 or '\n'
    int32_t own_handle;
    void *crypt_ctx;
    intptr_t handle;
    void *volume;
    unsigned char *own_buf;  // the default buffer, allocated on first transfer; freed with the stream
    int32_t err;             // errno of the failure that set KXF_ERR
};

// Process-wide values (the stream set-up starts and stops them).
extern uint32_t g_kxfile_rw_bsize;  // default buffer size of new streams
extern parr *g_write_fp_array;      // the write list
extern kxfile *kx_stdin;
extern kxfile *kx_stdout;
extern kxfile *kx_stderr;

// Records: the record with its push-back area in one block; a buffered
// stream gets its buffer on the first transfer. Neither touches the handle.
kxfile *kxfile_new(uint32_t flags, uint32_t buf_size, int32_t lbf);
void kxfile_free(kxfile *f);

// Write list: join/leave under the list's recursive mutex; flush-all walks it.
int kxfile_wlist_add(kxfile *f);
int kxfile_wlist_remove(kxfile *f);
void kxfile_wlist_lock(void);
void kxfile_wlist_unlock(void);

// The stream's lock; a none stream or a dead record ends the process.
void KXLOCK(kxfile *f);
void KXUNLOCK(kxfile *f);

// Holds a stream's lock for a scope (the _unlocked calls inside it).
class kxfile_lock_guard {
public:
    explicit kxfile_lock_guard(kxfile *f) : f_(f) { KXLOCK(f_); }
    ~kxfile_lock_guard() { KXUNLOCK(f_); }
    kxfile_lock_guard(const kxfile_lock_guard &) = delete;
    kxfile_lock_guard &operator=(const kxfile_lock_guard &) = delete;

private:
    kxfile *f_;
};

size_t kxfile_read(void *buf, size_t size, size_t count, kxfile *f);
size_t kxfile_read_unlocked(void *buf, size_t size, size_t count, kxfile *f);
size_t kxfile_write(const void *data, size_t size, size_t count, kxfile *f);
size_t kxfile_write_unlocked(const void *data, size_t len, kxfile *f);
// The byte reads: a buffered byte inline, anything else (a refill, a
// skipped '\r' of text mode, the end, an error) out of line.
int kxfile_getc_refill(kxfile *f);
int kxfile_getc_refill_unlocked(kxfile *f);
inline bool kxfile_getc_buffered(const kxfile *f)
{
    return f && f->rpos < f->rend && (*f->rpos != '\r' || (f->flags & KXF_BINARY));
}
inline int kxfile_getc(kxfile *f) { return kxfile_getc_buffered(f) ? *f->rpos++ : kxfile_getc_refill(f); }
inline int kxfile_getc_unlocked(kxfile *f)
{
    return kxfile_getc_buffered(f) ? *f->rpos++ : kxfile_getc_refill_unlocked(f);
}
int kxfile_getchar(void);
char *kxfile_gets(char *buf, int size, kxfile *f);
char *kxfile_stdin_gets(char *buf, int size);
ssize_t kxfile_getline(char **buf, size_t *cap, kxfile *f);
int kxfile_ungetc(int c, kxfile *f);
int kxfile_putc(int c, kxfile *f);
int kxfile_putc_unlocked(int c, kxfile *f);
int kxfile_putchar(int c);
int kxfile_putline(const char *text, kxfile *f);
int kxfile_puts(const char *text);
int kxfile_printf(kxfile *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int kxfile_vprintf(kxfile *f, const char *fmt, va_list ap);
int kxfile_stdout_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

int kxfile_flush(kxfile *f);  // none: every stream of the write list
int kxfile_flush_unlocked(kxfile *f);
int kxfile_seeko(kxfile *f, int64_t off, int whence);
int kxfile_seek(kxfile *f, int64_t off, int whence);
int kxfile_seek_unlocked(kxfile *f, int64_t off, int whence);
int kxfile_setpos(kxfile *f, int64_t pos);
void kxfile_rewind(kxfile *f);
int64_t kxfile_tello(kxfile *f);
int64_t kxfile_tell(kxfile *f);
int kxfile_getpos(kxfile *f, int64_t *pos);
int kxfile_eof(kxfile *f);
int kxfile_error(kxfile *f);
// The error number of the failure that set the error flag (EIO when the
// driver told none), 0 while the flag is clear.
int kxfile_errno(kxfile *f);
void kxfile_clearerr(kxfile *f);

int kxfile_setvbuf(kxfile *f, char *buf, int mode, size_t size);
void kxfile_setbuf(kxfile *f, char *buf);
void kxfile_setbuffer(kxfile *f, char *buf, size_t size);
void kxfile_setlinebuf(kxfile *f);

int kxfile_fileno(kxfile *f);
void kxfile_skip_bom(kxfile *f);

// Internals shared with the stream set-up and the cipher hook.
int kxfile_toread(kxfile *f);
// Sets the error flag; the first error number stays (unlocked).
void kxfile_set_error(kxfile *f, int err);
ssize_t __kxfile_writv(kxfile *f, const void *data, size_t len);
ssize_t kxfile_write_crlf(kxfile *f, const void *data, size_t len);
