/*
 * Sends the applets' open calls to the stream layer or the descriptor table, after checking for
 * the standard-input names where the function takes them. The warn forms report a failure and
 * return it, xstream_open_stdin and xfd_open_stdin add a jump out of the applet, and
 * stream_open_read and stream_open_write stay silent.
 */
#include "applets/libap/applet_open.h"

#include <cstring>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxopen.h"

const char msg_standard_input[] = "standard input";

namespace {

kxfile *open_quiet(const char *name, const char *mode)
{
    char m[8];
    return kxfile_open(name, stream_mode_binary(mode, m));
}

kxfile *from_fd(int os_fd, const char *mode)
{
    kxfile *f = kxfile_fdopen(os_fd, mode);
    if (!f)
        applet_die_no_memory();
    return f;
}

}  // namespace

// The pointer test lets a caller pass the marker while a file really named "standard input" can
// still be opened. name must not be null, as strcmp reads it.
int name_is_stdin(const char *name) { return name == msg_standard_input || strcmp(name, "-") == 0; }

kxfile *stream_open_warn(const char *name, const char *mode)
{
    kxfile *f = open_quiet(name, mode);
    if (!f)
        ap_simple_perror_msg(name);
    return f;
}

kxfile *stream_open_warn_stdin(const char *name)
{
    return name_is_stdin(name) ? kx_stdin : stream_open_warn(name, "r");
}

kxfile *xstream_open_stdin(const char *name)
{
    kxfile *f = stream_open_warn_stdin(name);
    // The opener has already printed the reason, so only the jump is left to do.
    if (!f)
        applet_die_jump();
    return f;
}

int fd_open_warn_stdin(const char *name) { return name_is_stdin(name) ? 0 : fd_open_warn(name, OS_O_RDONLY); }

int xfd_open_stdin(const char *name)
{
    int fd = fd_open_warn_stdin(name);
    if (fd < 0)
        applet_die_jump();
    return fd;
}

kxfile *stream_open_read(const char *name) { return open_quiet(name, "r"); }

kxfile *stream_open_write(const char *name) { return open_quiet(name, "w"); }

kxfile *xstream_open_read(const char *name) { return xfopen(name, "r"); }

kxfile *xstream_open_write(const char *name) { return xfopen(name, "w"); }

kxfile *xstream_from_fd_read(int os_fd) { return from_fd(os_fd, "rb"); }

kxfile *xstream_from_fd_write(int os_fd) { return from_fd(os_fd, "wb"); }
