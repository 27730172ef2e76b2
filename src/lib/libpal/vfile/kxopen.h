// Virtual streams: one buffered, stdio-like stream type (kxfile) over
// interchangeable drivers (local files, texts in memory, temporary files,
// command output, OS descriptors, mounted volumes and archives). This is the
// header every caller of the streams includes: it brings the record, the
// driver table and the transfer operations (kxfile_comm.h) and adds opening
// and closing.
//
// A stream from any kxfile_*open* call is the caller's and is ended with
// kxfile_close (kxfile_pclose for kxfile_popen), which also frees it.
#pragma once

#include "libpal/vfile/kxfile_comm.h"

// Mode text and share code (16, 32, 48, 64, 128) to library open flags and
// stream flags; 0 or -1 for a rejected mode.
int kxfile_mode_parse(const char *mode, int share, uint32_t *open_flags, uint32_t *stream_flags);

// Opening. Plain names are paths as written; query values ("type", "alg",
// "key") are read only from names with a scheme ("file://...?...").
kxfile *kxfile_open(const char *url, const char *mode);
kxfile *kxfile_open2(const char *url, const char *mode, int share);
kxfile *kxfile_open_ops(const char *url, const char *mode, const kxfile_drv *drv);
kxfile *kxfile_open3(const char *url, const char *mode, int share, const kxfile_drv *drv);
kxfile *kxfile_reopen(const char *url, const char *mode, kxfile *f);
kxfile *kxfile_memopen(const char *text);  // text kept by reference
kxfile *kxfile_tmpfile(void);
kxfile *kxfile_popen(const char *cmd, const char *mode);
kxfile *kxfile_fdopen2(intptr_t handle, int drv_id, int own, const char *mode);
kxfile *kxfile_fdopen(int fd, const char *mode);
kxfile *kxfile_mkstemp(char *tmpl);  // tmpl's "XXXXXX" is replaced by the name used

int kxfile_close(kxfile *f);
int kxfile_pclose(kxfile *f);

