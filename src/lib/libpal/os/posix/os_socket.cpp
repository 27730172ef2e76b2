/*
 * Wraps the socket calls behind integer handles: os_socket_init, os_socket_pair and
 * os_socket_accept add one to the system's descriptor, and the other calls subtract it again
 * before they reach the system. Addresses cross the border through os_sockaddr_load on the way out
 * and save_peer on the way in. Byte counts pass through transfer_result, which turns "try again
 * later" into 0, so a caller normally pairs these calls with a wait for readiness. A handle is
 * given back with os_socket_exit; os_socket_kill merely shuts down traffic and leaves the
 * descriptor open.
 */
#include "libpal/os/posix/os_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/pl_check.h"
#include "libpal/network/ipaddr.h"
#include "libpal/os/sockaddr.h"

namespace {

// An interrupted call counts as "would block", so a signal makes the caller try again instead of
// dropping the connection.
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// Must run before anything else can change errno, because it decides from errno whether -1 is a
// real failure. It leaves errno alone, so the caller can still look at the reason for a 0.
ssize_t transfer_result(ssize_t r) { return r < 0 ? (would_block(errno) ? 0 : -1) : r; }

// Takes the type code already shifted down: 0x101 >> 8 is 1, a stream. The -1 for other kinds is
// what the checks in os_socket_init and os_socket_pair look for.
int kind_of(int code)
{
    switch (code) {
    case 1:
        return SOCK_STREAM;
    case 2:
        return SOCK_DGRAM;
    case 3:
        return SOCK_RAW;
    default:
        return -1;
    }
}

// Takes the low byte of the type code. It runs for unix sockets too, so their type needs a listed
// protocol even though os_socket_init then passes 0 to the system.
int protocol_of(int code, int family)
{
    switch (code) {
    case 1:
        return IPPROTO_TCP;
    case 2:
        return IPPROTO_UDP;
    case 3:
        // ICMP has a separate protocol number in each IP family, so another family has no answer
        // here and is a hard check.
        PL_ASSERT("pal", family == OS_IPADDR_FAMILY_IPV4 || family == OS_IPADDR_FAMILY_IPV6, "0");
        return family == OS_IPADDR_FAMILY_IPV6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    default:
        return -1;
    }
}

int domain_of(int family)
{
    // A family other than IPv6 and unix falls through to IPv4.
    return family == OS_IPADDR_FAMILY_IPV6 ? AF_INET6 : family == OS_IPADDR_FAMILY_UNIX ? AF_UNIX : AF_INET;
}

// The address of an accepted or received peer into a (cleared when the
// system gave none of the three families).
void save_peer(os_ipaddr *a, const sockaddr_storage &ss, socklen_t len)
{
    // The peer address is optional in the public calls, so the null test sits here once for them.
    if (!a)
        return;
    // A length too short for the family field means the system wrote no address, for instance for
    // a datagram from an unbound unix socket. The length is tested first because ss is not
    // initialised by the callers and its family would be garbage.
    if (len >= sizeof(sa_family_t) &&
        (ss.ss_family == AF_INET || ss.ss_family == AF_INET6 || ss.ss_family == AF_UNIX))
        os_sockaddr_save(a, reinterpret_cast<const sockaddr *>(&ss));
    else
        os_ipaddr_clear(a);
}

// Reads an int through arg, so arg must point to a whole int even for on/off options.
int set_int_opt(int fd, int level, int name, const void *arg)
{
    PL_CHECK("pal", arg, "arg", 0);
    return setsockopt(fd, level, name, arg, sizeof(int)) == 0;
}

// The text in what is the one the failed check reports, which lets each option name its own
// argument.
int get_int_opt(int fd, int level, int name, void *arg, const char *what)
{
    PL_CHECK("pal", arg, what, 0);
    int v = 0;
    socklen_t len = sizeof v;
    // The output is written on failure as well, so the caller gets 0 rather than an old value.
    int ok = getsockopt(fd, level, name, &v, &len) == 0;
    *static_cast<int *>(arg) = ok ? v : 0;
    return ok;
}

// One routine for both directions: a given to means send, otherwise it receives, and from merely
// asks for the sender. A send without an address therefore cannot go through here, which is why
// os_socket_sendv builds its own message.
ssize_t msg_transfer(int sock, const os_ipaddr *to, os_ipaddr *from, const struct iovec *list, int count)
{
    sockaddr_storage ss;
    msghdr msg = {};
    // The system structure has no const form for the list; the cast changes the type only, and a
    // receive writes into the buffers the entries point to.
    msg.msg_iov = const_cast<struct iovec *>(list);
    msg.msg_iovlen = size_t(count);
    if (to) {
        int len = os_sockaddr_load(&ss, to);
        if (len <= 0)
            return -1;
        msg.msg_name = &ss;
        msg.msg_namelen = socklen_t(len);
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it the
        // process would get SIGPIPE.
        return transfer_result(sendmsg(sock - 1, &msg, MSG_NOSIGNAL));
    }
    if (from) {
        msg.msg_name = &ss;
        msg.msg_namelen = sizeof ss;
    }
    // The address is saved on success only, so errno from a failed recvmsg reaches transfer_result
    // unchanged.
    ssize_t r = recvmsg(sock - 1, &msg, 0);
    if (r >= 0)
        save_peer(from, ss, msg.msg_namelen);
    return transfer_result(r);
}

// The address getsockname or getpeername gives for sock into a; 1, or 0.
int save_name(int (*get)(int, sockaddr *, socklen_t *), int sock, os_ipaddr *a)
{
    // getsockname and getpeername share one signature, so the caller passes the one it wants. A
    // null a still gives 1 when the system call succeeds.
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (get(sock - 1, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return 0;
    save_peer(a, ss, len);
    return 1;
}

}  // namespace

int os_socket_init(int type, int family)
{
    PL_CHECK("pal", type, "type", 0);
    // OS_SOCKET_UDP, 0x202, splits into kind 2 and protocol 2, giving SOCK_DGRAM and IPPROTO_UDP.
    int t = kind_of(type >> 8);
    int p = protocol_of(type & 0xff, family);
    PL_CHECK("pal", t >= 0 && p >= 0, "t >= 0 && p >= 0", 0);
    int domain = domain_of(family);
    // Both flags go into the creating call, so no other thread can fork and exec between creation
    // and a later fcntl. Unix sockets take protocol 0 since the IP protocol numbers mean nothing
    // to them.
    int fd = socket(domain, t | SOCK_NONBLOCK | SOCK_CLOEXEC, domain == AF_UNIX ? 0 : p);
    PL_CHECK("pal", fd >= 0, "fd >= 0", 0);
    // Descriptor 0 is valid and becomes handle 1, which keeps 0 free to mean "no socket".
    return fd + 1;
}

int os_socket_pair(int type, int pair[2])
{
    PL_CHECK("pal", type && pair, "type && pair", 0);
    // The protocol byte is ignored for a pair. On failure pair is left as the caller had it.
    int t = kind_of(type >> 8);
    PL_CHECK("pal", t >= 0, "t >= 0", 0);
    int fds[2];
    if (socketpair(AF_UNIX, t | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    pair[0] = fds[0] + 1;
    pair[1] = fds[1] + 1;
    return 1;
}

int os_socket_ctrl(int sock, unsigned long code, void *arg)
{
    PL_CHECK("pal", sock, "sock", 0);
    int fd = sock - 1;
    switch (code) {
    case OS_SOCKET_CTRL_SET_BLOCK: {
        PL_CHECK("pal", arg, "arg", 0);
        // The flags are read first and written back with one bit changed, so the descriptor's
        // other status flags survive.
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0)
            return 0;
        // Once a socket is made blocking, the transfer calls can wait inside the system instead of
        // giving 0 at once.
        fl = *static_cast<int *>(arg) ? fl & ~O_NONBLOCK : fl | O_NONBLOCK;
        return fcntl(fd, F_SETFL, fl) == 0;
    }
    case OS_SOCKET_CTRL_GET_BLOCK: {
        PL_CHECK("pal", arg, "pis_block", 0);
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0)
            return 0;
        *static_cast<int *>(arg) = (fl & O_NONBLOCK) ? 0 : 1;
        return 1;
    }
    case OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE:
        return set_int_opt(fd, SOL_SOCKET, SO_RCVBUF, arg);
    case OS_SOCKET_CTRL_GET_RECV_BUFF_SIZE:
        return get_int_opt(fd, SOL_SOCKET, SO_RCVBUF, arg, "pbuff_size");
    case OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE:
        return set_int_opt(fd, SOL_SOCKET, SO_SNDBUF, arg);
    case OS_SOCKET_CTRL_GET_SEND_BUFF_SIZE:
        return get_int_opt(fd, SOL_SOCKET, SO_SNDBUF, arg, "pbuff_size");
    case OS_SOCKET_CTRL_SET_TCP_NODELAY:
        return set_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, arg);
    case OS_SOCKET_CTRL_GET_TCP_NODELAY:
        return get_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, arg, "penable");
    case OS_SOCKET_CTRL_SET_KEEPINTVL:
        return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPINTVL, arg);
    case OS_SOCKET_CTRL_SET_KEEPALIVE:
        return set_int_opt(fd, SOL_SOCKET, SO_KEEPALIVE, arg);
    case OS_SOCKET_CTRL_SET_KEEPIDLE:
        return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPIDLE, arg);
    case OS_SOCKET_CTRL_SET_KEEPCNT:
        return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPCNT, arg);
    case OS_SOCKET_CTRL_ADD_MEMBERSHIP: {
        PL_CHECK("pal", arg, "arg", 0);
        // The group arrives as text; text that does not parse gives 0 before the socket is
        // touched.
        os_ipv4 group;
        if (!os_ipv4_cstr_set(&group, static_cast<const char *>(arg)))
            return 0;
        ip_mreq req = {};
        memcpy(&req.imr_multiaddr, group.addr, 4);
        // INADDR_ANY leaves the choice of the network interface to the system.
        req.imr_interface.s_addr = htonl(INADDR_ANY);
        return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) == 0;
    }
    // OS_SOCKET_CTRL_SET_OPT_4000 has no case of its own and ends here, logged like an unknown
    // code.
    default:
        LOG2(LOG2_ERR, "pal", "unknown socket ctrl: %lu\n", code);
        return 0;
    }
}

