/*
 * Turns command-line text into 32 or 64-bit integers, and ends the applet when the text is
 * malformed or the value does not fit. The public forms funnel into unsigned_core, the signed ones
 * by way of signed_core, which takes off the sign and puts it back on the magnitude. Width is a
 * parameter, so the 32-bit forms run the same 64-bit arithmetic under a lower maximum. A null
 * suffix table means that nothing may follow the digits.
 */
#include "applets/libap/applet_xnum.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "applets/libap/applet_msg.h"

namespace {

// Covers malformed text and also a number too large for the type itself: 4294967296 given to
// xnum_uint ends here, not in out_of_range.
[[noreturn]] void invalid(const char *text) { ap_error_msg_and_die("invalid number '%s'", text); }

// For signed input the text comes without its sign and the bounds are those of the magnitude,
// because signed_core passes both on in that form.
[[noreturn]] void out_of_range(const char *text, uint64_t lower, uint64_t upper)
{
    ap_error_msg_and_die("number %s is not in %llu..%llu range", text, (unsigned long long)lower,
                         (unsigned long long)upper);
}

// The unsigned core at any width up to 64 bits (max: the type's largest
// value): the C library's 64-bit conversion, a value above max counted as
// the conversion overflowing.
uint64_t unsigned_core(const char *text, int base, uint64_t lower, uint64_t upper, uint64_t max,
                       const ap_suffix_mult *sfx)
{
    // strtoull would skip leading blanks and take a sign, turning "-1" into 18446744073709551615,
    // so the first character is checked beforehand. This also stops a second sign, as in "--5",
    // after signed_core has removed one.
    if (!*text || strchr("+- \t\n\v\f\r", *text))
        invalid(text);
    int saved = errno;
    // strtoull leaves errno alone on success, so it must be cleared for the overflow test to mean
    // anything.
    errno = 0;
    char *end;
    unsigned long long v = strtoull(text, &end, base);
    // end equals text when no digit was read, as with "k" in base 10.
    if (errno || end == text || v > max)
        invalid(text);
    errno = saved;
    uint64_t value = v;
    if (sfx) {
        // The walk stops at multiplier 0, so the division below never sees a zero. A suffix has to
        // equal the whole rest of the text: with "k" in the table, "10kB" finds no match and fails
        // at the leftover check.
        for (; sfx->mult; sfx++) {
            if (strcmp(sfx->suffix, end) != 0)
                continue;
            // Dividing first keeps the product from wrapping. With max 4294967295 and multiplier
            // 1024 the limit is 4194303, so 4194304 is refused.
            if (value > max / sfx->mult)
                out_of_range(text, lower, upper);
            value *= sfx->mult;
            // Moves end to the terminator, so that the leftover check passes.
            end += strlen(end);
            break;
        }
    }
    if (*end)
        invalid(text);
    if (value < lower || value > upper)
        out_of_range(text, lower, upper);
    return value;
}

// The signed core: the magnitude through the unsigned core of the same
// width (umax), bounded by the largest value (one more after a '-').
int64_t signed_core(const char *text, int base, int64_t lower, int64_t upper, int64_t max, uint64_t umax,
                    const ap_suffix_mult *sfx)
{
    // The text must not be null, but it may be empty: digits is then empty too and unsigned_core
    // refuses it.
    bool minus = *text == '-';
    const char *digits = text + (*text == '-' || *text == '+');
    // The negative side reaches one further: for 32 bits the bound is 2147483647, or 2147483648
    // after a '-', which lets "-2147483648" through.
    uint64_t bound = uint64_t(max) + minus;
    // Passing umax and not the bound as the type's limit decides the message: in xnum_int,
    // 3000000000 is out of range, while 5000000000 is invalid.
    uint64_t magnitude = unsigned_core(digits, base, 0, bound, umax, sfx);
    // Negating while still unsigned avoids signed overflow for the lowest value: 0 -
    // 9223372036854775808 is the same bit pattern, which converts to the 64-bit minimum.
    int64_t value = minus ? int64_t(0 - magnitude) : int64_t(magnitude);
    // The caller's range can only be tested here, once the sign is back.
    if (value < lower || value > upper)
        ap_error_msg_and_die("number %s is not in %lld..%lld range", text, (long long)lower, (long long)upper);
    return value;
}

constexpr uint64_t k_u64_max = std::numeric_limits<uint64_t>::max();
constexpr uint32_t k_u32_max = std::numeric_limits<uint32_t>::max();
constexpr int64_t k_i64_min = std::numeric_limits<int64_t>::min(), k_i64_max = std::numeric_limits<int64_t>::max();
constexpr int32_t k_i32_min = std::numeric_limits<int32_t>::min(), k_i32_max = std::numeric_limits<int32_t>::max();

}  // namespace

uint64_t xnum_base_ullong_range_sfx(const char *text, int base, uint64_t lower, uint64_t upper,
                                    const ap_suffix_mult *sfx)
{
    return unsigned_core(text, base, lower, upper, k_u64_max, sfx);
}

int64_t xnum_base_llong_range_sfx(const char *text, int base, int64_t lower, int64_t upper,
                                  const ap_suffix_mult *sfx)
{
    return signed_core(text, base, lower, upper, k_i64_max, k_u64_max, sfx);
}

uint32_t xnum_base_uint_range_sfx(const char *text, int base, uint32_t lower, uint32_t upper,
                                  const ap_suffix_mult *sfx)
{
    // The cast loses nothing, since the value is at most upper, itself 32 bits wide.
    return uint32_t(unsigned_core(text, base, lower, upper, k_u32_max, sfx));
}

