// Lines and chunks from streams of the stream layer, and the yes/no answer.
//
// read_chunk and its forms return a new pool text (freed with ap_free, or
// with the pool); read_line_grow reuses the caller's pool buffer. A stream
// is locked for the whole of one read; binary streams are scanned in their
// buffer, text streams byte by byte. A read error counts as the end.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct kxfile;

// Bytes up to and including the first NUL, or, with len, the first NUL or
// newline; none when nothing could be read. len receives the bytes read.
char *read_chunk(kxfile *f, size_t *len);
char *read_line_keep_nl(kxfile *f);
// A line without its newline.
char *read_line(kxfile *f);
// One line with its newline into *text (a pool buffer of *size bytes, grown
// as needed; none to start); the length, or -1 when nothing was read.
ssize_t read_line_grow(char **text, size_t *size, kxfile *f);
// As read_line_grow, but at most max bytes: a longer line comes in parts,
// only the last of which ends with the newline.
ssize_t read_line_part(char **text, size_t *size, size_t max, kxfile *f);
// Closes f unless it is kx_stdin; non-zero when f had its error flag (errno
// then EIO) or the close failed.
int close_unless_stdin(kxfile *f);
// Flushes every stream, reads a line; 1 when its first character after
// blanks and tabs is 'y' or 'Y'.
int ask_yes_from(kxfile *f);
int ask_yes(void);
