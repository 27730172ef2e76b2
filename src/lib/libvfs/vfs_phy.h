// The "physfs" driver: mounts of archives read through PhysicsFS, from a
// file named by the URL's path (taken when it ends in ".EXT" of an archive
// type PhysicsFS reports, any case) or from a block in memory
// ("mem://%p_%zu" with mount_fs=physfs; ftype names the format, default
// "zip"). Files are opened for reading only and seek only from the start
// (whence 0); directories cannot be listed, files have no status.
//
// Each mount is number N of the process (0, 1, 2, ..., never reused) and
// sits at "/N" in PhysicsFS's search path; a memory archive is named
// "N.ftype" there. An archive file that is already mounted is shared: the
// new mount takes its number, and PhysicsFS lets go of it at the last
// unmount.
//
// A memory block may be mounted only after it has been registered here:
// registration gives its URL, and the block must stay as it is until it is
// unregistered, which the driver refuses while a mount uses the block.
// Driver state is process-wide and not locked: one thread mounts and opens.
#pragma once

#include <cstddef>

#include "libvfs/libvfs.h"

const vfs_drv *vfs_phy_drv(void);

// Writes the block's "mem://%p_%zu" into url (URL_BUF_SIZE bytes) and lets
// mounts name it; 0, or -1 for an empty block.
int vfs_phy_mem_register(const void *addr, size_t size, char *url);
// 0, or -1 when the block is not registered or a mount still uses it.
int vfs_phy_mem_unregister(const void *addr, size_t size);
