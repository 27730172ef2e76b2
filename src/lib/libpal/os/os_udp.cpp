/*
 * Opens datagram sockets with a fixed peer, so that os_udp_send needs no address, and uses 0 as
 * the handle for none.
 */
#include "libpal/os/os_udp.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "libpal/env/log2_entry.h"
#include "libpal/env/pl_check.h"

int os_udp_open(const char *host, int port)
{
    PL_CHECK("pal", host, "host", 0);
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    // The zeroed family admits both IPv4 and IPv6 answers.
    struct addrinfo hints = {};
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo(host, service, &hints, &res);
    if (rc != 0 || !res) {
        LOG2(LOG2_DBG, "pal", "failed to resolve name %s port %s error: %s\n", host, service, gai_strerror(rc));
        return 0;
    }
    int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    // A failed socket or connect leaves fd at -1, so the addition gives 0, while descriptor 0
    // becomes handle 1.
    return fd + 1;
}

ssize_t os_udp_send(int udp, const void *data, size_t n)
{
    PL_CHECK("pal", udp && data, "udp && data", -1);
    return send(udp - 1, data, n, 0);
}

void os_udp_close(int udp)
{
    if (udp)
        close(udp - 1);
}
