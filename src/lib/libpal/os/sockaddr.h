// Conversions between address records and the system's socket address
// structures. No state.
#pragma once

#include <cstddef>

struct os_ipaddr;
struct sockaddr;

// The size of the buffer os_sockaddr_load fills.
constexpr size_t OS_SOCKADDR_MAXN = 128;

// Clears a, then fills it from an AF_INET, AF_INET6 or AF_UNIX address; the
// length of that family's structure (16, 28, 110). Another family is a hard
// check.
int os_sockaddr_save(os_ipaddr *a, const struct sockaddr *sa);
// Zeroes the OS_SOCKADDR_MAXN bytes at sa and writes a's socket address; its
// length, or 0 for a unix path that does not fit (soft check). A record of
// no family is a hard check.
int os_sockaddr_load(void *sa, const os_ipaddr *a);
