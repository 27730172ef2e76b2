// In-memory input and output: a reader over its own copy of some bytes and a
// writer collecting bytes in a growable block. They stand in for a program's
// standard input and output inside in-process pipelines; the reader also
// backs the memory-text stream driver.
//
// Each owns its bytes; str_writer_detach hands the collected text to the
// caller (freed with os_free). No locking: the owner serialises use.
#pragma once

#include <cstddef>

#include "libpal/memory/mem_str.h"

struct str_reader {
    char *data;  // its own bytes
    size_t pos;
    size_t size;
};

// New reader over a copy of count bytes, position 0; none when memory is short.
str_reader *str_reader_new(const void *bytes, size_t count);
// 0.
int str_reader_free(str_reader *r);
// Copies up to count bytes from the position on and advances it; the number
// copied, 0 at the end.
int str_reader_read(str_reader *r, void *out, size_t count);
// Takes over the block's data (its length becomes the size, position 0) and
// leaves the block empty without freeing the data.
void str_reader_set(str_reader *r, byte_buf *block);

// A writer is a byte buffer that starts with 4096 bytes.
typedef byte_buf str_writer;

// New writer; none when memory is short.
str_writer *str_writer_new(void);
// 0.
int str_writer_free(str_writer *w);
// Appends; count, or -1 when memory is short.
int str_writer_write(str_writer *w, const void *bytes, size_t count);
// Hands the written text to *text (none, the data freed, when nothing was
// written) and leaves the writer empty; 0.
int str_writer_detach(str_writer *w, char **text);
// Length 0, empty text; 0.
int str_writer_clear(str_writer *w);
