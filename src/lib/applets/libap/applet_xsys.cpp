/*
 * Runs operating-system calls and turns their failures into messages, after which the dying forms
 * leave the applet and the warning forms hand the result back. Calls that give 0 on success mostly
 * go through must. Several dying forms call their warning twin and then applet_die_jump, so the
 * message is written once. The error text comes from errno, so nothing may disturb it between the
 * failing call and the report.
 */
#include "applets/libap/applet_xsys.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_read.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/env/os_clock.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file3.h"

namespace {

constexpr size_t k_tty_name_size = 128;

// F_SETFL replaces the whole set of status flags, hence the read first and the write of all of
// them with one bit changed. Gives the flags from before the change, or -1 when they could not be
// read.
int set_status_bit(int fd, int bit, bool on)
{
    int flags = fcntl(fd, F_GETFL);
    // A failed read gives -1, which has every bit set and must not be written back.
    if (flags >= 0 && bool(flags & bit) != on)
        fcntl(fd, F_SETFL, on ? flags | bit : flags & ~bit);
    return flags;
}

// The ioctl; a failure reported with the caller's text and the error text.
int ioctl_report(int fd, unsigned long request, void *arg, const char *fmt, va_list ap)
{
    int rc = ioctl(fd, request, arg);
    if (rc < 0)
        ap_verror_msg(fmt, ap, strerror(errno));
    return rc;
}

// A call that gives 0 on success, else the die with its name and errno.
void must(int rc, const char *what)
{
    // Only for calls whose success is exactly 0; fork and socket return useful positive values and
    // are tested for a negative one instead.
    if (rc != 0)
        ap_simple_perror_msg_and_die(what);
}

// Mixes by exclusive or, so each pass builds on what the buffer already holds. srand restarts the
// process-wide rand sequence, which other users of rand will notice.
void scramble(uint8_t buf[16], unsigned seed)
{
    srand(seed);
    for (int i = 0; i < 16; i++)
        buf[i] ^= uint8_t(rand() >> 5);
}

}  // namespace

void xrename(const char *oldpath, const char *newpath)
{
    if (pl_rename(oldpath, newpath) != 0)
        ap_perror_msg_and_die("can't move '%s' to '%s'", oldpath, newpath);
}

int path_rename_warn(const char *oldpath, const char *newpath)
{
    int rc = pl_rename(oldpath, newpath);
    if (rc != 0)
        ap_perror_msg("can't move '%s' to '%s'", oldpath, newpath);
    return rc;
}

void xpipe(int fds[2]) { must(pipe(fds), "can't create pipe"); }

int xmkstemp(char *tmpl)
{
    // mkstemp writes the chosen name into tmpl, so the text must be writable and end in XXXXXX.
    int fd = mkstemp(tmpl);
    if (fd < 0)
        ap_perror_msg_and_die("can't create temp file '%s'", tmpl);
    return fd;
}

void xstat(const char *path, struct stat *st)
{
    if (stat(path, st) != 0)
        ap_perror_msg_and_die("can't stat '%s'", path);
}

// A descriptor has no name to show, so the caller supplies the message.
void xfstat(int fd, struct stat *st, const char *text) { must(fstat(fd, st), text); }

pid_t xfork(void)
{
    // Returns in both processes: the child gets 0, which is not a failure.
    pid_t pid = fork();
    if (pid < 0)
        ap_simple_perror_msg_and_die("fork");
    return pid;
}

int fd_status_bit_on(int fd) { return set_status_bit(fd, O_NONBLOCK, true); }

int fd_status_bit_off(int fd) { return set_status_bit(fd, O_NONBLOCK, false); }

int fd_cloexec_on(int fd) { return fcntl(fd, F_SETFD, FD_CLOEXEC); }

// When dropping root for good, change the group before the user, as the right to change groups
// goes with the user id.
void xsetgid(gid_t id) { must(setgid(id), "setgid"); }

void xsetuid(uid_t id) { must(setuid(id), "setuid"); }

