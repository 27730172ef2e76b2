/*
 * Handles IPv4 addresses as four bytes in the order they are written, so text, comparison and
 * masking work byte by byte with no swapping for the host.
 */
#include "libpal/network/ipv4.h"

#include <cstdio>
#include <cstring>

#include "libpal/env/pl_check.h"

void os_ipv4_clear(os_ipv4 *ip)
{
    PL_CHECK("pal", ip, "ip", );
    memset(ip->addr, 0, sizeof ip->addr);
}

int os_ipv4_is_any(const os_ipv4 *ip)
{
    PL_CHECK("pal", ip, "ip", 1);
    return (ip->addr[0] | ip->addr[1] | ip->addr[2] | ip->addr[3]) == 0;
}

int os_ipv4_is_loopback(const os_ipv4 *ip)
{
    PL_CHECK("pal", ip, "ip", 0);
    return ip->addr[0] == 127 && ip->addr[1] == 0 && ip->addr[2] == 0 && ip->addr[3] == 1;
}

int os_ipv4_is_equal(const os_ipv4 *a, const os_ipv4 *b)
{
    PL_CHECK("pal", a && b, "ipv4 && other", 0);
    return memcmp(a->addr, b->addr, sizeof a->addr) == 0;
}

int os_ipv4_cstr_set(os_ipv4 *ip, const char *text)
{
    PL_CHECK("pal", ip && text, "ipv4 && cstr", 0);
    int part = 0;
    unsigned value = 0;
    for (const char *p = text;; p++) {
        if (*p >= '0' && *p <= '9') {
            value = value * 10 + unsigned(*p - '0');
            // Checking after each digit keeps value from overflowing on a long run of digits.
            if (value > 255)
                return 0;
        } else if (*p == '.' || *p == '\0') {
            if (part > 3)
                return 0;
            ip->addr[part++] = uint8_t(value);
            value = 0;
            if (*p == '\0')
                return part == 4;
        } else {
            return 0;
        }
    }
}

char *os_ipv4_cstr(const os_ipv4 *ip, char *buf, size_t size)
{
    PL_CHECK("pal", ip && buf && size >= OS_IPV4_CSTR_MAXN, "ipv4 && data && maxn >= OS_IPV4_CSTR_MAXN", nullptr);
    snprintf(buf, size, "%u.%u.%u.%u", ip->addr[0], ip->addr[1], ip->addr[2], ip->addr[3]);
    return buf;
}

int os_ipv4_in_subnet(const char *a, const char *mask, const char *b)
{
    os_ipv4 ia, im, ib;
    if (!a || !mask || !b || !os_ipv4_cstr_set(&ia, a) || !os_ipv4_cstr_set(&im, mask) || !os_ipv4_cstr_set(&ib, b))
        return -1;
    for (int i = 0; i < 4; i++) {
        if ((ia.addr[i] ^ ib.addr[i]) & im.addr[i])
            return 0;
    }
    return 1;
}
