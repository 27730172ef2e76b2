/*
 * Encodes bytes by picking two characters from a digit string and decodes by looking characters up
 * in a 256-entry table built at compile time. Most decoders read the text through pair_of, whose
 * -1 ends them at a bad digit or at the NUL. str_hex_encode, str_hex_decode and
 * str_hex_pattern_parse can be called without a buffer to learn the size; the allocating forms
 * call them once for the size and once more to fill the block, so both passes must keep agreeing
 * on that size.
 */
#include "libpal/string/str_hex.h"

#include <climits>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/memory/mem_str.h"
#include "libpal/string/str_num.h"

namespace {

constexpr char k_digits[] = "0123456789abcdef";

struct hex_table {
    signed char v[256];
};

// The result initialises a constexpr object, so the table exists before any code runs. 'f' gives
// 'f' - 'a' + 10 = 15; characters outside the three ranges get -1, which is why the entries are
// signed.
constexpr hex_table make_hex_table()
{
    hex_table t{};
    for (int c = 0; c < 256; c++) {
        if (c >= '0' && c <= '9')
            t.v[c] = (signed char)(c - '0');
        else if (c >= 'a' && c <= 'f')
            t.v[c] = (signed char)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            t.v[c] = (signed char)(c - 'A' + 10);
        else
            t.v[c] = -1;
    }
    return t;
}

constexpr hex_table k_hex = make_hex_table();

// The cast matters where char is signed: a byte such as 0xE9 would otherwise become a negative
// index.
inline int digit_of(char c) { return k_hex.v[(unsigned char)c]; }

// One byte from s[0] and s[1]; -1 when either is not a digit. s[1] is read
// only when s[0] is a digit, so a NUL in s[0] stops the caller in time.
inline int pair_of(const char *s)
{
    int hi = digit_of(s[0]);
    if (hi < 0)
        return -1;
    int lo = digit_of(s[1]);
    if (lo < 0)
        return -1;
    // Both halves are 0..15 here, so "4f" gives 4 << 4 | 15 = 79.
    return hi << 4 | lo;
}

// Writes 2 * n characters and a NUL without checking for room, so callers must have tested the
// size first.
void encode_bytes(const unsigned char *p, size_t n, char *out)
{
    for (size_t i = 0; i < n; i++) {
        *out++ = k_digits[p[i] >> 4];
        *out++ = k_digits[p[i] & 15];
    }
    *out = '\0';
}

bool is_sep(char c) { return c == ' ' || c == '+' || c == '-' || c == '.' || c == ':' || c == '_'; }

bool is_dec(char c) { return c >= '0' && c <= '9'; }

}  // namespace

uint8_t str_hex_value(int c)
{
    // Only the low eight bits of c are looked up; EOF (-1) becomes entry 255, which is no digit.
    int v = k_hex.v[(unsigned char)c];
    return v < 0 ? 255 : (uint8_t)v;
}

int str_hex_digit(uint8_t *out, int c)
{
    int v = k_hex.v[(unsigned char)c];
    if (v < 0)
        return 0;
    *out = (uint8_t)v;
    return 1;
}

int str_hex_table_value(int c) { return k_hex.v[(unsigned char)c]; }

ssize_t str_hex_encode(const void *data, ssize_t len, char *buf, size_t size)
{
    if (len == -1)
        len = data ? (ssize_t)strlen((const char *)data) : 0;
    // The bound on len comes before 2 * len + 1 is worked out, so that sum cannot wrap.
    if (len < 0 || (size_t)len > (SIZE_MAX / 2 - 1) || (len > 0 && !data))
        return -1;
    size_t need = 2 * (size_t)len + 1;
    if (!buf)
        return (ssize_t)need;
    if (size < need)
        return -1;
    encode_bytes((const unsigned char *)data, (size_t)len, buf);
    return 2 * len;
}

