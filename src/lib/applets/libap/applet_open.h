// Openers that honour the applets' standard-input convention: the name "-"
// and the marker msg_standard_input (compared by identity, not by content)
// stand for standard input, on the stream layer (kx_stdin) and on the
// virtual descriptor table (descriptor 0).
//
// Streams and descriptors opened here are the caller's; kx_stdin and
// descriptor 0 must not be closed by it. Streams are binary.
#pragma once

struct kxfile;

// The one text "standard input"; its address is the marker.
extern const char msg_standard_input[];

// 1 when name is "-" or the marker itself.
int name_is_stdin(const char *name);

kxfile *stream_open_warn_stdin(const char *name);
kxfile *xstream_open_stdin(const char *name);
int fd_open_warn_stdin(const char *name);
int xfd_open_stdin(const char *name);
// kxfile_open; none: the name and the error text reported.
kxfile *stream_open_warn(const char *name, const char *mode);
// Silent on failure.
kxfile *stream_open_read(const char *name);
kxfile *stream_open_write(const char *name);
kxfile *xstream_open_read(const char *name);
kxfile *xstream_open_write(const char *name);
// A stream over an operating-system descriptor, which it takes over.
kxfile *xstream_from_fd_read(int os_fd);
kxfile *xstream_from_fd_write(int os_fd);
