/*
 * Converts, compares and prints address records whose flags byte tells which union member is live.
 * Text is parsed into a temporary record first and reaches the caller's record only when the parse
 * succeeds. The mapped IPv6 form links the two IP families: os_ipaddr_ipv4 and os_ipaddr_ipv6
 * convert the record they are given, while comparison works on local copies. Since the members
 * share storage, a pointer got from one of these accessors must not be used after the other has
 * converted the record.
 */
#include "libpal/network/ipaddr.h"

#include <cstring>

#include "libpal/env/pl_check.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr uint8_t k_set = 0x01;

int family_of(const os_ipaddr *a) { return a->flags >> 1; }
bool is_set(const os_ipaddr *a) { return a->flags & k_set; }
// A set IPv6 record gets 2 << 1 | 1 = 5, an empty one 4.
uint8_t flags_of(int family, bool set) { return uint8_t(family << 1 | (set ? k_set : 0)); }

void check_family(int family) { PL_ASSERT("pal", family >= 0 && family <= OS_IPADDR_FAMILY_UNIX, "0"); }

void to_mapped(os_ipaddr *a)
{
    os_ipv6 ip6 = {};
    ip6.addr[10] = ip6.addr[11] = 0xff;
    memcpy(ip6.addr + 12, a->ipv4.addr, 4);
    a->ipv6 = ip6;
    a->flags = flags_of(OS_IPADDR_FAMILY_IPV6, true);
}

// Parses text as the family into out (the port and the rest untouched).
bool parse_ip(os_ipaddr *out, const char *text, int family)
{
    // A failed IPv4 parse may already have written some bytes to out, so callers pass a temporary;
    // flags change only on success.
    switch (family) {
    case OS_IPADDR_FAMILY_IPV4:
        if (!os_ipv4_cstr_set(&out->ipv4, text))
            return false;
        break;
    case OS_IPADDR_FAMILY_IPV6:
        if (!os_ipv6_cstr_set(&out->ipv6, text))
            return false;
        break;
    case OS_IPADDR_FAMILY_UNIX:
        if (!os_unixaddr_cstr_set(&out->un, text, 0))
            return false;
        break;
    default:
        // The nested call that succeeds sets flags to its own family, so a parsed record is
        // labelled 1 or 2, not 0.
        return parse_ip(out, text, OS_IPADDR_FAMILY_IPV4) || parse_ip(out, text, OS_IPADDR_FAMILY_IPV6);
    }
    out->flags = flags_of(family, true);
    return true;
}

}  // namespace

void os_ipaddr_clear(os_ipaddr *a)
{
    PL_CHECK("pal", a, "ipaddr", );
    a->flags = 0;
    a->port = 0;
}

void os_ipaddr_ip_clear(os_ipaddr *a)
{
    PL_CHECK("pal", a, "ipaddr", );
    a->flags &= uint8_t(~k_set);
}

int os_ipaddr_is_empty(const os_ipaddr *a)
{
    PL_CHECK("pal", a, "ipaddr", 1);
    return !is_set(a);
}

int os_ipaddr_ip_is_empty(const os_ipaddr *a) { return os_ipaddr_is_empty(a); }

int os_ipaddr_family(const os_ipaddr *a)
{
    PL_CHECK("pal", a, "ipaddr", 0);
    return family_of(a);
}

void os_ipaddr_family_set(os_ipaddr *a, int family)
{
    PL_CHECK("pal", a, "ipaddr", );
    check_family(family);
    int cur = family_of(a);
    bool cur_unix = cur == OS_IPADDR_FAMILY_UNIX;
    bool new_unix = family == OS_IPADDR_FAMILY_UNIX;
    PL_ASSERT("pal", cur == OS_IPADDR_FAMILY_NONE || family == OS_IPADDR_FAMILY_NONE || cur_unix == new_unix,
              "0");
    // This is the one change of family here that rewrites address bytes. An empty IPv4 record has
    // nothing to map and just gets the new family below.
    if (cur == OS_IPADDR_FAMILY_IPV4 && family == OS_IPADDR_FAMILY_IPV6 && is_set(a)) {
        to_mapped(a);
        return;
    }
    if (family == OS_IPADDR_FAMILY_NONE)
        a->flags = 0;
    else
        a->flags = flags_of(family, is_set(a));
}

uint16_t os_ipaddr_port(const os_ipaddr *a)
{
    PL_CHECK("pal", a, "ipaddr", 0);
    return a->port;
}