char *str_hex_encode_alloc(const void *data, size_t len)
{
    // A larger len would turn negative in the cast below, and SIZE_MAX would become -1, which
    // str_hex_encode takes as a request to measure the text itself.
    if (len > (size_t)SSIZE_MAX)
        return nullptr;
    ssize_t need = str_hex_encode(data, (ssize_t)len, nullptr, 0);
    if (need < 0)
        return nullptr;
    char *out = (char *)os_malloc((size_t)need);
    if (!out)
        return nullptr;
    str_hex_encode(data, (ssize_t)len, out, (size_t)need);
    return out;
}

char *str_hex_encode_str(const char *text)
{
    if (!text)
        return nullptr;
    return str_hex_encode_alloc(text, strlen(text));
}

int mem_to_hex(const void *data, size_t n, char *buf, size_t size)
{
    if (!buf)
        return 0;
    // The test on n must stay first: it keeps 2 * n + 1 in the next test from wrapping to a small
    // number that would pass.
    if (n > SIZE_MAX / 2 - 1 || size < 2 * n + 1 || (n && !data)) {
        if (size)
            buf[0] = '\0';
        return 0;
    }
    encode_bytes((const unsigned char *)data, n, buf);
    return 1;
}

ssize_t str_hex_decode(const char *hex, int nul, void *buf, size_t size)
{
    if (!hex)
        return -1;
    size_t n = strlen(hex);
    if (n % 2)
        return -1;
    size_t need = n / 2 + (nul ? 1 : 0);
    // A size query returns here, before any digit is looked at, so getting a size does not mean
    // that the text will decode.
    if (!buf)
        return (ssize_t)need;
    if (size < need)
        return -1;
    unsigned char *out = (unsigned char *)buf;
    for (size_t i = 0; i < n / 2; i++) {
        int b = pair_of(hex + 2 * i);
        if (b < 0)
            return -1;
        out[i] = (unsigned char)b;
    }
    if (nul)
        out[n / 2] = '\0';
    return (ssize_t)(n / 2);
}

void *str_hex_decode_alloc(const char *hex, size_t *out_len)
{
    ssize_t need = str_hex_decode(hex, 0, nullptr, 0);
    if (need < 0)
        return nullptr;
    // An empty text needs 0 bytes; asking for 1 instead keeps its result apart from the null that
    // means failure.
    void *out = os_malloc(need ? (size_t)need : 1);
    if (!out)
        return nullptr;
    ssize_t n = str_hex_decode(hex, 0, out, (size_t)need);
    // A bad digit shows up only in this second pass, when the block already exists and has to be
    // given back.
    if (n < 0) {
        os_free(out);
        return nullptr;
    }
    if (out_len)
        *out_len = (size_t)n;
    return out;
}

// The write position never gets ahead of the read position, so the text can be squeezed within its
// own storage. "4 1\n42" becomes "4142", and the caller's text stays that way even when decoding
// then fails.
void *str_hex_decode_alloc_ws(char *hex, size_t *out_len)
{
    if (!hex)
        return nullptr;
    char *w = hex;
    for (const char *r = hex; *r; r++)
        if (!strchr(" \t\r\n", *r))
            *w++ = *r;
    *w = '\0';
    return str_hex_decode_alloc(hex, out_len);
}

char *str_hex_decode_str(const char *hex)
{
    ssize_t need = str_hex_decode(hex, 1, nullptr, 0);
    if (need < 0)
        return nullptr;
    char *out = (char *)os_malloc((size_t)need);
    if (!out)
        return nullptr;
    if (str_hex_decode(hex, 1, out, (size_t)need) < 0) {
        os_free(out);
        return nullptr;
    }
    return out;
}

char *str_hex_decode_digits(const char *hex, int keep)
{
    char *text = str_hex_decode_str(hex);
    if (!text)
        return nullptr;
    // The length is that of the decoded text up to its first NUL, so a 00 byte in the hex ends it
    // early. "31323334" decodes to "1234", length 4, and is swapped to "2143".
    size_t n = strlen(text);
    if (n == 0 || n % 2) {
        os_free(text);
        return nullptr;
    }
    if (keep)
        return text;
    for (size_t i = 0; i < n; i += 2) {
        if (!is_dec(text[i]) || !is_dec(text[i + 1])) {
            os_free(text);
            return nullptr;
        }
        char c = text[i];
        text[i] = text[i + 1];
        text[i + 1] = c;
    }
    return text;
}

