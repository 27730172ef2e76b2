// Outgoing connections of the channel library: TCP connects with a time
// limit, buffer sizes, TCP no-delay, an abort hook and an optional proxy,
// and connected UDP sockets. Handles are the socket layer's (descriptor +
// 1) and belong to the caller; every failure leaves no socket open and
// fills the error record. No state, no locks.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "libnet/libnet.h"
#include "libnet/proxy_conf.h"

struct os_ipaddr;

struct sock_tcp_opts {
    int connect_timeout;  // ms for the whole connect; negative never expires
    int buf_size;         // 0: the system's sizes; else receive and send size
    int no_wait;          // one attempt, a started connect counts as success
    proxy_conf proxy;     // protocol PROXY_NONE: direct
    net_abort_hook *abort_hook;  // may be none
};

// The connected handle, or 0 with e filled: -2 (name does not resolve), -40
// "connection timeout", -14 "connection aborted", -461 "connection
// refused", or the code of errno.
int sock_tcp_connect(const char *host, int port, sock_tcp_opts *opts, errp *e);
// A non-blocking UDP socket connected to host and port, or 0 with e.
int sock_udp_open(const char *host, int port, errp *e);
// Shuts both directions down and closes; 0.
int sock_close(int sock);
// 0, or -1.
int sock_shutdown(int sock, int how);
ssize_t sock_send(int sock, const void *data, size_t n);
ssize_t sock_recv(int sock, void *buf, size_t n);
ssize_t sock_urecv(int sock, os_ipaddr *addr, void *buf, size_t n);
ssize_t sock_usend(int sock, const os_ipaddr *addr, const void *data, size_t n);
