// IPv4 addresses: four bytes in network order, their dotted text and its
// parser, and a subnet test of three texts. Plain values, no state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t OS_IPV4_CSTR_MAXN = 16;

struct os_ipv4 {
    uint8_t addr[4];
};

void os_ipv4_clear(os_ipv4 *ip);
// 1 for 0.0.0.0 (and, after a failed check, for no address).
int os_ipv4_is_any(const os_ipv4 *ip);
// 1 for 127.0.0.1; 0 for anything else or no address.
int os_ipv4_is_loopback(const os_ipv4 *ip);
int os_ipv4_is_equal(const os_ipv4 *a, const os_ipv4 *b);
// Four decimal parts of 0..255 separated by '.', nothing else; an empty part
// counts as 0. 1, or 0 with the parts read so far left in ip.
int os_ipv4_cstr_set(os_ipv4 *ip, const char *text);
// "%u.%u.%u.%u" into buf (at least OS_IPV4_CSTR_MAXN bytes); buf, or none
// when it is smaller.
char *os_ipv4_cstr(const os_ipv4 *ip, char *buf, size_t size);
// 1 when (a XOR b) AND mask is zero, 0 when not, -1 when a text is not an
// IPv4 address.
int os_ipv4_in_subnet(const char *a, const char *mask, const char *b);
