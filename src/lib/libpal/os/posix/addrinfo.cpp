/*
 * Wraps getaddrinfo and getnameinfo for address records, converting between the record and the
 * system's socket address with os_sockaddr_save and os_sockaddr_load.
 */
#include "libpal/os/posix/addrinfo.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>

#include "libpal/network/ipaddr.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/sockaddr.h"

int os_addrinfo_addr(const char *host, os_ipaddr *a)
{
    PL_CHECK("pal", host && a, "host && ipaddr", 0);
    struct addrinfo hints = {};
    int family = os_ipaddr_family(a);
    hints.ai_family = family == OS_IPADDR_FAMILY_IPV4 ? AF_INET : family == OS_IPADDR_FAMILY_IPV6 ? AF_INET6 : AF_UNSPEC;
    // Without a socket type the resolver would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    char service[8];
    snprintf(service, sizeof service, "%u", a->port);
    struct addrinfo *res = nullptr;
    // Port 0 passes no service at all; host is then looked up alone.
    if (getaddrinfo(host, a->port ? service : nullptr, &hints, &res) != 0 || !res)
        return 0;
    // Kept aside so the record ends with the port asked for, whatever the save stores there.
    uint16_t port = a->port;
    os_sockaddr_save(a, res->ai_addr);
    a->port = port;
    freeaddrinfo(res);
    return 1;
}

char *os_addrinfo_name(const os_ipaddr *a, char *buf, size_t size)
{
    PL_CHECK("pal", a && buf && size, "ipaddr && data", nullptr);
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, a);
    if (len <= 0)
        return nullptr;
    if (getnameinfo(reinterpret_cast<sockaddr *>(&ss), socklen_t(len), buf, socklen_t(size), nullptr, 0, NI_NAMEREQD) != 0)
        return nullptr;
    return buf;
}
