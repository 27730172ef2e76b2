/*
 * Translates between os_ipaddr records and the structures the socket calls take. The two functions
 * mirror each other: os_sockaddr_save reads what the system filled in, os_sockaddr_load builds
 * what it is to be given. IP address bytes stay in network order throughout, while ports are kept
 * in host order in the record and swapped at this border.
 */
#include "libpal/os/sockaddr.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "libpal/network/ipaddr.h"
#include "libpal/env/pl_check.h"

// Callers pass a sockaddr_storage to os_sockaddr_load, which clears OS_SOCKADDR_MAXN bytes; a
// smaller structure would be overrun.
static_assert(sizeof(sockaddr_storage) >= OS_SOCKADDR_MAXN);

int os_sockaddr_save(os_ipaddr *a, const struct sockaddr *sa)
{
    PL_CHECK("pal", a && sa, "ipaddr && addr", 0);
    os_ipaddr_clear(a);
    switch (sa->sa_family) {
    case AF_INET: {
        auto *in = reinterpret_cast<const sockaddr_in *>(sa);
        os_ipaddr_ip_bin_set(a, &in->sin_addr, 4, OS_IPADDR_FAMILY_IPV4);
        a->port = ntohs(in->sin_port);
        return int(sizeof(sockaddr_in));
    }
    case AF_INET6: {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        os_ipaddr_ip_bin_set(a, &in6->sin6_addr, 16, OS_IPADDR_FAMILY_IPV6);
        // The scope names a network interface and matters for link-scoped addresses; for others
        // the record keeps what clearing left.
        if (os_ipv6_is_link_scoped(&a->ipv6))
            a->ipv6.scope = in6->sin6_scope_id;
        a->port = ntohs(in6->sin6_port);
        return int(sizeof(sockaddr_in6));
    }
    case AF_UNIX: {
        auto *un = reinterpret_cast<const sockaddr_un *>(sa);
        // The extra byte is for the terminator, since the system's path field may be full without
        // one.
        char name[sizeof un->sun_path + 1];
        // An abstract name starts with a zero byte followed by the name. Two zero bytes mean no
        // name, which is stored as an empty path.
        bool abstract = un->sun_path[0] == '\0' && un->sun_path[1] != '\0';
        const char *from = abstract ? un->sun_path + 1 : un->sun_path;
        size_t n = strnlen(from, abstract ? OS_UNIXADDR_ABSTRACT_MAX : OS_UNIXADDR_PATH_MAX);
        memcpy(name, from, n);
        name[n] = '\0';
        os_ipaddr_unix_set_cstr(a, name, abstract);
        return int(sizeof(sockaddr_un));
    }
    default:
        PL_ASSERT("pal", false, "0");
        return 0;
    }
}

int os_sockaddr_load(void *sa, const os_ipaddr *a)
{
    PL_CHECK("pal", sa && a, "addr && ipaddr", 0);
    // Later steps rely on these zeros: a wildcard address, an unset scope, an unnamed unix socket
    // and the end of a path are simply left unwritten.
    memset(sa, 0, OS_SOCKADDR_MAXN);
    bool any = os_ipaddr_ip_is_any(a);
    switch (os_ipaddr_family(a)) {
    case OS_IPADDR_FAMILY_IPV4: {
        auto *in = static_cast<sockaddr_in *>(sa);
        in->sin_family = AF_INET;
        in->sin_port = htons(a->port);
        if (!any)
            memcpy(&in->sin_addr, a->ipv4.addr, 4);
        return int(sizeof(sockaddr_in));
    }
    case OS_IPADDR_FAMILY_IPV6: {
        auto *in6 = static_cast<sockaddr_in6 *>(sa);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(a->port);
        if (!any) {
            memcpy(&in6->sin6_addr, a->ipv6.addr, 16);
            if (os_ipv6_is_link_scoped(&a->ipv6))
                in6->sin6_scope_id = a->ipv6.scope;
        }
        return int(sizeof(sockaddr_in6));
    }
    case OS_IPADDR_FAMILY_UNIX: {
        auto *un = static_cast<sockaddr_un *>(sa);
        un->sun_family = AF_UNIX;
        if (!os_ipaddr_is_empty(a)) {
            size_t n = strnlen(a->un.path, sizeof a->un.path);
            if (a->un.abstract) {
                // The leading zero byte and one spare byte take their share: with the 108 byte
                // field of Linux, an abstract name may have 106 bytes and a path 107.
                PL_CHECK("pal", n < sizeof(un->sun_path) - 1, "n < sizeof(addru->sun_path) - 1", 0);
                memcpy(un->sun_path + 1, a->un.path, n);
            } else {
                PL_CHECK("pal", n < sizeof(un->sun_path), "n < sizeof(addru->sun_path)", 0);
                memcpy(un->sun_path, a->un.path, n);
            }
        }
        // The full length is given for abstract names too. The system then counts the trailing
        // zeros as part of the name, so the other end must use the full length as well.
        return int(sizeof(sockaddr_un));
    }
    default:
        PL_ASSERT("pal", false, "0");
        return 0;
    }
}
