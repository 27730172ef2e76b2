// Reading symbolic links: the target as stored, or resolved against the
// link's directory. Results go into the caller's buffer; no state, no locks.
#pragma once

#include <cstddef>

// The link target, at most size - 1 bytes, NUL-terminated; its length or -1
// (errno set). Never writes past size bytes.
int os_readlink(const char *path, char *buf, size_t size);
// The target as a path: an absolute one as it is, a relative one joined to
// the directory of path. 0, or -1 when the link cannot be read or the result
// does not fit.
int os_readlink_abs(const char *path, char *buf, size_t size);
