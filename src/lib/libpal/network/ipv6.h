// IPv6 addresses: sixteen bytes in network order with the interface index of
// a scoped address, their text in the full eight-group form and the parser
// of the standard text forms (with "::", an IPv4 tail and a "%zone").
// Plain values, no state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t OS_IPV6_CSTR_MAXN = 60;

struct os_ipv6 {
    uint32_t scope;  // interface index of a scoped address
    uint8_t addr[16];
};

void os_ipv6_clear(os_ipv6 *ip);
// All sixteen bytes zero (the scope is not looked at).
int os_ipv6_is_any(const os_ipv6 *ip);
int os_ipv6_is_loopback(const os_ipv6 *ip);
int os_ipv6_is_linklocal(const os_ipv6 *ip);
int os_ipv6_is_sitelocal(const os_ipv6 *ip);
int os_ipv6_is_multicast(const os_ipv6 *ip);
int os_ipv6_is_mc_linklocal(const os_ipv6 *ip);
// Link-local or multicast link-local: an address of a link, whose scope
// counts.
int os_ipv6_is_link_scoped(const os_ipv6 *ip);
// The addresses of a link (link-local or multicast link-local in a) need
// the same scope too.
int os_ipv6_is_equal(const os_ipv6 *a, const os_ipv6 *b);
// 1, or 0 for a text that is not an IPv6 address (ip may then hold parts).
// "::ffff:" or "::" before an IPv4 text gives the mapped or compatible
// address; a decimal zone after '%' gives the scope, any other zone 0.
int os_ipv6_cstr_set(os_ipv6 *ip, const char *text);
// Eight groups of four lower-case digits, then "%scope" for the addresses
// of a link; into buf of at least OS_IPV6_CSTR_MAXN bytes. buf, or none.
char *os_ipv6_cstr(const os_ipv6 *ip, char *buf, size_t size);
