// Shared by the proxy reply fuzz targets: the input's bytes are what the
// proxy sends. They wait in a socket pair whose peer end has closed its
// sending side, and the handshake runs on a channel over the other end.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "libnet/libnet.h"
#include "libnet/proxy_conf.h"

using proxy_handshake = int (*)(net_channel *nc, const char *host, int port, const proxy_conf *conf, errp *e);

// The first input byte picks the credentials (bit 0: a user and password)
// and the target (bit 1: a name, else an address); the rest is the reply.
inline int fuzz_proxy_reply(proxy_handshake handshake, const uint8_t *data, size_t size, const char *name_host)
{
    if (size == 0 || size > 60000)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0)
        abort();
    int buf = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    if (size > 1 && send(fds[1], data + 1, size - 1, 0) != ssize_t(size - 1))
        abort();
    shutdown(fds[1], SHUT_WR);
    static auto conf = std::make_unique<proxy_conf>();
    *conf = {};
    if (data[0] & 1) {
        strcpy(conf->user, "user");
        strcpy(conf->pwd, "secret");
    }
    net_channel nc{};
    nc.type = NET_TCP_TYPE;
    nc.handle = fds[0] + 1;
    nc.timeout = 200;
    static auto e = std::make_unique<errp>();
    int r = handshake(&nc, (data[0] & 2) ? name_host : "127.0.0.1", 8080, conf.get(), e.get());
    if (r != 0 && r != -1)
        abort();
    if (r < 0 && e->text[0] == '\0')
        abort();
    close(fds[0]);
    close(fds[1]);
    return 0;
}