int str_hex_decode_n(const char *hex, size_t len, void *out, size_t out_size, size_t *out_count)
{
    unsigned char *o = (unsigned char *)out;
    size_t count = 0;
    int rc = len % 2 ? 0 : 1;
    // Setting len to 0 skips the loop, so the count is still reported, as 0.
    if (!hex || !out) {
        rc = 0;
        len = 0;
    }
    for (size_t i = 0; i + 1 < len; i += 2) {
        int b = pair_of(hex + i);
        // The room is tested only when another pair is waiting, so filling out exactly with the
        // last pair is still a success.
        if (b < 0 || count >= out_size) {
            rc = 0;
            break;
        }
        o[count++] = (unsigned char)b;
    }
    if (out_count)
        *out_count = count;
    return rc;
}

ssize_t str_hex_decode_sep(const char *text, size_t len, void *out, size_t out_size)
{
    // An early size test for pairs with one separator between them: "aa:bb:cc" has 8 characters, 8
    // / 3 = 2, so out_size must be at least 3. Text with fewer separators holds more bytes and is
    // caught by the count test in the loop.
    if (!text || !out || len <= 1 || len / 3 >= out_size)
        return -1;
    unsigned char *o = (unsigned char *)out;
    size_t count = 0;
    size_t i = 0;
    while (len - i >= 2) {
        if (is_sep(text[i])) {
            i++;
            continue;
        }
        int b = pair_of(text + i);
        if (b < 0 || count >= out_size)
            return -1;
        o[count++] = (unsigned char)b;
        i += 2;
    }
    return (ssize_t)count;
}

// Bytes appended before a failure stay in out; a caller that wants all or nothing has to drop them
// itself.
int str_hex_sep_decode(const char *text, int sep, byte_buf *out)
{
    if (!text || !out)
        return 0;
    const char *p = text;
    while (*p) {
        if (digit_of(p[0]) < 0 || digit_of(p[1]) < 0)
            return 1;
        const char pair[3] = {p[0], p[1], '\0'};
        uint8_t b = str_ato8x(pair);
        if (byte_buf_add(out, &b, 1) < 0)
            return 1;
        p += 2;
        // The separator is asked for only when text follows the pair, so "aa:bb" and "aa:bb:" both
        // end with 0.
        if (sep && *p) {
            if (*p != (char)sep)
                return 1;
            p++;
        }
    }
    return 0;
}

// Example: "4f?a0" gives the bytes 4f, 00, a0, the mask "_?_" and the count 3. The mask tells a
// wildcard from a real 00 byte.
ssize_t str_hex_pattern_parse(const char *pattern, uint8_t *bytes, char *mask)
{
    if (!pattern)
        return -1;
    ssize_t count = 0;
    for (const char *p = pattern; *p; count++) {
        uint8_t value = 0;
        char m = '?';
        if (*p == '?') {
            p++;
        } else {
            int b = pair_of(p);
            if (b < 0)
                return -1;
            value = (uint8_t)b;
            m = '_';
            p += 2;
        }
        if (bytes)
            bytes[count] = value;
        if (mask)
            mask[count] = m;
    }
    return count;
}

ssize_t str_hex_pattern_parse_alloc(const char *pattern, uint8_t **bytes, size_t *count, char **mask)
{
    if (!bytes || !mask)
        return -1;
    ssize_t n = str_hex_pattern_parse(pattern, nullptr, nullptr);
    if (n < 1)
        return n;
    uint8_t *b = (uint8_t *)os_malloc((size_t)n);
    char *m = (char *)os_zalloc((size_t)n + 1);
    // Either allocation may have failed alone, so each block is checked before it is freed; the
    // caller's pointers are set only after both succeed.
    if (!b || !m) {
        if (b)
            os_free(b);
        if (m)
            os_free(m);
        return -1;
    }
    str_hex_pattern_parse(pattern, b, m);
    *bytes = b;
    *mask = m;
    if (count)
        *count = (size_t)n;
    return n;
}