void os_ipaddr_port_set(os_ipaddr *a, uint16_t port)
{
    PL_CHECK("pal", a, "ipaddr", );
    a->port = port;
}

void os_ipaddr_copy(os_ipaddr *dst, const os_ipaddr *src)
{
    PL_CHECK("pal", dst && src, "dst && src", );
    if (!is_set(src)) {
        dst->port = src->port;
        dst->flags = uint8_t((src->flags & ~k_set) | (dst->flags & k_set));
    } else if (family_of(src) == OS_IPADDR_FAMILY_IPV4) {
        dst->port = src->port;
        dst->flags = src->flags;
        dst->ipv4 = src->ipv4;
    } else {
        *dst = *src;
    }
}

int os_ipaddr_set(os_ipaddr *a, const char *host, uint16_t port, int family)
{
    PL_CHECK("pal", a, "ipaddr", 0);
    check_family(family);
    os_ipaddr tmp = *a;
    tmp.port = family == OS_IPADDR_FAMILY_UNIX ? 0 : port;
    if (!os_ipaddr_ip_cstr_set(&tmp, host, family))
        return 0;
    *a = tmp;
    return 1;
}

int os_ipaddr_ip_cstr_set(os_ipaddr *a, const char *text, int family)
{
    check_family(family);
    if (!text) {
        if (a)
            a->flags = flags_of(family, false);
        return 1;
    }
    os_ipaddr tmp = {};
    if (!parse_ip(&tmp, text, family))
        return 0;
    if (a) {
        // os_ipaddr_copy takes the source's port along, so the old port has to be in tmp before
        // the call.
        tmp.port = a->port;
        os_ipaddr_copy(a, &tmp);
    }
    return 1;
}

int os_ipaddr_ip_bin_set(os_ipaddr *a, const void *bytes, size_t len, int family)
{
    PL_CHECK("pal", a, "ipaddr", 0);
    check_family(family);
    if (!bytes) {
        a->flags = flags_of(family, false);
        return 1;
    }
    // The length is checked before anything is written, so a refusal leaves the record unchanged.
    // Bytes given with family 0 or unix end in the 0 branch.
    if (family == OS_IPADDR_FAMILY_IPV4 && len == 4) {
        memcpy(a->ipv4.addr, bytes, 4);
    } else if (family == OS_IPADDR_FAMILY_IPV6 && len == 16) {
        // The union may still hold another family's bytes, which would otherwise be read as the
        // scope.
        a->ipv6.scope = 0;
        memcpy(a->ipv6.addr, bytes, 16);
    } else {
        return 0;
    }
    a->flags = flags_of(family, true);
    return 1;
}

int os_ipaddr_bin_set(os_ipaddr *a, const void *bytes, size_t len, int family)
{
    return os_ipaddr_ip_bin_set(a, bytes, len, family);
}

void os_ipaddr_ipv4_set(os_ipaddr *a, const os_ipv4 *ip)
{
    PL_CHECK("pal", a, "ipaddr", );
    if (!ip) {
        os_ipaddr_ip_clear(a);
        return;
    }
    a->flags = flags_of(OS_IPADDR_FAMILY_IPV4, true);
    a->ipv4 = *ip;
}

void os_ipaddr_ipv6_set(os_ipaddr *a, const os_ipv6 *ip)
{
    PL_CHECK("pal", a && ip, "ipaddr && ipv6", );
    a->flags = flags_of(OS_IPADDR_FAMILY_IPV6, true);
    a->ipv6 = *ip;
}

// Leaves the port as it was; os_ipaddr_unix_set_cstr is the one that sets it to 0.
void os_ipaddr_unix_set(os_ipaddr *a, const os_unixaddr *ua)
{
    PL_CHECK("pal", a && ua, "ipaddr && unixaddr", );
    a->flags = flags_of(OS_IPADDR_FAMILY_UNIX, true);
    a->un = *ua;
}

int os_ipaddr_unix_set_cstr(os_ipaddr *a, const char *path, int abstract)
{
    PL_CHECK("pal", a, "ipaddr", 0);
    os_unixaddr ua = {};
    if (!os_unixaddr_cstr_set(&ua, path, abstract))
        return 0;
    os_ipaddr_unix_set(a, &ua);
    a->port = 0;
    return 1;
}

