// Extended attributes on a path. The calls never follow a final symbolic
// link and give the system's result (a length, 0, or -1 with errno); only
// the listing functions log. Returned texts are freed with os_free.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Set flags (the system's values).
constexpr int PL_XATTR_SET = 0;      // create or replace
constexpr int PL_XATTR_CREATE = 1;   // create only
constexpr int PL_XATTR_REPLACE = 2;  // replace only

// With no buffer and size 0: the value's size.
ssize_t os_lgetxattr(const char *path, const char *name, void *buf, size_t size);
int os_lsetxattr(const char *path, const char *name, const void *value, size_t size, int flag);
int os_lremovexattr(const char *path, const char *name);
// Names separated by NUL bytes; with no buffer and size 0 the list's size.
ssize_t os_llistxattr(const char *path, char *buf, size_t size);

// 0, 1 and 2 map to themselves; any other flag is logged and gives 0.
int pl_setxattr_flag_2_os(int flag);
int os_setxattr_flag_2_pl(int flag);

// One line "name\tX\tsize\n" per attribute; none when there are none.
char *os_get_file_xattr_info(const char *path);
// Prints "name: value" for every attribute on standard output. 0 or -1.
int os_llistxattr2(const char *path);
