// The process working directory, and a current directory held as text by a
// caller (the local-directory driver keeps one per volume and never changes
// the process directory).
//
// Texts use '/' separators; buffers are the caller's. No state, no locks.
#pragma once

#include <cstddef>

// The C library's getcwd: buf, or none on failure.
char *os_getcwd(char *buf, size_t size);
// The C library's chdir: 0 or -1.
int os_chdir(const char *path);
// target resolved against the current directory cwd as text: "." is cwd,
// ".." its parent ("/" stays "/"), an absolute target stays, anything else
// is joined to cwd. Copied strictly into out; returns out.
char *realpath_mt(const char *cwd, const char *target, char *out, size_t size);
// cwd (4096 bytes) becomes realpath_mt(cwd, target) when that is "/" or an
// existing directory: 0. Otherwise -1 after an err line, cwd unchanged (the
// library error -126 when it exists but is not a directory). reserved is not
// used.
int os_chdir_mt(char *cwd, const char *reserved, const char *target);
