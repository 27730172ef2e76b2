// Writing and copying on descriptors of the virtual descriptor table: whole
// writes, the copy loop between two descriptors and cat of named files onto
// descriptor 1. Read and write failures of a copy are reported here ("read
// error", "write error" with the error text); callers only see -1.
//
// No state, no locks; the copy buffer lives for the call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// One write, repeated while it fails with EINTR.
ssize_t write_retry(int fd, const void *buf, size_t n);
// Writes until all is written: n; the failure of a first write; what was
// written before a later failure.
ssize_t write_all(int fd, const void *buf, size_t n);

// Copies src to dst (-1: read and drop). size > 0: at most size bytes; 0: to
// the end of input; < 0: at most -size bytes, and a failing destination is
// dropped instead of ending the copy. The bytes copied, or -1.
int64_t fd_copy_core(int src, int dst, int64_t size);
int64_t fd_copy_size(int src, int dst, int64_t size);
// As fd_copy_size; a shortfall dies with "short read", a failed copy dies
// without a message of its own.
void fd_copy_exact(int src, int dst, int64_t size);
int64_t fd_copy_to_end(int src, int dst);

// Each name ("-": descriptor 0) copied to descriptor 1; names is none-ended,
// an empty vector means "-". 1 when any could not be opened or copied.
int cat_files(char **names);
