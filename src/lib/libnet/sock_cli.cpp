/*
 * Opens TCP and UDP connections on the socket layer's non-blocking sockets and wraps its send and
 * receive calls. A direct TCP connect resolves the host, makes and tunes a socket, then either
 * starts the connect and returns, or repeats attempt and wait until it is settled. When the
 * options name a proxy, the whole job is handed to proxy_tcp_connect instead. A handle of 0 means
 * failure throughout, and a socket whose connect fails is closed before returning.
 */
#include "libnet/sock_cli.h"

#include <sys/socket.h>

#include <cerrno>

#include "libpal/env/log2_entry.h"
#include "libnet/net_sock.h"
#include "libnet/sock_proxy.h"
#include "libpal/comm/posix/verror.h"
#include "libpal/comm/posix/verror2.h"
#include "libpal/env/os_clock.h"
#include "libpal/network/ipaddr.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/posix/addrinfo.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/os/socket_select.h"

namespace {

constexpr int k_connect_slice_ms = 200;
constexpr int k_refused = -461;

void errp_from_errno(errp *e, int eno) { ERRP_SET(e, os_verr_get(eno), "%s", os_error_str(eno)); }

bool resolve(const char *host, int port, os_ipaddr *a, errp *e)
{
    os_ipaddr_clear(a);
    // The record is cleared first and given its port before the lookup fills in the address.
    a->port = uint16_t(port);
    if (host && os_addrinfo_addr(host, a))
        return true;
    ERRP_SET(e, -2, "addrinfo_addr %s failed", host ? host : "");
    return false;
}

// A new socket of the address's family and the type, or 0 with e.
int socket_for(const os_ipaddr *a, int type, errp *e)
{
    int s = os_socket_init(type, os_ipaddr_family(a));
    if (!s) {
        // errno is saved before logging, which may change it.
        int eno = errno;
        LOG2(LOG2_ERR | LOG2_ERRNO, "net", "os_socket_init failed: ");
        errp_from_errno(e, eno);
    }
    return s;
}

int sock_tcp_init(const os_ipaddr *a, const sock_tcp_opts *o, errp *e)
{
    int s = socket_for(a, OS_SOCKET_TCP, e);
    if (!s)
        return 0;
    // The sizes are set before connecting, because TCP agrees on its window scaling during the
    // handshake. A refused option is only a warning; the connect goes on with the system's
    // setting.
    if (o->buf_size) {
        int size = o->buf_size;
        if (!os_socket_ctrl(s, OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE, &size))
            LOG2(LOG2_WARN, "net", "OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE %d error\n", size);
        if (!os_socket_ctrl(s, OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE, &size))
            LOG2(LOG2_WARN, "net", "OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE %d error\n", size);
    }
    int on = 1;
    if (!os_socket_ctrl(s, OS_SOCKET_CTRL_SET_TCP_NODELAY, &on))
        LOG2(LOG2_WARN, "net", "OS_SOCKET_CTRL_SET_TCP_NODELAY error\n");
    return s;
}

// Connects s to a within the options' limit; 1, or 0 with e.
int sock_connect_imp(int s, const os_ipaddr *a, const sock_tcp_opts *o, errp *e)
{
    uint64_t start = os_clock_ms();
    char text[OS_IPADDR_CSTR_MAXN];
    os_ipaddr_cstr(a, text, sizeof text);
    for (;;) {
        // Gives 1 when connected, a negative value on error and 0 while in progress. After the
        // socket turns writable the outer loop calls it again, and that second call tells whether
        // the connect succeeded.
        int r = os_socket_connect(s, a);
        if (r == 1)
            return 1;
        if (r < 0) {
            int eno = errno;
            LOG2(LOG2_ERR | LOG2_ERRNO, "net", "os_socket_connect %s error: ", text);
            errp_from_errno(e, eno);
            return 0;
        }
        for (;;) {
            // Looked at before each slice, so the limit can be overrun by up to one slice: with
            // 500 ms and nothing happening, the checks fall at about 0, 200, 400 and 600 ms, and
            // the last one gives up. With a limit of 0 only an immediate connect succeeds.
            if (net_time_is_up(start, o->connect_timeout)) {
                ERRP_SET(e, -40, "connection timeout");
                return 0;
            }
            if (net_abort_requested(o->abort_hook, o->connect_timeout)) {
                ERRP_SET(e, -14, "connection aborted");
                return 0;
            }
            int w = os_socket_wait(s, OS_SOCKET_WAIT_WRITE, k_connect_slice_ms);
            // A wait of 0 means the slice passed without news, and goes round to the time and
            // abort checks again.
            if (w > 0)
                break;
            if (w < 0) {
                int eno = errno;
                if (eno == ECONNREFUSED) {
                    ERRP_SET(e, k_refused, "connection refused");
                } else {
                    LOG2(LOG2_ERR | LOG2_ERRNO, "net", "os_socket_wait %s error: ", text);
                    errp_from_errno(e, eno);
                }
                return 0;
            }
        }
    }
}

}  // namespace

int sock_tcp_connect(const char *host, int port, sock_tcp_opts *opts, errp *e)
{
    PL_CHECK("net", opts, "opts", 0);
    if (opts->proxy.protocol != PROXY_NONE)
        return proxy_tcp_connect(host, port, opts, e);
    os_ipaddr a;
    if (!resolve(host, port, &a, e))
        return 0;
    int s = sock_tcp_init(&a, opts, e);
    if (!s)
        return 0;
    if (opts->no_wait) {
        // A result of 0, a connect still under way, is accepted too. The caller must wait for the
        // socket to become writable and learn the outcome itself.
        if (os_socket_connect(s, &a) >= 0)
            return s;
        errp_from_errno(e, errno);
    } else if (sock_connect_imp(s, &a, opts, e)) {
        return s;
    }
    // Reached only after a failed connect; e was filled before this, since closing may change
    // errno.
    os_socket_exit(s);
    return 0;
}

int sock_udp_open(const char *host, int port, errp *e)
{
    os_ipaddr a;
    if (!resolve(host, port, &a, e))
        return 0;
    int s = socket_for(&a, OS_SOCKET_UDP, e);
    if (!s)
        return 0;
    // Connecting a UDP socket only fixes its peer and exchanges no packets, so there is nothing to
    // wait for and anything but 1 is a failure.
    if (os_socket_connect(s, &a) != 1) {
        errp_from_errno(e, errno);
        os_socket_exit(s);
        return 0;
    }
    return s;
}

int sock_close(int sock)
{
    if (sock) {
        // shutdown takes the plain descriptor, one less than the handle: handle 5 is descriptor 4.
        // It ends the connection even if another process still holds a copy of the descriptor,
        // which closing alone would not.
        shutdown(sock - 1, SHUT_RDWR);
        os_socket_exit(sock);
    }
    return 0;
}

// The socket layer reports success as nonzero; this turns it into the usual 0 or -1.
int sock_shutdown(int sock, int how) { return os_socket_kill(sock, how) ? 0 : -1; }

ssize_t sock_send(int sock, const void *data, size_t n) { return os_socket_send(sock, data, n); }

ssize_t sock_recv(int sock, void *buf, size_t n) { return os_socket_recv(sock, buf, n); }

ssize_t sock_urecv(int sock, os_ipaddr *addr, void *buf, size_t n) { return os_socket_urecv(sock, addr, buf, n); }

ssize_t sock_usend(int sock, const os_ipaddr *addr, const void *data, size_t n)
{
    return os_socket_usend(sock, addr, data, n);
}
