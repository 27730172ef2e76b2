// The local "file" kind: ordinary paths of the local file system. The handle
// is the OS descriptor plus one (0: no file). Descriptors are opened
// non-blocking so that an open of a FIFO or device cannot hang, and made
// blocking again once the open has succeeded. No state, no locks.
#pragma once

#include <cstdint>

#include "libpal/os/os_file2.h"

extern os_file_ops g_os_local_file_ops;

// Native open flags of library open flags (always non-blocking, large-file).
int os_local_file_flags(uint32_t flags);
// Handle, or 0 (errno set). With the create bit, missing parent directories
// are made unless the open failed with EPERM or EACCES.
intptr_t os_local_file_init(const char *path, uint32_t flags);
// Size of the file, or -1; pseudo files that report size 0 are probed.
int64_t os_local_file_size(intptr_t h);
// Smallest of 512, 1024, 2048, 4096 bytes read whole from offset 0, or 0.
uint32_t os_local_file_block_size(intptr_t h);
int os_local_file_ioctl(intptr_t h, int code, void *arg, size_t size);
