// Whole files through the C library's buffered files: load a file into
// memory, save a buffer or a text, copy a file, and the UTF-8 byte-order
// mark.
//
// Loaded buffers belong to the caller (os_free). A load that meets a read
// error gives none; a save or copy gives 0 only when every write, the flush
// and the close succeeded. No locks.
#pragma once

#include <cstddef>
#include <cstdio>

// The file's bytes, with one NUL appended when add_nul is set (counted in
// *size); none when it cannot be opened or read.
char *os_file_load(const char *path, size_t *size, int add_nul);
char *os_file_load_bin(const char *path, size_t *size);
char *os_file_load_str(const char *path);
// Text mode, in 4096-byte blocks each cut at its first NUL byte.
char *os_file_load_text(const char *path);

// Creates the missing parents, writes the whole text or buffer; 0 or -1. An
// empty text or buffer leaves an empty file and gives -1.
int os_file_save_text(const char *path, const char *text);
int os_file_save(const char *path, const void *buf, size_t len);
// Copies source to target; a target ending in a separator, or an existing
// directory, receives a file of the source's name. A target that is the
// source itself is refused (-1, EINVAL). 0 or -1.
int os_file_copy(const char *source, const char *target);

// Skips EF BB BF at the start, else goes back to 0; the fseek result.
int os_file_skip_bom(FILE *fp);
// Writes EF BB BF; items written (1 or 0).
size_t os_file_write_bom(FILE *fp);
