#include "libpal/os/os_sock_io.h"

#include <sys/types.h>

#include "libpal/os/posix/os_socket.h"
#include "libpal/os/socket_select.h"

namespace {

using xfer_fn = ssize_t (*)(int sock, char *p, size_t n);

ssize_t recv_step(int sock, char *p, size_t n) { return os_socket_recv(sock, p, n); }
ssize_t send_step(int sock, char *p, size_t n) { return os_socket_send(sock, p, n); }

// Moves n bytes; a 0 step waits for the socket without limit, and a second
// 0 right after a successful wait is taken as the end (peer closed).
int move_all(int sock, char *p, size_t n, xfer_fn step, int events)
{
    bool waited = false;
    while (n > 0) {
        ssize_t r = step(sock, p, n);
        if (r < 0)
            return 0;
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
            waited = false;
            continue;
        }
        if (waited)
            return 0;
        int w = os_socket_wait(sock, events, -1);
        if (w < 0)
            return 0;
        waited = w > 0;  // 0: a signal cut the wait short, wait again
    }
    return 1;
}

}  // namespace

int os_socket_recv_all(int sock, void *buf, size_t n)
{
    return move_all(sock, static_cast<char *>(buf), n, recv_step, OS_SOCKET_WAIT_READ);
}

int os_socket_send_all(int sock, const void *data, size_t n)
{
    return move_all(sock, static_cast<char *>(const_cast<void *>(data)), n, send_step, OS_SOCKET_WAIT_WRITE);
}
