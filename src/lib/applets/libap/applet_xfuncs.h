// Wrappers that die or warn, for memory, texts, streams and descriptors of
// the virtual descriptor table. An x routine either returns a usable result
// or reports through applet_msg and leaves the applet (applet_die_jump); a
// _warn routine reports and hands the failure back.
//
// Memory comes from the applet pool (libap_pool_get) and goes back with
// lbuf_free on it (or with the pool); no pool counts as no memory. Streams
// and descriptors are the caller's to close. Descriptors here are those of
// the virtual descriptor table; open flags are the library's C-style values
// (OS_O_*: 0 read, 13 write+create+append, 21 write+create+truncate) and a
// creation mode is applied less the creation mask. Stream modes open binary
// streams unless they ask for text ('t').
#pragma once

#include <regex.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct kxfile;

// Memory and texts.
void *xmalloc(size_t n);
void *xzalloc(size_t n);
// None p allocates; n 0 frees p and gives none; never shrinks.
void *xrealloc(void *p, size_t n);
char *xstrdup(const char *s);  // none for none
char *xstrndup(const char *s, size_t n);
void *xmemdup(const void *p, size_t n);
// Gives a block back to the applet pool; none does nothing.
void ap_free(void *p);
// Grows a vector of fixed-size elements: size_shift is element size * 256 +
// k; at every index that is a multiple of 2^k the vector is made room for
// index + 2^k + 1 elements, the new ones zeroed.
void *vector_grow_die(void *vector, uint32_t size_shift, uint32_t index);
void *alloc_warn(size_t n);
char *xasprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void xsetenv(const char *name, const char *value);
// Removes the variable named by text up to its first '='.
void applet_unsetenv(const char *text);
void applet_unsetenv_free(char *text);
// Mappings of an operating-system descriptor; MAP_FAILED on failure.
void *mmap_read(int os_fd, size_t size);
void *mmap_anon(size_t size);
void *xmmap_anon(size_t size);
// None on success, else the C library's text in a new pool block. An
// extended expression too large to compile safely is refused with the
// library's own "Regular expression too big".
char *regcomp_or_errmsg(regex_t *preg, const char *pattern, int flags);
void xregcomp(regex_t *preg, const char *pattern, int flags);

// Streams.
kxfile *xfopen(const char *path, const char *mode);
kxfile *xfreopen(const char *path, const char *mode, kxfile *stream);
kxfile *xf_mkstemp(char *tmpl);
void stream_check_die(kxfile *stream, const char *name);
void stdout_check_die(void);
void streams_flush_all(void);
void applet_putchar(int c);
void ap_puts(const char *s);
// The mode as given, with 'b' added unless it asks for text or binary.
const char *stream_mode_binary(const char *mode, char out[8]);

// Descriptors of the virtual descriptor table.
int xopen3(const char *path, int flags, int mode);
int xopen(const char *path, int flags);
int fd_open3_warn(const char *path, int flags, int mode);
int fd_open_warn(const char *path, int flags);
// Not provided: logs "no imp!!" and changes nothing.
void xdup2(int from, int to);
void xfd_move(int from, int to);
void xwrite(int fd, const void *buf, size_t n);
void xwrite_text(int fd, const char *s);
void xclose(int fd);
int64_t xlseek(int fd, int64_t offset, int whence);
