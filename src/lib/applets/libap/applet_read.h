// Reading descriptors of the virtual descriptor table: retrying reads, exact
// and complete reads, one line or a whole input into the applet pool, and
// whole named files.
//
// Texts returned here are pool blocks with a NUL after the data; a limit
// pointer, where taken, gives the most bytes to read (none: 2147479552) and
// receives the length read. No state, no locks.
#pragma once

#include <sys/types.h>

#include <cstddef>

constexpr size_t AP_READ_LIMIT_DEFAULT = 2147479552;

// os_vfd_read, repeated while it fails with EINTR; the count or -1.
ssize_t read_retry(int fd, void *buf, size_t n);
// read_retry, repeated while the read would block.
ssize_t read_retry_nonblock(int fd, void *buf, size_t n);
// Until n bytes or the end: the bytes read; on an error what was read before
// it, or -1 when nothing was.
ssize_t read_full(int fd, void *buf, size_t n);
ssize_t read_close(int fd, void *buf, size_t n);
// As read_full on the named file, or the negative open result.
ssize_t file_read_into(const char *name, void *buf, size_t n);
// Exactly n bytes, else the die "short read".
void xread(int fd, void *buf, size_t n);
unsigned char xread_char(int fd);

// One line, byte by byte (nothing past it is consumed), the newline
// replaced by the NUL; none when the input ended before the first byte.
char *fd_read_line_alloc(int fd, size_t *limit);
// Everything to the end of input (an empty input gives an empty text); none
// on a read error.
char *fd_read_all(int fd, size_t *limit);
char *file_read_all_warn(const char *name, size_t *limit);
// None: "can't read '%s'" and the die.
char *file_read_all_die(const char *name, size_t *limit);
