#include "libpal/string/str_num.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <locale.h>

#include "libpal/env/pl_check.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

// The parsers log under the name of the public function that was called.
#define NUM_LOG(level, func, ...) log2_printf(nullptr, (level), "pal", __FILE__, __LINE__, (func), __VA_ARGS__)

namespace {

constexpr size_t k_atoi_size = 4096;
constexpr size_t k_parse_size = 8192;
constexpr size_t k_token_max = 1024;
constexpr const char *k_fn_parse = "str_parse_all_number_imp";

constexpr char k_base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_dec(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 0-9, then a-z in either case from 10; 99 for anything else.
int digit_value(char c)
{
    if (is_dec(c))
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

bool all_of(const char *s, bool (*test)(char))
{
    for (; *s; s++)
        if (!test(*s))
            return false;
    return true;
}

// The caller's text copied (strictly) and trimmed.
void copy_trimmed(char *buf, size_t size, const char *s)
{
    str_safecopy(buf, size, s);
    str_trim(buf);
}

void log_null(const char *func, const char *s) { NUM_LOG(LOG2_WARN, func, "null str [%s]", s ? s : "(null)"); }

void log_illegal(const char *func, const char *buf) { NUM_LOG(LOG2_WARN, func, "illegal char [%s]", buf); }

void log_range(const char *func, const char *what, const char *buf)
{
    NUM_LOG(LOG2_ERR, func, "%s [%s]", what, buf);
    pl_dump_stack();
}

// Accumulated as a negative number so that the type's minimum can be read.
template <typename T>
T parse_signed(const char *func, const char *s)
{
    char buf[k_atoi_size];
    copy_trimmed(buf, sizeof buf, s);
    if (!buf[0]) {
        log_null(func, s);
        return 0;
    }
    const char *p = buf;
    bool neg = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    if (!all_of(p, is_dec)) {
        log_illegal(func, buf);
        return 0;
    }
    constexpr T lo = std::numeric_limits<T>::min();
    T v = 0;
    for (; *p; p++) {
        int d = *p - '0';
        if (v < (lo + d) / 10) {
            log_range(func, "overflow", buf);
            return 0;
        }
        v = (T)(v * 10 - d);
    }
    if (neg)
        return v;
    if (v == lo) {
        log_range(func, "overflow", buf);
        return 0;
    }
    return (T)-v;
}

// Digits from the last, place values 1, 10, 100 ...; a non-zero digit at a
// place beyond the maximum is "overlimit", a sum beyond it "overflow".
template <typename T>
T parse_unsigned(const char *func, const char *s)
{
    PL_ASSERT("pal", s != nullptr, "s!=NULL");
    char buf[k_atoi_size];
    copy_trimmed(buf, sizeof buf, s);
    if (!all_of(buf, is_dec)) {
        log_illegal(func, buf);
        return 0;
    }
    if (!buf[0]) {
        log_null(func, s);
        return 0;
    }
    constexpr uint64_t max = std::numeric_limits<T>::max();
    uint64_t sum = 0, place = 1;
    bool beyond = false;
    for (size_t i = strlen(buf); i-- > 0;) {
        uint64_t d = (uint64_t)(buf[i] - '0');
        if (beyond) {
            if (d) {
                log_range(func, "overlimit", buf);
                return 0;
            }
            continue;
        }
        if (d > (max - sum) / place) {
            log_range(func, "overflow", buf);
            return 0;
        }
        sum += d * place;
        if (place > max / 10)
            beyond = true;
        else
            place *= 10;
    }
    return (T)sum;
}

// Digit k from the last lands at bits 4k..4k+3; a non-zero digit at or beyond
// the type's width is "overlimit".
template <typename T>
T parse_hex(const char *func, const char *s)
{
    PL_ASSERT("pal", s != nullptr, "s!=NULL");
    char buf[k_atoi_size];
    copy_trimmed(buf, sizeof buf, s);
    if (!all_of(buf, is_hex)) {
        log_illegal(func, buf);
        return 0;
    }
    if (!buf[0]) {
        log_null(func, s);
        return 0;
    }
    str_lower(buf);
    constexpr size_t digits = sizeof(T) * 2;
    size_t len = strlen(buf);
    uint64_t v = 0;
    for (size_t k = 0; k < len; k++) {
        uint64_t d = (uint64_t)digit_value(buf[len - 1 - k]);
        if (k < digits)
            v |= d << (4 * k);
        else if (d) {
            log_range(func, "overlimit", buf);
            return 0;
        }
    }
    return (T)v;
}

// One literal being read: the text after its minus sign, the read position
// and the token gathered so far; for an integer, whether its magnitude went
// past 64 bits and whether a 'U' suffix asked for an unsigned type.
struct lit_scan {
    const char *text;
    const char *p;
    int log;
    size_t n;
    bool over;
    bool unsigned_suffix;
    char tok[k_token_max + 1];
};

void scan_note(const lit_scan *sc, const char *what)
{
    if (!sc->log)
        return;
    NUM_LOG(LOG2_ERR, k_fn_parse, "[%s] %s", sc->text, what);
    pl_dump_stack();
}

bool scan_fail(const lit_scan *sc, const char *what)
{
    scan_note(sc, what);
    return false;
}

// Moves the current character into the token.
bool scan_take(lit_scan *sc)
{
    if (sc->n == k_token_max)
        return scan_fail(sc, "number too long\n");
    sc->tok[sc->n++] = *sc->p++;
    return true;
}

bool scan_take_digits(lit_scan *sc)
{
    while (is_dec(*sc->p))
        if (!scan_take(sc))
            return false;
    return true;
}

// The token so far, an optional fraction and an optional exponent, read by
// strtod in the C locale.
bool scan_decimal(lit_scan *sc, value2 *out)
{
    if (*sc->p == '.' && !(scan_take(sc) && scan_take_digits(sc)))
        return false;
    if (*sc->p == 'e' || *sc->p == 'E') {
        if (!scan_take(sc))
            return false;
        if ((*sc->p == '+' || *sc->p == '-') && !scan_take(sc))
            return false;
        if (!is_dec(*sc->p))
            return scan_fail(sc, "exponent digits\n");
        if (!scan_take_digits(sc))
            return false;
    }
    sc->tok[sc->n] = 0;
    char *end;
    errno = 0;
    double d = strtod_l(sc->tok, &end, str_c_locale());
    if (*end)
        return scan_fail(sc, "invalid digit\n");
    out->type = VT_DOUBLE;
    out->v.d = d;
    return true;
}

// Hex or binary digits around a '.', then a binary exponent 'p'.
bool scan_binary(lit_scan *sc, int base, value2 *out)
{
    const int shift = base == 16 ? 4 : 1;
    uint64_t mant = 0;
    int frac_bits = 0;
    bool in_frac = false;
    for (size_t i = 0; i < sc->n; i++) {
        if (i == 0 && sc->tok[i] == '.') {
            in_frac = true;
            continue;
        }
        int d = digit_value(sc->tok[i]);
        if (d >= base)
            return scan_fail(sc, "invalid digit\n");
        mant = (mant << shift) | (uint64_t)d;
        frac_bits += in_frac ? shift : 0;
    }
    if (!in_frac && *sc->p == '.') {
        if (!scan_take(sc))
            return false;
        for (; is_hex(*sc->p); frac_bits += shift) {
            int d = digit_value(*sc->p);
            if (d >= base)
                return scan_fail(sc, "invalid digit\n");
            if (!scan_take(sc))
                return false;
            mant = (mant << shift) | (uint64_t)d;
        }
    }
    if (*sc->p != 'p' && *sc->p != 'P')
        return scan_fail(sc, "exponent\n");
    if (!scan_take(sc))
        return false;
    bool neg = *sc->p == '-';
    if ((*sc->p == '+' || *sc->p == '-') && !scan_take(sc))
        return false;
    if (!is_dec(*sc->p))
        return scan_fail(sc, "exponent digits\n");
    int exp = 0;
    while (is_dec(*sc->p)) {
        if (exp < 100000)
            exp = exp * 10 + (*sc->p - '0');
        if (!scan_take(sc))
            return false;
    }
    out->type = VT_DOUBLE;
    out->v.d = std::ldexp((double)mant, (neg ? -exp : exp) - frac_bits);
    return true;
}

// The smallest of the types 8, 10, 12, 14 that holds v.
uint32_t integer_type(uint64_t v)
{
    if (v < (1ull << 31))
        return VT_I32;
    if (v < (1ull << 32))
        return VT_U32;
    if (v < (1ull << 63))
        return VT_I64;
    return VT_U64;
}

// The token as an integer, then the L and U suffixes.
bool scan_integer(lit_scan *sc, int base, value2 *out)
{
    size_t i = 0;
    if (base == 10 && sc->n > 0 && sc->tok[0] == '0') {
        base = 8;
        i = 1;
    }
    uint64_t v = 0;
    bool over = false;
    for (; i < sc->n; i++) {
        int d = digit_value(sc->tok[i]);
        if (d >= base)
            return scan_fail(sc, "invalid digit\n");
        if (!over && v > (UINT64_MAX - (uint64_t)d) / (uint64_t)base) {
            over = true;
            scan_note(sc, "integer constant overflow");
        }
        v = v * (uint64_t)base + (uint64_t)d;
    }
    uint32_t type = integer_type(v);
    int longs = 0, unsigneds = 0;
    for (;; sc->p++) {
        char c = *sc->p;
        if (c == 'l' || c == 'L') {
            if (++longs == 3)
                return false;
            if (longs == 2)
                type = type == VT_I32 ? VT_I64 : type == VT_U32 ? VT_U64 : type;
        } else if (c == 'u' || c == 'U') {
            if (++unsigneds == 2)
                return false;
            type = type == VT_I32 ? VT_U32 : type == VT_I64 ? VT_U64 : type;
        } else {
            break;
        }
    }
    sc->over = over;
    sc->unsigned_suffix = unsigneds > 0;
    out->type = type;
    out->v.u64 = v;
    return true;
}

// The minus sign of a literal read as its magnitude. A double flips its sign
// and a 'U' integer wraps as value2_minus does; any other integer takes the
// first signed type that holds its negative (8, else 12, so that "LL" keeps
// 64 bits). False when the negative lies below the 64-bit minimum.
bool apply_minus(value2 *out, const lit_scan *sc)
{
    if (out->type == VT_DOUBLE || sc->unsigned_suffix) {
        value2_minus(out);
        return true;
    }
    constexpr uint64_t i32_mag = 1ull << 31, i64_mag = 1ull << 63;
    uint64_t mag = out->v.u64;
    if (sc->over || mag > i64_mag)
        return false;
    out->v.u64 = 0;
    if (out->type == VT_I32 || (out->type == VT_U32 && mag == i32_mag)) {
        out->type = VT_I32;
        out->v.u32 = 0u - (uint32_t)mag;
    } else {
        out->type = VT_I64;
        out->v.u64 = 0 - mag;
    }
    return true;
}

bool scan_literal(lit_scan *sc, int base, value2 *out)
{
    if (*sc->p == '.')
        return scan_decimal(sc, out);
    if (sc->p[0] == '0' && (sc->p[1] == 'x' || sc->p[1] == 'X')) {
        base = 16;
        sc->p += 2;
    } else if (sc->p[0] == '0' && (sc->p[1] == 'b' || sc->p[1] == 'B')) {
        base = 2;
        sc->p += 2;
    }
    if (*sc->p && !scan_take(sc))
        return false;
    while (digit_value(*sc->p) < base)
        if (!scan_take(sc))
            return false;
    char c = *sc->p;
    // An octal literal takes a fraction or an exponent as a decimal one.
    bool decimal = base == 10 || base == 8;
    bool binary = base == 16 || base == 2;
    if (decimal && (c == '.' || c == 'e' || c == 'E'))
        return scan_decimal(sc, out);
    if (binary && (c == '.' || c == 'p' || c == 'P'))
        return scan_binary(sc, base, out);
    return scan_integer(sc, base, out);
}

int choose_base(const char *s)
{
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return 16;
    if (s[0] == '0' && s[1] == 'b')
        return 2;
    if (s[0] == '0')
        return 8;
    return 10;
}

// ',' between groups of three when group is set; written backwards so that
// the text ends at end. Returns the first character.
char *u64_text_back(uint64_t v, char *end, int group)
{
    char *p = end;
    *p = 0;
    int count = 0;
    do {
        if (group && count > 0 && count % 3 == 0)
            *--p = ',';
        *--p = (char)('0' + v % 10);
        v /= 10;
        count++;
    } while (v);
    return p;
}

}  // namespace

int32_t str_atoi(const char *s) { return parse_signed<int32_t>("str_atoi", s); }

int64_t str_atoll(const char *s) { return parse_signed<int64_t>("str_atoll", s); }

uint64_t str_ato64u(const char *s) { return parse_unsigned<uint64_t>("str_ato64u", s); }

uint32_t str_ato32u(const char *s) { return parse_unsigned<uint32_t>("str_ato32u", s); }

uint16_t str_ato16u(const char *s) { return parse_unsigned<uint16_t>("str_ato16u", s); }

uint8_t str_ato8u(const char *s) { return parse_unsigned<uint8_t>("str_ato8u", s); }

uint64_t str_ato64x(const char *s) { return parse_hex<uint64_t>("str_ato64x", s); }

uint32_t str_ato32x(const char *s) { return parse_hex<uint32_t>("str_ato32x", s); }

uint16_t str_ato16x(const char *s) { return parse_hex<uint16_t>("str_ato16x", s); }

uint8_t str_ato8x(const char *s) { return parse_hex<uint8_t>("str_ato8x", s); }

value2 *str_parse_all_number_imp(value2 *out, const char *text, int base, int log)
{
    *out = value2{};
    out->type = VT_U64;
    char buf[k_parse_size];
    copy_trimmed(buf, sizeof buf, text);
    if (base == 0)
        base = choose_base(buf);
    bool neg = buf[0] == '-';
    const char *rest = neg ? buf + 1 : buf;
    if (!*rest)
        return out;
    lit_scan sc;
    sc.text = rest;
    sc.p = rest;
    sc.log = log;
    sc.n = 0;
    sc.over = false;
    sc.unsigned_suffix = false;
    bool ok = scan_literal(&sc, base, out);
    if (ok && neg && !apply_minus(out, &sc)) {
        ok = false;
        if (log) {
            NUM_LOG(LOG2_ERR, "str_parse_all_number_s", "overflow [%s]", buf);
            pl_dump_stack();
        }
    }
    if (!ok) {
        *out = value2{};
        out->type = VT_U64;
    }
    return out;
}

uint64_t str_parse_u64(const char *text)
{
    value2 v;
    return value2_get_u64(str_parse_all_number_imp(&v, text, 10, 0));
}

int64_t str_parse_i64(const char *text)
{
    value2 v;
    return value2_get_i64(str_parse_all_number_imp(&v, text, 10, 0));
}

double str_parse_double(const char *text)
{
    value2 v;
    return value2_get_double(str_parse_all_number_imp(&v, text, 10, 0));
}

uint64_t str_parse_hex_u64(const char *text)
{
    value2 v;
    return value2_get_u64(str_parse_all_number_imp(&v, text, 16, 0));
}

const char *str_itoa(int v)
{
    static char buf[128];
    str_sprintf_s(buf, sizeof buf, "%d", v);
    return buf;
}

char *str_lli_sep(int64_t v, char *buf, size_t size)
{
    char text[32];
    uint64_t mag = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    char *p = u64_text_back(mag, text + sizeof text - 1, 1);
    if (v < 0)
        *--p = '-';
    str_safecopy(buf, size, p);
    return buf;
}

const char *str_lli_sep_cstr(int64_t v)
{
    static char buf[128];
    return str_lli_sep(v, buf, sizeof buf);
}

int str_u64_dec(uint64_t v, char *buf, size_t size, int group)
{
    if (size < 2)
        return 0;
    char text[32];
    char *p = u64_text_back(v, text + sizeof text - 1, group);
    size_t len = strlen(p);
    if (len > size - 1) {
        p += len - (size - 1);
        len = size - 1;
    }
    memcpy(buf, p, len + 1);
    return (int)len;
}

// Groups of three bytes, each appended strictly; the first group that does
// not fit leaves the output empty and ends the work.
char *str_base64_text(const char *text, char *out, size_t size)
{
    if (!out || size == 0)
        return out;
    out[0] = 0;
    if (!text)
        return out;
    const auto *p = (const unsigned char *)text;
    size_t len = strlen(text);
    for (size_t i = 0; i < len; i += 3) {
        size_t n = len - i;
        uint32_t w = (uint32_t)p[i] << 16 | (n > 1 ? (uint32_t)p[i + 1] << 8 : 0) | (n > 2 ? p[i + 2] : 0);
        char group[5] = {k_base64[w >> 18 & 63], k_base64[w >> 12 & 63], n > 1 ? k_base64[w >> 6 & 63] : '=',
                         n > 2 ? k_base64[w & 63] : '=', 0};
        if (str_safecat(out, size, group) != 0)
            break;
    }
    return out;
}

locale_t str_c_locale(void)
{
    static const locale_t loc = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    return loc;
}
