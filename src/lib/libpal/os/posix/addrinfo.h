// Name resolution into and out of address records, through the system's
// resolver. No state of its own.
#pragma once

#include <cstddef>

struct os_ipaddr;

// Resolves host for a stream socket of the record's family (1 IPv4, 2 IPv6,
// else either) and its port; the first answer goes into a (the port stays
// the one asked). 1, or 0 when the lookup fails.
int os_addrinfo_addr(const char *host, os_ipaddr *a);
// The host name of the address (a name is required, no numeric text); buf,
// or none.
char *os_addrinfo_name(const os_ipaddr *a, char *buf, size_t size);
