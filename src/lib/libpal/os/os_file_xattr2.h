// The "xattr" file kind (g_os_file_xattr_ops, declared with the file
// objects): one extended attribute opened, read and written like a file.
// Opened for reading (library flag read-only or read-write) the value is
// loaded once at open and read from memory; every write replaces the whole
// attribute. The handle is an os_xattr_file record, owned by the file
// object and freed by the kind's exit.
#pragma once

#include <cstdint>

#include "libpal/os/os_file2.h"

struct os_xattr_file {
    char *path;
    char *name;
    char *value;  // loaded value, or none
    uint32_t size;
    uint32_t position;
};