void os_ipaddr_ip_set(os_ipaddr *a, const os_ipaddr *other)
{
    PL_CHECK("pal", a, "ipaddr", );
    if (!other) {
        os_ipaddr_ip_clear(a);
        return;
    }
    // The assignment below replaces the whole record, flags included, so the port is saved first.
    // An empty other makes this record empty too.
    uint16_t port = a->port;
    *a = *other;
    a->port = port;
}

os_ipv4 *os_ipaddr_ipv4(os_ipaddr *a)
{
    PL_CHECK("pal", a, "ipaddr", nullptr);
    if (!is_set(a))
        return nullptr;
    if (family_of(a) == OS_IPADDR_FAMILY_IPV4)
        return &a->ipv4;
    os_ipv4 v4;
    if (family_of(a) != OS_IPADDR_FAMILY_IPV6 || !os_ipaddr_ipv6_to_ipv4(&a->ipv6, &v4))
        return nullptr;
    a->ipv4 = v4;
    a->flags = flags_of(OS_IPADDR_FAMILY_IPV4, true);
    return &a->ipv4;
}

os_ipv6 *os_ipaddr_ipv6(os_ipaddr *a)
{
    PL_CHECK("pal", a, "ipaddr", nullptr);
    if (!is_set(a))
        return nullptr;
    // After the conversion the family is IPv6, so the return below serves both cases.
    if (family_of(a) == OS_IPADDR_FAMILY_IPV4)
        to_mapped(a);
    return family_of(a) == OS_IPADDR_FAMILY_IPV6 ? &a->ipv6 : nullptr;
}

os_unixaddr *os_ipaddr_unix(os_ipaddr *a)
{
    PL_CHECK("pal", a, "ipaddr", nullptr);
    return is_set(a) && family_of(a) == OS_IPADDR_FAMILY_UNIX ? &a->un : nullptr;
}

int os_ipaddr_ipv6_to_ipv4(const os_ipv6 *ip6, os_ipv4 *out)
{
    PL_CHECK("pal", ip6 && out, "ipv6 && ipv4", 0);
    // Ten zero bytes and two 0xff bytes mark the mapped form; ::1 does not match, and then out is
    // left unwritten.
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(ip6->addr, prefix, sizeof prefix) != 0)
        return 0;
    memcpy(out->addr, ip6->addr + 12, 4);
    return 1;
}

int os_ipaddr_ip_is_any(const os_ipaddr *a)
{
    PL_CHECK("pal", a, "ipaddr", 1);
    if (!is_set(a))
        return 1;
    switch (family_of(a)) {
    case OS_IPADDR_FAMILY_IPV4:
        return os_ipv4_is_any(&a->ipv4);
    case OS_IPADDR_FAMILY_IPV6:
        return os_ipv6_is_any(&a->ipv6);
    default:
        return 0;
    }
}

int os_ipaddr_ip_is_loopback(const os_ipaddr *a)
{
    PL_CHECK("pal", a, "ipaddr", 0);
    if (!is_set(a))
        return 0;
    switch (family_of(a)) {
    case OS_IPADDR_FAMILY_IPV4:
        return os_ipv4_is_loopback(&a->ipv4);
    case OS_IPADDR_FAMILY_IPV6:
        return os_ipv6_is_loopback(&a->ipv6);
    default:
        return 0;
    }
}

int os_ipaddr_ip_is_equal(const os_ipaddr *a, const os_ipaddr *b)
{
    PL_CHECK("pal", a && b, "ipaddr && other", 0);
    // Emptiness is settled before the families are looked at: an empty IPv4 and an empty IPv6
    // record are equal, an empty and a set one are not.
    if (!is_set(a) || !is_set(b))
        return !is_set(a) && !is_set(b);
    int fa = family_of(a), fb = family_of(b);
    if (fa == fb) {
        switch (fa) {
        case OS_IPADDR_FAMILY_IPV4:
            return os_ipv4_is_equal(&a->ipv4, &b->ipv4);
        case OS_IPADDR_FAMILY_IPV6:
            return os_ipv6_is_equal(&a->ipv6, &b->ipv6);
        case OS_IPADDR_FAMILY_UNIX:
            return os_unixaddr_is_equal(&a->un, &b->un);
        default:
            return 0;
        }
    }
    // The families differ from here on. The IPv6 side is reduced to IPv4 in a local, so neither
    // record is converted; a unix address never equals an IP one.
    os_ipv4 v4;
    if (fa == OS_IPADDR_FAMILY_IPV4 && fb == OS_IPADDR_FAMILY_IPV6)
        return os_ipaddr_ipv6_to_ipv4(&b->ipv6, &v4) && os_ipv4_is_equal(&a->ipv4, &v4);
    if (fa == OS_IPADDR_FAMILY_IPV6 && fb == OS_IPADDR_FAMILY_IPV4)
        return os_ipaddr_ipv6_to_ipv4(&a->ipv6, &v4) && os_ipv4_is_equal(&v4, &b->ipv4);
    return 0;
}

