/*
 * Parses, prints, compares and classifies IPv6 addresses. os_ipv6_cstr_set tries the forms with an
 * IPv4 tail first and hands what is left, cut at a '%', to parse_groups, which collects the 16-bit
 * groups through read_group. The class tests look at the leading bytes of addr alone. The scope
 * matters to comparing and printing just when os_ipv6_is_link_scoped holds for the address.
 */
#include "libpal/network/ipv6.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "libpal/network/ipv4.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_cmdline.h"
#include "libpal/string/str_hex.h"
#include "libpal/string/str_num.h"

namespace {

// An IPv4 text after a prefix of zero bytes, bytes 10 and 11 as given.
bool set_ipv4_tail(os_ipv6 *ip, const char *v4, uint8_t b10_11)
{
    // Parsed into a local first, so a text that is no IPv4 address leaves ip untouched and the
    // caller can try the next form.
    os_ipv4 tail;
    if (!os_ipv4_cstr_set(&tail, v4))
        return false;
    memset(ip->addr, 0, 10);
    ip->addr[10] = ip->addr[11] = b10_11;
    memcpy(ip->addr + 12, tail.addr, 4);
    ip->scope = 0;
    return true;
}

// One to four hex digits at *p, advanced past them; -1 when there are none
// or more than four.
int read_group(const char *&p)
{
    int value = 0;
    int digits = 0;
    uint8_t d;
    while (str_hex_digit(&d, *p)) {
        // Stopping at the fifth digit keeps value within 0xffff, so the caller's cast to uint16_t
        // loses nothing.
        if (++digits > 4)
            return -1;
        value = value << 4 | d;
        p++;
    }
    return digits ? value : -1;
}

// The groups of text up to end ('%' or the NUL): eight, or fewer with one
// "::" standing for the missing zero groups.
bool parse_groups(const char *p, const char *end, uint8_t out[16])
{
    // Groups before "::" go to head, those after it to tail, because the place of the tail is
    // known only once the whole text is read.
    uint16_t head[8], tail[8];
    int nhead = 0, ntail = 0;
    bool gap = false;
    // A text may start with "::" but not with a single colon.
    if (p[0] == ':') {
        if (p[1] != ':')
            return false;
        gap = true;
        p += 2;
    }
    while (p < end) {
        int g = read_group(p);
        if (g < 0 || nhead + ntail >= 8)
            return false;
        (gap ? tail[ntail++] : head[nhead++]) = uint16_t(g);
        if (p == end)
            break;
        if (*p != ':')
            return false;
        p++;
        // A second colon here is the gap. It may come once, and it may end the text, as in
        // "fe80::".
        if (*p == ':') {
            if (gap)
                return false;
            gap = true;
            p++;
            if (p == end)
                break;
        }
        // A single colon needs a group after it, so "1:" fails here, and so does a third colon in
        // a row.
        if (p == end || *p == ':')
            return false;
    }
    int n = nhead + ntail;
    // "::" has to stand for at least one group, so seven groups is the most beside it; without it
    // there must be exactly eight.
    if (gap ? n > 7 : n != 8)
        return false;
    memset(out, 0, 16);
    for (int i = 0; i < nhead; i++) {
        out[2 * i] = uint8_t(head[i] >> 8);
        out[2 * i + 1] = uint8_t(head[i]);
    }
    for (int i = 0; i < ntail; i++) {
        // The tail is set flush with the end. For "fe80::1" ntail is 1, so at is 7 and the group
        // fills bytes 14 and 15, while the cleared bytes between are the gap.
        int at = 8 - ntail + i;
        out[2 * at] = uint8_t(tail[i] >> 8);
        out[2 * at + 1] = uint8_t(tail[i]);
    }
    return true;
}

}  // namespace

void os_ipv6_clear(os_ipv6 *ip)
{
    PL_CHECK("pal", ip, "ipv6", );
    memset(ip, 0, sizeof *ip);
}

