// Stream set-up: starts and stops the virtual stream layer, owns its
// process-wide values (default buffer size, driver table, write list, the
// standard streams kx_stdin, kx_stdout, kx_stderr) and the volume layer.
//
// The standard streams are fully buffered binary streams over the descriptor
// table's standard objects; they do not own those objects. kxfile_init
// installs the descriptor table's rebind hook, so a standard stream always
// writes through the object that sits at its descriptor.
//
// Volumes: a URL "N:/path" (N a digit) opens path on the volume at index N of
// the volume list; a URL through a ".zip" or ".7z" name followed by '/' or
// '\' mounts that archive for the one stream. Both go through the volume
// driver that the mounted file system installs (kxfile_vfs_set_drv); without
// one no URL is a volume path. All of this runs on the main thread; the
// volume list is not locked.
#pragma once

#include <cstdint>

#include "libpal/vfile/kxfile_comm.h"

extern parr *g_vfs_mount_array;  // the mounted volumes, index = volume number

// 0; a failed allocation ends the process.
int kxfile_init(void);
// Flushes every stream, closes the standard streams, frees the lists; 0.
int kxfile_exit(void);
// Called at the start of every URL open; starts the layer when it was not.
void kxfile_check_api(const char *url, const char *mode);

// Default buffer size of new streams; 0 (a size below 262144 is warned of).
int kxfile_set_rw_bsize(uint32_t size);

// which: 0 input, 1 output, 2 error; the stream takes handle as its driver
// handle. 0, or -1 for another which.
int kxfile_set_std_handle(int which, intptr_t handle);
// Clears the standard-stream variable that points to f (called on close).
void kxfile_std_clear(kxfile *f);
// Recreates each missing standard stream and seeks kx_stdin to 0.
void kxfile_init_std_env(void);

// Installs the volume driver (mount and umount must be set).
void kxfile_vfs_set_drv(const kxfile_drv *drv);
// Mounts url and writes its volume index ("%d") into out (4096 bytes); 0 or -1.
int kxfile_vfs_mount(const char *url, char *out);
// 1 when url starts with a digit and ':' (a numbered volume, shared by every
// stream on it: such a stream carries KXF_VOLUME and never unmounts it).
int kxfile_vfs_is_volume_path(const char *url);
// Opens url through the volume driver: the handle, with *drv set to the
// volume driver and *volume to the volume (an archive volume belongs to the
// stream, which unmounts it on close); 0 when the open failed; -1 when url
// is no volume path (the caller opens it as a plain path).
intptr_t kxfile_vfs_open(const char *url, uint64_t flags, const kxfile_drv **drv, void **volume);
// Unmounts the volume of the decimal index text; later volumes move down by
// one. 0, or -1 for an index not mounted.
int kxfile_vfs_umount(const char *index);
// Unmounts every volume and empties the list: the next mount is volume 0.
void kxfile_vfs_umount_all(void);
