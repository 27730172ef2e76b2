// Multi-strings: several texts packed in one block, each ended by a NUL, the
// block ended by an empty part (so two NULs in a row). The size of a block
// counts its bytes up to and including the final NUL. str_zz_dup returns a
// new block freed with os_free. No state, no locks.
#pragma once

#include <cstddef>

// Counts the parts of zz, storing their pointers in parts (when given) and
// the block's size in size (when given); -1 (logged) when there are more than
// max parts.
int str_split_zz(const char *zz, const char **parts, int max, size_t *size);
// Index of the first NUL directly followed by another NUL, both within limit
// bytes (0: 65536); -1 when there is none.
int str_zz_end(const char *zz, size_t limit);
// A copy of the whole block of at most max parts, or none.
char *str_zz_dup(const char *zz, int max);
