// A thin layer over the system's socket calls. A socket handle is the
// descriptor plus one (0 is no socket); addresses are os_ipaddr records.
// Sockets made here are non-blocking and close on exec.
//
// A call that would block (no data or room yet, or interrupted) gives 0;
// errors give -1 (counts) or 0 (handles and yes/no results) with errno as
// the system set it. A missing handle, buffer or address is a soft check.
// No state is kept: threads may use different sockets freely.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

struct os_ipaddr;

// Type codes: (kind << 8) | protocol; kind 1 stream, 2 datagram, 3 raw;
// protocol 1 TCP, 2 UDP, 3 ICMP (ICMPv6 in the IPv6 family).
constexpr int OS_SOCKET_TCP = 0x101;
constexpr int OS_SOCKET_UDP = 0x202;

// Codes of os_socket_ctrl; arg points to an int unless said otherwise.
enum : unsigned long {
    OS_SOCKET_CTRL_SET_BLOCK = 0,  // non-zero: blocking
    OS_SOCKET_CTRL_GET_BLOCK = 1,  // out: 1 blocking, 0 not
    OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE = 2,
    OS_SOCKET_CTRL_GET_RECV_BUFF_SIZE = 3,  // out, 0 on failure
    OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE = 4,
    OS_SOCKET_CTRL_GET_SEND_BUFF_SIZE = 5,
    OS_SOCKET_CTRL_SET_TCP_NODELAY = 6,
    OS_SOCKET_CTRL_GET_TCP_NODELAY = 7,  // out, 0 on failure
    OS_SOCKET_CTRL_SET_KEEPINTVL = 8,    // seconds between probes
    OS_SOCKET_CTRL_SET_KEEPALIVE = 9,
    OS_SOCKET_CTRL_SET_OPT_4000 = 10,  // a target-only option: refused here
    OS_SOCKET_CTRL_SET_KEEPIDLE = 11,  // seconds
    OS_SOCKET_CTRL_SET_KEEPCNT = 12,
    OS_SOCKET_CTRL_ADD_MEMBERSHIP = 13,  // arg: dotted IPv4 group text
};

// family: 1 IPv4, 2 IPv6, 3 unix. A new handle, or 0.
int os_socket_init(int type, int family);
// A connected unix-domain pair of the type's kind; 1, or 0.
int os_socket_pair(int type, int pair[2]);
// 1, or 0 on failure and for an unlisted code (logged).
int os_socket_ctrl(int sock, unsigned long code, void *arg);
// 1 connected (or already), 0 in progress or would block, -1 error.
int os_socket_connect(int sock, const os_ipaddr *addr);
// Address and port reuse on; 1, or 0 when either failed (each logged).
int os_socket_reuse_addr_port(int sock);
// An IPv6 address makes the socket IPv6-only first. 1 or 0.
int os_socket_bind(int sock, const os_ipaddr *addr);
int os_socket_listen(int sock, int backlog);
// A new non-blocking handle with TCP no-delay, the peer into addr when
// given; 0 when nothing is pending or on error.
int os_socket_accept(int sock, os_ipaddr *addr);
int os_socket_local(int sock, os_ipaddr *addr);
int os_socket_peer(int sock, os_ipaddr *addr);
// how: 0 receive side, 1 send side, 2 or more both. 1 or 0.
int os_socket_kill(int sock, int how);
// Closes the descriptor; 1 or 0.
int os_socket_exit(int sock);

// Bytes received; 0 when n is 0, when nothing is ready (errno EAGAIN) and
// when the peer has closed (errno unchanged); -1 on error.
ssize_t os_socket_recv(int sock, void *buf, size_t n);
// Bytes sent; 0 when n is 0 or the send would block; -1 on error. A closed
// connection gives -1, never SIGPIPE.
ssize_t os_socket_send(int sock, const void *data, size_t n);
// With the sender's address (addr may be none).
ssize_t os_socket_urecv(int sock, os_ipaddr *addr, void *buf, size_t n);
// To addr; an empty address gives -1.
ssize_t os_socket_usend(int sock, const os_ipaddr *addr, const void *data, size_t n);
ssize_t os_socket_recvv(int sock, const struct iovec *list, int count);
ssize_t os_socket_sendv(int sock, const struct iovec *list, int count);
ssize_t os_socket_urecvv(int sock, os_ipaddr *addr, const struct iovec *list, int count);
ssize_t os_socket_usendv(int sock, const os_ipaddr *addr, const struct iovec *list, int count);
