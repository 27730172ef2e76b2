/*
 * Waits for one socket with select and then asks the socket for its pending error, so that a
 * failed connect is reported as an error and not as readiness. The result is a set of event bits,
 * 0 for "nothing yet" or -1 with errno.
 */
#include "libpal/os/socket_select.h"

#include <sys/select.h>
#include <sys/socket.h>

#include <cerrno>

#include "libpal/env/pl_check.h"

namespace {

// The socket's pending error, or -1 when it cannot be read.
int pending_error(int fd)
{
    // Reading SO_ERROR also clears it, so an error found here is seen once.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        return -1;
    return err;
}

}  // namespace

int os_socket_wait_impl(int sock, int events, int ms)
{
    PL_CHECK("pal", sock, "sock", -1);
    int fd = sock - 1;
    PL_CHECK("pal", fd >= 0, "fd >= 0", -1);
    // FD_SET with such a descriptor would write outside the set.
    if (fd >= FD_SETSIZE) {
        errno = EBADF;
        return -1;
    }
    fd_set rset, wset;
    FD_ZERO(&rset);
    FD_ZERO(&wset);
    if (events & OS_SOCKET_WAIT_READ)
        FD_SET(fd, &rset);
    if (events & OS_SOCKET_WAIT_WRITE)
        FD_SET(fd, &wset);
    struct timeval tv = {};
    struct timeval *ptv = nullptr;
    // 1500 ms becomes 1 s and 500000 us. A negative time leaves the pointer null, which select
    // takes as no limit.
    if (ms >= 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        ptv = &tv;
    }
    int r = select(fd + 1, &rset, &wset, nullptr, ptv);
    if (r == 0) {
        // A refusal is reported even though select saw no event.
        if (pending_error(fd) == ECONNREFUSED) {
            errno = ECONNREFUSED;
            return -1;
        }
        return 0;
    }
    if (r < 0) {
        if (errno == EINTR)
            return 0;
        PL_CHECK("pal", r >= 0, "r >= 0", -1);
    }
    // A socket in error shows up as readable or writable, so the error is checked before the ready
    // bits are believed.
    int err = pending_error(fd);
    if (err == 0) {
        int ready = 0;
        if (FD_ISSET(fd, &rset))
            ready |= OS_SOCKET_WAIT_READ;
        if (FD_ISSET(fd, &wset))
            ready |= OS_SOCKET_WAIT_WRITE;
        return ready;
    }
    if (err > 0)
        errno = err;
    return -1;
}

int os_socket_wait(int sock, int events, int ms) { return os_socket_wait_impl(sock, events, ms); }