int32_t xnum_base_int_range_sfx(const char *text, int base, int32_t lower, int32_t upper, const ap_suffix_mult *sfx)
{
    // Both limits must be of the same width: the signed one sets the bound, the unsigned one the
    // point where a number counts as invalid.
    return int32_t(signed_core(text, base, lower, upper, k_i32_max, k_u32_max, sfx));
}

uint64_t xnum_base_ullong_range(const char *t, int b, uint64_t lo, uint64_t hi)
{
    return xnum_base_ullong_range_sfx(t, b, lo, hi, nullptr);
}
uint64_t xnum_base_ullong_sfx(const char *t, int b, const ap_suffix_mult *s)
{
    return xnum_base_ullong_range_sfx(t, b, 0, k_u64_max, s);
}
// Base 0 lets strtoull choose by prefix, so "0x10" gives 16. The base 10 forms read only the 0 of
// that text and refuse the rest.
uint64_t xnum_base_ullong(const char *t, int b) { return xnum_base_ullong_range_sfx(t, b, 0, k_u64_max, nullptr); }
uint64_t xnum_ullong_range_sfx(const char *t, uint64_t lo, uint64_t hi, const ap_suffix_mult *s)
{
    return xnum_base_ullong_range_sfx(t, 10, lo, hi, s);
}
uint64_t xnum_ullong_range(const char *t, uint64_t lo, uint64_t hi)
{
    return xnum_base_ullong_range_sfx(t, 10, lo, hi, nullptr);
}
uint64_t xnum_ullong_sfx(const char *t, const ap_suffix_mult *s) { return xnum_base_ullong_range_sfx(t, 10, 0, k_u64_max, s); }
uint64_t xnum_ullong(const char *t) { return xnum_base_ullong_range_sfx(t, 10, 0, k_u64_max, nullptr); }

int64_t xnum_base_llong_range(const char *t, int b, int64_t lo, int64_t hi)
{
    return xnum_base_llong_range_sfx(t, b, lo, hi, nullptr);
}
int64_t xnum_base_llong(const char *t, int b) { return xnum_base_llong_range_sfx(t, b, k_i64_min, k_i64_max, nullptr); }
int64_t xnum_llong_range_sfx(const char *t, int64_t lo, int64_t hi, const ap_suffix_mult *s)
{
    return xnum_base_llong_range_sfx(t, 10, lo, hi, s);
}
int64_t xnum_llong_range(const char *t, int64_t lo, int64_t hi) { return xnum_base_llong_range_sfx(t, 10, lo, hi, nullptr); }
int64_t xnum_llong_sfx(const char *t, const ap_suffix_mult *s)
{
    return xnum_base_llong_range_sfx(t, 10, k_i64_min, k_i64_max, s);
}
int64_t xnum_llong(const char *t) { return xnum_base_llong_range_sfx(t, 10, k_i64_min, k_i64_max, nullptr); }

uint32_t xnum_base_uint_range(const char *t, int b, uint32_t lo, uint32_t hi)
{
    return xnum_base_uint_range_sfx(t, b, lo, hi, nullptr);
}
uint32_t xnum_base_uint_sfx(const char *t, int b, const ap_suffix_mult *s)
{
    return xnum_base_uint_range_sfx(t, b, 0, k_u32_max, s);
}
uint32_t xnum_base_uint(const char *t, int b) { return xnum_base_uint_range_sfx(t, b, 0, k_u32_max, nullptr); }
uint32_t xnum_uint_range_sfx(const char *t, uint32_t lo, uint32_t hi, const ap_suffix_mult *s)
{
    return xnum_base_uint_range_sfx(t, 10, lo, hi, s);
}
uint32_t xnum_uint_range(const char *t, uint32_t lo, uint32_t hi) { return xnum_base_uint_range_sfx(t, 10, lo, hi, nullptr); }
uint32_t xnum_uint_sfx(const char *t, const ap_suffix_mult *s) { return xnum_base_uint_range_sfx(t, 10, 0, k_u32_max, s); }
uint32_t xnum_uint(const char *t) { return xnum_base_uint_range_sfx(t, 10, 0, k_u32_max, nullptr); }

int32_t xnum_base_int_range(const char *t, int b, int32_t lo, int32_t hi)
{
    return xnum_base_int_range_sfx(t, b, lo, hi, nullptr);
}
int32_t xnum_base_int(const char *t, int b) { return xnum_base_int_range_sfx(t, b, k_i32_min, k_i32_max, nullptr); }
int32_t xnum_int_range_sfx(const char *t, int32_t lo, int32_t hi, const ap_suffix_mult *s)
{
    return xnum_base_int_range_sfx(t, 10, lo, hi, s);
}
int32_t xnum_int_range(const char *t, int32_t lo, int32_t hi) { return xnum_base_int_range_sfx(t, 10, lo, hi, nullptr); }
int32_t xnum_int_sfx(const char *t, const ap_suffix_mult *s) { return xnum_base_int_range_sfx(t, 10, k_i32_min, k_i32_max, s); }
int32_t xnum_int(const char *t) { return xnum_base_int_range_sfx(t, 10, k_i32_min, k_i32_max, nullptr); }

// Goes through the unsigned core, so "+5" and "-1" are both invalid, and the result also fits an
// int32_t.
uint32_t xnum_int_positive(const char *t) { return xnum_base_uint_range_sfx(t, 10, 0, uint32_t(k_i32_max), nullptr); }

// 65536 gets the range message, so the narrowing cast never drops bits.
uint16_t xnum_u16(const char *t) { return uint16_t(xnum_base_uint_range_sfx(t, 10, 0, 65535, nullptr)); }
