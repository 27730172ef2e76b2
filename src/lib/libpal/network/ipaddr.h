// Socket addresses of every family in one record: an IPv4 or IPv6 address
// with a port, or a unix-domain path. The record is a plain value, copied
// by value and owned by its holder; nothing here keeps state or locks.
//
// flags: bit 0 says the address part is set; bits 1-7 hold the family. A
// record whose bit 0 is clear is empty whatever its family and port say.
// Address bytes are in network order, the port a plain number.
//
// The setters parse into a temporary record and change the record only on
// success. A missing pointer is a soft check (the failure value); a family
// outside 0-3 and a change between the unix and an IP family are hard ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/network/ipv4.h"
#include "libpal/network/ipv6.h"
#include "libpal/network/unixaddr.h"

constexpr size_t OS_IPADDR_CSTR_MAXN = 80;

constexpr int OS_IPADDR_FAMILY_NONE = 0;
constexpr int OS_IPADDR_FAMILY_IPV4 = 1;
constexpr int OS_IPADDR_FAMILY_IPV6 = 2;
constexpr int OS_IPADDR_FAMILY_UNIX = 3;

struct os_ipaddr {
    uint8_t flags;  // bit 0 set; family << 1
    uint16_t port;  // 0 for unix addresses
    union {
        os_ipv4 ipv4;
        os_ipv6 ipv6;
        os_unixaddr un;
    };
};

// Flags and port 0.
void os_ipaddr_clear(os_ipaddr *a);
// Clears bit 0 only.
void os_ipaddr_ip_clear(os_ipaddr *a);
int os_ipaddr_is_empty(const os_ipaddr *a);
int os_ipaddr_ip_is_empty(const os_ipaddr *a);
int os_ipaddr_family(const os_ipaddr *a);
// A set IPv4 record becomes its IPv4-mapped IPv6 form for family 2; family 0
// also clears bit 0.
void os_ipaddr_family_set(os_ipaddr *a, int family);
uint16_t os_ipaddr_port(const os_ipaddr *a);
void os_ipaddr_port_set(os_ipaddr *a, uint16_t port);
// An empty source gives only its port and family; a set one its whole
// record.
void os_ipaddr_copy(os_ipaddr *dst, const os_ipaddr *src);

// family 0 any, 1 IPv4, 2 IPv6, 3 unix. The port, then the address text (no
// text: an empty record of the family); 1, or 0 with a unchanged.
int os_ipaddr_set(os_ipaddr *a, const char *host, uint16_t port, int family);
// The address part from text, the port kept; 1 or 0. Family 0 tries IPv4,
// then IPv6. With no record the text is only validated.
int os_ipaddr_ip_cstr_set(os_ipaddr *a, const char *text, int family);
// 4 bytes for family 1, 16 for family 2 (scope 0), the port kept; no bytes:
// an empty record of the family. 1, or 0 for another length.
int os_ipaddr_ip_bin_set(os_ipaddr *a, const void *bytes, size_t len, int family);
int os_ipaddr_bin_set(os_ipaddr *a, const void *bytes, size_t len, int family);
// None clears bit 0.
void os_ipaddr_ipv4_set(os_ipaddr *a, const os_ipv4 *ip);
void os_ipaddr_ipv6_set(os_ipaddr *a, const os_ipv6 *ip);
void os_ipaddr_unix_set(os_ipaddr *a, const os_unixaddr *ua);
// Port 0; 1, or 0 for a path that does not fit.
int os_ipaddr_unix_set_cstr(os_ipaddr *a, const char *path, int abstract);
// The other record's family and address part, the port kept; none clears
// bit 0.
void os_ipaddr_ip_set(os_ipaddr *a, const os_ipaddr *other);

// The record's own IPv4 address; an IPv4-mapped IPv6 record is converted to
// IPv4 in place first. None for unix, other IPv6 and empty records.
os_ipv4 *os_ipaddr_ipv4(os_ipaddr *a);
// The record's own IPv6 address; an IPv4 record is converted to its mapped
// form in place first. None for unix and empty records.
os_ipv6 *os_ipaddr_ipv6(os_ipaddr *a);
os_unixaddr *os_ipaddr_unix(os_ipaddr *a);
// 1 with the last four bytes for an IPv4-mapped address, else 0.
int os_ipaddr_ipv6_to_ipv4(const os_ipv6 *ip6, os_ipv4 *out);

// Empty: 1; unix: 0.
int os_ipaddr_ip_is_any(const os_ipaddr *a);
int os_ipaddr_ip_is_loopback(const os_ipaddr *a);
// IPv4 and its mapped IPv6 form compare equal; two empty records too.
int os_ipaddr_ip_is_equal(const os_ipaddr *a, const os_ipaddr *b);
int os_ipaddr_is_equal(const os_ipaddr *a, const os_ipaddr *b);

// The address part as text: "0.0.0.0" and "::" for empty IP records, an
// empty buffer for an empty unix one. buf, or none when size is below the
// family's minimum.
char *os_ipaddr_ip_cstr(const os_ipaddr *a, char *buf, size_t size);
// "10.0.0.1:80", "[...]:80", the unix path, or "0.0.0.0:%u" without an
// address; size at least OS_IPADDR_CSTR_MAXN. buf, or none.
char *os_ipaddr_cstr(const os_ipaddr *a, char *buf, size_t size);
// os_ipaddr_cstr without the port (IPv6 keeps its brackets; a unix path
// stays whole).
char *os_ipaddr_host_cstr(const os_ipaddr *a, char *buf, size_t size);

int str_is_ipv4(const char *text);
int str_is_ipv6(const char *text);
