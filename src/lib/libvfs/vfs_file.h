// The "file" driver: a mount whose data is a directory of the local file
// system (the root). Every path of an open, a directory or a path command is
// joined to the root and handed to the OS layer, except where the command
// protocol (vfs_path.h) uses a path unchanged. It accepts every URL, so it
// serves whatever the archive driver refuses.
//
// Mount URL: the path part is the root; query values read_timeout and
// write_timeout (seconds, default 15 and 8) go to files opened with
// vfs_open (vfs_wopen files get only the read time-out, vfs_open2 files
// neither); "flags" is read and not used.
//
// Every failure is written into the mount's error record with the library
// code and the text of the current errno. The driver's records belong to the
// core's mounts and handles; no state of its own.
#pragma once

#include "libvfs/libvfs.h"

const vfs_drv *vfs_file_drv(void);