// Two empty records with different ports are unequal here, though os_ipaddr_ip_is_equal calls them
// equal.
int os_ipaddr_is_equal(const os_ipaddr *a, const os_ipaddr *b)
{
    PL_CHECK("pal", a && b, "ipaddr && other", 0);
    return a->port == b->port && os_ipaddr_ip_is_equal(a, b);
}

char *os_ipaddr_ip_cstr(const os_ipaddr *a, char *buf, size_t size)
{
    PL_CHECK("pal", a && buf, "ipaddr && data", nullptr);
    int family = family_of(a);
    size_t need = family == OS_IPADDR_FAMILY_IPV6   ? OS_IPV6_CSTR_MAXN
                  : family == OS_IPADDR_FAMILY_UNIX ? OS_UNIXADDR_CSTR_MAXN
                                                    : OS_IPV4_CSTR_MAXN;
    // Too small a buffer is a hard check for an empty record, but a soft one returning nullptr for
    // a set record.
    if (!is_set(a)) {
        PL_ASSERT("pal", size >= need, "maxn >= need");
        if (family == OS_IPADDR_FAMILY_UNIX)
            memset(buf, 0, size);
        else
            str_safecopy(buf, size, family == OS_IPADDR_FAMILY_IPV6 ? "::" : "0.0.0.0");
        return buf;
    }
    PL_CHECK("pal", size >= need, "maxn >= need", nullptr);
    switch (family) {
    case OS_IPADDR_FAMILY_IPV4:
        return os_ipv4_cstr(&a->ipv4, buf, size);
    case OS_IPADDR_FAMILY_IPV6:
        return os_ipv6_cstr(&a->ipv6, buf, size);
    default:
        return os_unixaddr_cstr(&a->un, buf, size);
    }
}

char *os_ipaddr_cstr(const os_ipaddr *a, char *buf, size_t size)
{
    PL_CHECK("pal", a && buf && size >= OS_IPADDR_CSTR_MAXN, "ipaddr && data && maxn >= OS_IPADDR_CSTR_MAXN", nullptr);
    if (!is_set(a)) {
        str_sprintf_s2(buf, size, "0.0.0.0:%u", a->port);
        return buf;
    }
    int family = family_of(a);
    if (family == OS_IPADDR_FAMILY_UNIX)
        return size >= OS_UNIXADDR_CSTR_MAXN ? os_unixaddr_cstr(&a->un, buf, size) : nullptr;
    char ip[OS_IPV6_CSTR_MAXN];
    if (!os_ipaddr_ip_cstr(a, ip, sizeof ip))
        return nullptr;
    // Brackets keep the port's colon apart from those in the address: ::1 with port 80 gives
    // "[::1]:80".
    bool v6 = family == OS_IPADDR_FAMILY_IPV6;
    str_sprintf_s2(buf, size, "%s%s%s:%u", v6 ? "[" : "", ip, v6 ? "]" : "", a->port);
    return buf;
}

char *os_ipaddr_host_cstr(const os_ipaddr *a, char *buf, size_t size)
{
    if (!os_ipaddr_cstr(a, buf, size))
        return nullptr;
    // The last colon is the one before the port, so "[::1]:80" becomes "[::1]". A set unix path
    // may hold colons of its own and is skipped, but an empty unix record was printed with a port
    // and is cut like the others.
    if (!is_set(a) || family_of(a) != OS_IPADDR_FAMILY_UNIX) {
        if (char *colon = strrchr(buf, ':'))
            *colon = '\0';
    }
    return buf;
}

int str_is_ipv4(const char *text)
{
    os_ipv4 ip;
    return text && os_ipv4_cstr_set(&ip, text);
}

int str_is_ipv6(const char *text)
{
    os_ipv6 ip;
    return text && os_ipv6_cstr_set(&ip, text);
}
