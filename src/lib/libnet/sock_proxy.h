// TCP connections through a proxy: a direct connect to the proxy, then the
// HTTP CONNECT, SOCKS4 or SOCKS5 handshake over a channel on that socket.
// Each handshake reads exactly the proxy's reply (nothing of the target's
// bytes), and the whole of it is limited by the connect timeout. Every
// failure fills the error record; no socket stays open. No state.
#pragma once

#include "libpal/comm/verrmsg.h"

struct net_channel;
struct proxy_conf;
struct sock_tcp_opts;

// The socket connected to host and port through opts->proxy, or 0 with e.
int proxy_tcp_connect(const char *host, int port, sock_tcp_opts *opts, errp *e);
// 0 when the proxy on nc has opened the way to host and port; -1 with e.
int proxy_http_init(net_channel *nc, const char *host, int port, const proxy_conf *conf, errp *e);
int proxy_sock4_init(net_channel *nc, const char *host, int port, const proxy_conf *conf, errp *e);
int proxy_sock5_init(net_channel *nc, const char *host, int port, const proxy_conf *conf, errp *e);
