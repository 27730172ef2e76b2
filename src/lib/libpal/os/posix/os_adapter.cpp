/*
 * Walks the system's interface address list, either to pick one IPv4 text or to print every entry
 * that has an address. Both public calls hold the list in an ifaddrs_list, so each return path
 * releases it, and both filter with is_ip before host_text, which reads the address without
 * checking it.
 */
#include "libpal/os/posix/os_adapter.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/network/ipaddr.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_safe.h"

namespace {

// The interface list, released when it goes.
struct ifaddrs_list {
    struct ifaddrs *head = nullptr;
    ifaddrs_list()
    {
        if (getifaddrs(&head) != 0) {
            LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "getifaddrs error: ");
            // A null head is how callers learn of the failure, and it keeps the destructor from
            // freeing anything.
            head = nullptr;
        }
    }
    ~ifaddrs_list()
    {
        if (head)
            freeifaddrs(head);
    }
    // A copy would free the same list twice.
    ifaddrs_list(const ifaddrs_list &) = delete;
    ifaddrs_list &operator=(const ifaddrs_list &) = delete;
};

bool is_ip(const struct ifaddrs *it)
{
    // An interface without an address has a null ifa_addr, so that test must come first.
    return it->ifa_addr && (it->ifa_addr->sa_family == AF_INET || it->ifa_addr->sa_family == AF_INET6);
}

// The numeric host text of an IP entry; false (logged) when it has none.
bool host_text(const struct ifaddrs *it, char *host, size_t size)
{
    // getnameinfo expects the length that belongs to the family.
    socklen_t len = it->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    int err = getnameinfo(it->ifa_addr, len, host, socklen_t(size), nullptr, 0, NI_NUMERICHOST);
    if (err != 0) {
        LOG2(LOG2_ERR, "pal", "getnameinfo() failed: %s\n", gai_strerror(err));
        return false;
    }
    return true;
}

const char *family_name(int family)
{
    switch (family) {
    case AF_PACKET:
        return "AF_PACKET";
    case AF_INET:
        return "AF_INET";
    case AF_INET6:
        return "AF_INET6";
    default:
        return "???";
    }
}

}  // namespace

int os_adapter_get_active_ip(char *buf, size_t size)
{
    PL_CHECK("pal", buf && size, "buf && size", -1);
    // Emptied before the list is fetched, so a failed fetch or a fruitless search leaves an empty
    // text.
    buf[0] = '\0';
    ifaddrs_list list;
    if (!list.head)
        return -1;
    for (struct ifaddrs *it = list.head; it; it = it->ifa_next) {
        char host[NI_MAXHOST];
        if (!is_ip(it) || !host_text(it, host, sizeof host))
            continue;
        if (strcmp(host, "127.0.0.1") != 0 && str_is_ipv4(host))
            return str_safecopy(buf, size, host) == 0 ? 0 : -1;
    }
    return -1;
}

int os_adapter_show(void)
{
    ifaddrs_list list;
    if (!list.head)
        return -1;
    // An interface has one entry per address, so its name can appear on several lines.
    for (struct ifaddrs *it = list.head; it; it = it->ifa_next) {
        if (!it->ifa_addr)
            continue;
        int family = it->ifa_addr->sa_family;
        printf("%-8s %s (%d)\n", it->ifa_name, family_name(family), family);
        char host[NI_MAXHOST];
        if (is_ip(it) && host_text(it, host, sizeof host))
            printf("\t\taddress: <%s>\n", host);
    }
    fflush(stdout);
    return 0;
}
