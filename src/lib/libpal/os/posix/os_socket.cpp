#include "libpal/os/posix/os_socket.h"

#include <sys/socket.h>

#include <cerrno>

#include "libpal/env/pl_check.h"

namespace {

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

}  // namespace

ssize_t os_socket_recv(int sock, void *buf, size_t n)
{
    PL_CHECK("pal", sock && buf, "sock && buf", -1);
    if (n == 0)
        return 0;
    ssize_t r = recv(sock - 1, buf, n, 0);
    if (r < 0)
        return would_block(errno) ? 0 : -1;
    return r;
}

ssize_t os_socket_send(int sock, const void *data, size_t n)
{
    PL_CHECK("pal", sock && data, "sock && data", -1);
    if (n == 0)
        return 0;
    ssize_t r = send(sock - 1, data, n, MSG_NOSIGNAL);
    if (r < 0)
        return would_block(errno) ? 0 : -1;
    return r;
}
