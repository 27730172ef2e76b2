/*
 * Converts text to numbers through one template and formats sizes in two ways. size_to_human
 * allocates its text and hands it to the ring, which owns it from then on; the compact forms write
 * into the caller's buffer and touch no shared state. The conversions report errors in errno, so a
 * caller must read it before another call can change it.
 */
#include "applets/libap/applet_num.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"

namespace {

constexpr char k_units[] = " KMGTPEZY";
constexpr size_t k_ring_slots = 4;

struct recent_ring {
    char *slot[k_ring_slots];
    unsigned next;
    bool hooked;
} g_ring;

void ring_forget(void)
{
    // The slots are cleared without being freed because their blocks belong to the pool that is
    // going away.
    memset(g_ring.slot, 0, sizeof g_ring.slot);
    g_ring.next = 0;
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// One conversion for the four widths: 64-bit C library conversions, a value
// outside a narrower type counted as the conversion's ERANGE.
template <class T>
T text_to_num(const char *text, char **end, int base)
{
    constexpr T all_ones = T(~T(0));
    const char *p = text;
    if (std::is_signed_v<T> && *p == '-')
        p++;
    // Leading blanks and '+', which strtoll would accept, are turned away here, and so is '-' for
    // the unsigned widths.
    if (!is_alnum(*p)) {
        if (end)
            *end = const_cast<char *>(text);
        errno = ERANGE;
        return all_ones;
    }
    errno = 0;
    char *e;
    T value;
    bool narrow_overflow;
    if constexpr (std::is_signed_v<T>) {
        long long v = strtoll(text, &e, base);
        narrow_overflow = v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max();
        value = T(v);
    } else {
        unsigned long long v = strtoull(text, &e, base);
        narrow_overflow = v > std::numeric_limits<T>::max();
        value = T(v);
    }
    if (narrow_overflow) {
        errno = ERANGE;
        value = all_ones;
    }
    if (end)
        *end = e;
    // In base 10, "12:30" gives 12 with EINVAL, while "12ab" gives all ones with ERANGE. An
    // overflow found earlier stays ERANGE when other characters follow.
    if (*e) {
        if (is_alnum(*e) || errno) {
            errno = ERANGE;
            return all_ones;
        }
        errno = EINVAL;
    }
    return value;
}

}  // namespace

uint32_t text_to_uint(const char *text, char **end, int base) { return text_to_num<uint32_t>(text, end, base); }
int32_t text_to_int(const char *text, char **end, int base) { return text_to_num<int32_t>(text, end, base); }
uint64_t text_to_ullong(const char *text, char **end, int base) { return text_to_num<uint64_t>(text, end, base); }
int64_t text_to_llong(const char *text, char **end, int base) { return text_to_num<int64_t>(text, end, base); }

char *ring_keep_text(char *text)
{
    if (!g_ring.hooked)
        g_ring.hooked = libap_pool_on_free(ring_forget) == 0;
    // The slot at next holds the oldest text once the ring is full.
    ap_free(g_ring.slot[g_ring.next]);
    g_ring.slot[g_ring.next] = text;
    g_ring.next = (g_ring.next + 1) % k_ring_slots;
    return text;
}

const char *size_to_human(uint64_t value, uint64_t block_size, uint64_t display_unit)
{
    if (value == 0)
        return ring_keep_text(xstrdup("0"));
    if (block_size > 1)
        value *= block_size;
    if (display_unit)
        return ring_keep_text(xasprintf("%llu", (unsigned long long)((value + display_unit / 2) / display_unit)));
    unsigned tenths = 0;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < sizeof k_units - 1) {
        // Tenths are rounded from the last division alone: 1536 leaves 512, and (5120 + 512) /
        // 1024 is 5, giving "1.5K".
        tenths = unsigned(((value % 1024) * 10 + 512) / 1024);
        value /= 1024;
        unit++;
        // Rounding can reach a full unit: 1048575 becomes 1023 and ten tenths, so 1024, which the
        // loop then divides again to give "1.0M".
        if (tenths == 10) {
            value++;
            tenths = 0;
        }
    }
    if (unit == 0)
        return ring_keep_text(xasprintf("%llu", (unsigned long long)value));
    if (block_size == 0)
        return ring_keep_text(xasprintf("%llu%c", (unsigned long long)(value + (tenths >= 5)), k_units[unit]));
    return ring_keep_text(xasprintf("%llu.%u%c", (unsigned long long)value, tenths, k_units[unit]));
}

namespace {

// value in width characters: as it is up to the largest width-digit number,
// else scaled by 1024 in tenths until those fit width digits.
char *compact(uint64_t value, char *buf, const char *scale, int width)
{
    uint64_t fits = width == 5 ? 99999 : 9999;
    char text[24];
    if (value <= fits) {
        snprintf(text, sizeof text, "%*llu", width, (unsigned long long)value);
    } else {
        // Ten times a 64-bit value needs the wider type. Working in tenths, 10000 at width 4
        // becomes 100000 / 1024 = 97, printed as "9.7" and the letter; the rest is cut off, not
        // rounded.
        unsigned __int128 t = (unsigned __int128)value * 10;
        size_t idx = 0;
        do {
            t /= 1024;
            idx++;
        } while (t > fits);
        unsigned u = unsigned(t / 10), v = unsigned(t % 10);
        char letter = scale[idx - 1];
        unsigned whole_from = width == 5 ? 100 : 10;  // from here on no tenths
        if (u >= whole_from)
            snprintf(text, sizeof text, "%*u%c", width - 1, u, letter);
        else
            snprintf(text, sizeof text, "%*u.%u%c", width - 3, u, v, letter);
    }
    // Leaves out the NUL, so the buffer needs only width bytes and calls can be chained through
    // the returned pointer.
    memcpy(buf, text, size_t(width));
    return buf + width;
}

}  // namespace

char *ulltoa_compact5(uint64_t value, char *buf, const char *scale) { return compact(value, buf, scale, 5); }

char *ulltoa_compact4(uint64_t value, char *buf, const char *scale) { return compact(value, buf, scale, 4); }