void xsetegid(gid_t id) { must(setegid(id), "setegid"); }

void xseteuid(uid_t id) { must(seteuid(id), "seteuid"); }

int dir_change_warn(const char *path)
{
    int rc = chdir(path);
    if (rc != 0)
        ap_perror_msg("can't change directory to '%s'", path);
    return rc;
}

void xchdir(const char *path)
{
    // The warning has already been printed, so only the jump is left.
    if (dir_change_warn(path) != 0)
        applet_die_jump();
}

void xfchdir(int fd) { must(fchdir(fd), "fchdir"); }

void xchroot(const char *path)
{
    if (chroot(path) != 0)
        ap_perror_msg_and_die("can't change root directory to '%s'", path);
    // chroot does not move the working directory, and without this step relative paths would still
    // resolve in the old tree.
    xchdir("/");
}

os_dir *dir_open_warn(const char *path)
{
    os_dir *dir = os_opendir_all(path);
    if (!dir)
        ap_perror_msg("can't open '%s'", path);
    return dir;
}

os_dir *xopendir(const char *path)
{
    os_dir *dir = dir_open_warn(path);
    if (!dir)
        applet_die_jump();
    return dir;
}

int xsocket(int domain, int type, int protocol)
{
    int fd = socket(domain, type, protocol);
    if (fd < 0)
        ap_simple_perror_msg_and_die("socket");
    return fd;
}

void xbind(int fd, const struct sockaddr *addr, socklen_t len) { must(bind(fd, addr, len), "bind"); }

void xlisten(int fd, int backlog) { must(listen(fd, backlog), "listen"); }

ssize_t xsendto(int fd, const void *buf, size_t n, const struct sockaddr *addr, socklen_t len)
{
    ssize_t sent = sendto(fd, buf, n, 0, addr, len);
    if (sent < 0) {
        // The die does not come back to the caller, so the socket is closed here, with errno kept
        // because close may overwrite it. On success the socket stays open, and a short count is
        // returned as it is.
        int eno = errno;
        close(fd);
        errno = eno;
        ap_simple_perror_msg_and_die("sendto");
    }
    return sent;
}

int applet_ioctl_perror_die(int fd, unsigned long request, void *arg, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = ioctl_report(fd, request, arg, fmt, ap);
    // The argument list must be ended before the jump, which does not return here.
    va_end(ap);
    if (rc < 0)
        applet_die_jump();
    return rc;
}

int applet_ioctl_perror(int fd, unsigned long request, void *arg, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = ioctl_report(fd, request, arg, fmt, ap);
    va_end(ap);
    return rc;
}

int applet_ioctl_warn(int fd, unsigned long request, void *arg)
{
    int rc = ioctl(fd, request, arg);
    // The request is shown in hexadecimal, cut to the width of unsigned.
    if (rc < 0)
        ap_perror_msg("ioctl %#x failed", unsigned(request));
    return rc;
}

int applet_ioctl_die(int fd, unsigned long request, void *arg)
{
    int rc = applet_ioctl_warn(fd, request, arg);
    if (rc < 0)
        applet_die_jump();
    return rc;
}

char *tty_name_alloc(int fd)
{
    char name[k_tty_name_size];
    // Also fails when the name and its terminator need more than 128 bytes, so none does not
    // strictly mean that fd is no terminal.
    if (ttyname_r(fd, name, sizeof name) != 0)
        return nullptr;
    return xstrdup(name);
}

void uuid_random_fill(uint8_t buf[16])
{
    file_read_into("/dev/urandom", buf, 16);
    scramble(buf, unsigned(os_clock_us()));
    scramble(buf, unsigned(getpid()));
    // The stamps come after the mixing, which would otherwise change them. The high half of byte 6
    // becomes 4, the version: 0xab turns into 0x4b.
    buf[6] = uint8_t((buf[6] & 0x0f) | 0x40);
    // The top two bits become binary 10, the standard variant: 0xff turns into 0xbf.
    buf[8] = uint8_t((buf[8] & 0x3f) | 0x80);
}