int os_ipv6_is_any(const os_ipv6 *ip)
{
    PL_CHECK("pal", ip, "ipv6", 1);
    static const uint8_t zero[16] = {};
    return memcmp(ip->addr, zero, 16) == 0;
}

int os_ipv6_is_loopback(const os_ipv6 *ip)
{
    PL_CHECK("pal", ip, "ipv6", 1);
    static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(ip->addr, one, 16) == 0;
}

int os_ipv6_is_linklocal(const os_ipv6 *ip)
{
    PL_CHECK("pal", ip, "ipv6", 1);
    // The prefix is ten bits long, hence the mask: fe80 to febf match, fec0 does not.
    return ip->addr[0] == 0xfe && (ip->addr[1] & 0xc0) == 0x80;
}

int os_ipv6_is_sitelocal(const os_ipv6 *ip)
{
    PL_CHECK("pal", ip, "ipv6", 1);
    return ip->addr[0] == 0xfe && ip->addr[1] >= 0xc0;
}

int os_ipv6_is_multicast(const os_ipv6 *ip)
{
    PL_CHECK("pal", ip, "ipv6", 1);
    return ip->addr[0] == 0xff;
}

int os_ipv6_is_mc_linklocal(const os_ipv6 *ip)
{
    PL_CHECK("pal", ip, "ipv6", 1);
    // The low four bits of the second byte are the multicast scope and the high four are flags, so
    // ff02 and ff12 both match.
    return ip->addr[0] == 0xff && (ip->addr[1] & 0x0f) == 2;
}

int os_ipv6_is_link_scoped(const os_ipv6 *ip) { return os_ipv6_is_linklocal(ip) || os_ipv6_is_mc_linklocal(ip); }

int os_ipv6_is_equal(const os_ipv6 *a, const os_ipv6 *b)
{
    PL_CHECK("pal", a && b, "ipv6 && other", 0);
    if (memcmp(a->addr, b->addr, 16) != 0)
        return 0;
    // The bytes are equal by now, so testing a alone settles the class of both.
    return !os_ipv6_is_link_scoped(a) || a->scope == b->scope;
}

int os_ipv6_cstr_set(os_ipv6 *ip, const char *text)
{
    PL_CHECK("pal", ip && text, "ipv6 && cstr", 0);
    // A tail that is not a full IPv4 text, as in "::ffff:1", falls through to the group parser.
    if (strncasecmp(text, "::ffff:", 7) == 0 && set_ipv4_tail(ip, text + 7, 0xff))
        return 1;
    if (strncmp(text, "::", 2) == 0 && set_ipv4_tail(ip, text + 2, 0))
        return 1;
    const char *zone = strchr(text, '%');
    const char *end = zone ? zone : text + strlen(text);
    if (end == text || !parse_groups(text, end, ip->addr))
        return 0;
    ip->scope = 0;
    if (zone) {
        // An empty zone is refused after addr has been filled, so ip is changed although the
        // result is 0.
        if (zone[1] == '\0')
            return 0;
        if (str_is_digits(zone + 1))
            ip->scope = str_ato32u(zone + 1);
    }
    return 1;
}

char *os_ipv6_cstr(const os_ipv6 *ip, char *buf, size_t size)
{
    // The longest text is 39 characters of groups, '%' and ten digits, 51 bytes with the NUL, so
    // the size check rules out truncation and n stays below size.
    PL_CHECK("pal", ip && buf && size >= OS_IPV6_CSTR_MAXN, "ipv6 && data && maxn >= OS_IPV6_CSTR_MAXN", nullptr);
    const uint8_t *a = ip->addr;
    int n = 0;
    for (int i = 0; i < 8; i++)
        n += snprintf(buf + n, size - size_t(n), i ? ":%04x" : "%04x", a[2 * i] << 8 | a[2 * i + 1]);
    if (os_ipv6_is_link_scoped(ip))
        snprintf(buf + n, size - size_t(n), "%%%u", ip->scope);
    return buf;
}
