// Handle records shared by the core's file calls (libvfs.cpp) and its
// directory calls (vfs_path.cpp): how an open makes and lists a handle, and
// how a handle leaves its mount's list and is freed.
#pragma once

#include "libpal/env/log2_entry.h"
#include "libvfs/libvfs.h"

constexpr char VFS_TAG[] = "vfs_loc";

// A zeroed live handle of type for mount, not yet listed; none without memory.
vfs_handle *vfs_handle_alloc(vfs_ctx *mount, uint32_t type, uint32_t flags);
// Frees a handle that the driver refused to open.
void vfs_handle_discard(vfs_handle *h);
// Keeps a copy of path and lists the handle in its mount; the handle, or
// none (handle closed by the driver and freed) when memory is short.
vfs_handle *vfs_handle_list(vfs_handle *h, const char *path);
// Takes the handle out of its mount's list (when unlist) and frees it with
// its path and caches.
void vfs_handle_free(vfs_handle *h, bool unlist);

// The open steps: a handle, then the driver's slot (open_dh(mount's dh)),
// then the list.
template <typename Open>
vfs_handle *vfs_handle_open(vfs_ctx *mount, uint32_t type, uint32_t flags, const char *path, Open open_dh)
{
    if (!vfs_mount_check(mount) || !path) return nullptr;
    vfs_handle *h = vfs_handle_alloc(mount, type, flags);
    if (!h) return nullptr;
    h->dh = open_dh(mount->dh);
    if (!h->dh) {
        vfs_handle_discard(h);
        return nullptr;
    }
    return vfs_handle_list(h, path);
}