// Can be called again on the same socket to follow a pending connect: the first call usually gives
// 0 with EINPROGRESS, repeats give 0 with EALREADY, and EISCONN at the end counts as success.
int os_socket_connect(int sock, const os_ipaddr *addr)
{
    PL_CHECK("pal", sock && addr, "sock && addr", -1);
    PL_CHECK("pal", !os_ipaddr_is_empty(addr), "!os_ipaddr_is_empty(addr)", -1);
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, addr);
    if (len <= 0)
        return -1;
    if (connect(sock - 1, reinterpret_cast<sockaddr *>(&ss), socklen_t(len)) == 0 || errno == EISCONN)
        return 1;
    // EAGAIN also lands here, which a non-blocking unix socket gives when the listener's queue is
    // full.
    return errno == EINPROGRESS || errno == EALREADY || would_block(errno) ? 0 : -1;
}

int os_socket_reuse_addr_port(int sock)
{
    PL_CHECK("pal", sock, "sock", 0);
    int on = 1;
    // The second option is tried even when the first fails, so one unsupported option does not
    // cost the other.
    int ok = 1;
    if (setsockopt(sock - 1, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        LOG2(LOG2_DBG | LOG2_ERRNO, "pal", "reuseaddr: error: ");
        ok = 0;
    }
    if (setsockopt(sock - 1, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
        LOG2(LOG2_DBG | LOG2_ERRNO, "pal", "reuseport: error: ");
        ok = 0;
    }
    return ok;
}

int os_socket_bind(int sock, const os_ipaddr *addr)
{
    PL_CHECK("pal", sock && addr, "sock && addr", 0);
    // The option has to be set before bind. It keeps an IPv6 wildcard socket from claiming the
    // IPv4 side of the port, so a separate IPv4 socket can bind the same number. A failure is
    // logged and the bind still goes ahead.
    if (os_ipaddr_family(addr) == OS_IPADDR_FAMILY_IPV6) {
        int on = 1;
        if (setsockopt(sock - 1, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
            LOG2(LOG2_DBG | LOG2_ERRNO, "pal", "set only ipv6 error: ");
    }
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, addr);
    return len > 0 && bind(sock - 1, reinterpret_cast<sockaddr *>(&ss), socklen_t(len)) == 0;
}

int os_socket_listen(int sock, int backlog)
{
    PL_CHECK("pal", sock, "sock", 0);
    return listen(sock - 1, backlog) == 0;
}

int os_socket_accept(int sock, os_ipaddr *addr)
{
    PL_CHECK("pal", sock, "sock", 0);
    sockaddr_storage ss;
    socklen_t len = OS_SOCKADDR_MAXN;
    // The new descriptor does not inherit these flags from the listener on Linux, so they are
    // asked for here.
    int fd = accept4(sock - 1, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return 0;
    // Unix sockets have no TCP level, so the option is limited to the IP families. Its result is
    // not read: the connection is handed out even when the option could not be set.
    if (ss.ss_family == AF_INET || ss.ss_family == AF_INET6) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    save_peer(addr, ss, len);
    return fd + 1;
}

int os_socket_local(int sock, os_ipaddr *addr)
{
    PL_CHECK("pal", sock, "sock", 0);
    return save_name(getsockname, sock, addr);
}

int os_socket_peer(int sock, os_ipaddr *addr)
{
    PL_CHECK("pal", sock, "sock", 0);
    return save_name(getpeername, sock, addr);
}

int os_socket_kill(int sock, int how)
{
    PL_CHECK("pal", sock, "sock", 0);
    // Negative values count as 0, the receive side. The descriptor stays open afterwards and still
    // needs os_socket_exit.
    int h = how <= 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    if (shutdown(sock - 1, h) == 0)
        return 1;
    // The log shows the handle, not the descriptor: descriptor 7 appears as 0x8.
    LOG2(LOG2_VERB | LOG2_ERRNO, "pal", "kill: %p failed, eno: %d error: ", reinterpret_cast<void *>(intptr_t(sock)),
         errno);
    return 0;
}

// The handle must not be used again after this: the system may give the same descriptor number to
// the next file or socket opened.
int os_socket_exit(int sock)
{
    PL_CHECK("pal", sock, "sock", 0);
    if (close(sock - 1) == 0)
        return 1;
    LOG2(LOG2_ERR, "pal", "close: %p failed, errno: %d\n", reinterpret_cast<void *>(intptr_t(sock)), errno);
    return 0;
}

ssize_t os_socket_recv(int sock, void *buf, size_t n)
{
    PL_CHECK("pal", sock && buf, "sock && data", -1);
    if (n == 0)
        return 0;
    // A peer's close leaves errno as it was, so a caller that tells it from "nothing ready" by
    // errno has to clear errno before the call.
    return transfer_result(recv(sock - 1, buf, n, 0));
}

ssize_t os_socket_send(int sock, const void *data, size_t n)
{
    PL_CHECK("pal", sock && data, "sock && data", -1);
    if (n == 0)
        return 0;
    // The count may be smaller than n when the socket's buffer has little room; the caller sends
    // the rest later.
    return transfer_result(send(sock - 1, data, n, MSG_NOSIGNAL));
}

ssize_t os_socket_urecv(int sock, os_ipaddr *addr, void *buf, size_t n)
{
    PL_CHECK("pal", sock && buf, "sock && data", -1);
    if (n == 0)
        return 0;
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    // For a datagram socket one call takes one datagram, and what does not fit in n bytes is lost.
    // An empty datagram gives 0, the same result as nothing ready, but with addr filled in.
    ssize_t r = recvfrom(sock - 1, buf, n, 0, reinterpret_cast<sockaddr *>(&ss), &len);
    if (r >= 0)
        save_peer(addr, ss, len);
    return transfer_result(r);
}

ssize_t os_socket_usend(int sock, const os_ipaddr *addr, const void *data, size_t n)
{
    PL_CHECK("pal", sock && addr && data, "sock && addr && data", -1);
    // The address is tested before the length, so an empty address gives -1 even with nothing to
    // send. With n 0 no datagram goes out.
    if (os_ipaddr_is_empty(addr))
        return -1;
    if (n == 0)
        return 0;
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, addr);
    if (len <= 0)
        return -1;
    return transfer_result(sendto(sock - 1, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&ss), socklen_t(len)));
}

ssize_t os_socket_recvv(int sock, const struct iovec *list, int count)
{
    PL_CHECK("pal", sock && list && count > 0, "sock && list && size", -1);
    return msg_transfer(sock, nullptr, nullptr, list, count);
}

ssize_t os_socket_sendv(int sock, const struct iovec *list, int count)
{
    PL_CHECK("pal", sock && list && count > 0, "sock && list && size", -1);
    msghdr msg = {};
    msg.msg_iov = const_cast<struct iovec *>(list);
    msg.msg_iovlen = size_t(count);
    return transfer_result(sendmsg(sock - 1, &msg, MSG_NOSIGNAL));
}

ssize_t os_socket_urecvv(int sock, os_ipaddr *addr, const struct iovec *list, int count)
{
    PL_CHECK("pal", sock && list && count > 0, "sock && list && size", -1);
    // A caller who does not want the sender gets this scratch record instead, so msg_transfer
    // still takes its path with an address.
    os_ipaddr ignored;
    return msg_transfer(sock, nullptr, addr ? addr : &ignored, list, count);
}

ssize_t os_socket_usendv(int sock, const os_ipaddr *addr, const struct iovec *list, int count)
{
    PL_CHECK("pal", sock && addr && list && count > 0, "sock && addr && list && size", -1);
    if (os_ipaddr_is_empty(addr))
        return -1;
    return msg_transfer(sock, addr, nullptr, list, count);
}
