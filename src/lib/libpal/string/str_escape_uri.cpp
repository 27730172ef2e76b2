/*
 * Encodes and decodes percent escapes. The encoder tests each byte against a bit set chosen by
 * row; the same function counts or writes, so its wrappers measure first and then write without a
 * bound. The decoder is a three-state loop that advances two cursors held by the caller and never
 * writes more bytes than it has read. Its wrappers send the text's NUL through it like any other
 * byte and add one themselves only when decoding stopped at a '?'.
 */
#include "libpal/string/str_escape_uri.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_hex.h"

namespace {

// A 256-bit set: byte c is in it when bit c % 32 of word c / 32 is set.
using byte_set = std::array<uint32_t, 8>;

// '%' is 37, so it is bit 5 of word 1. in_set has to split the value the same way.
constexpr void set_add(byte_set &set, unsigned c) { set[c / 32] |= 1u << (c % 32); }

// Controls, DEL and bytes 128..255 (high = true), then the further characters.
constexpr byte_set make_set(bool high, const char *more)
{
    byte_set set{};
    for (unsigned c = 0; c < 32; c++)
        set_add(set, c);
    // Without high, DEL and bytes 128..255 stay out of the set, so UTF-8 sequences pass through
    // the encoder unchanged.
    if (high)
        for (unsigned c = 127; c < 256; c++)
            set_add(set, c);
    for (; *more; more++)
        set_add(set, (unsigned char)*more);
    return set;
}

constexpr bool is_unreserved(unsigned c)
{
    // Plain ranges work in a constant expression and do not depend on the locale, unlike isalnum.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

constexpr byte_set make_component_set()
{
    byte_set set = make_set(true, "");
    for (unsigned c = 32; c < 127; c++)
        if (!is_unreserved(c))
            set_add(set, c);
    return set;
}

// The position in this list is the row number, so the order must follow the URL_ESC_* constants.
// Row 4 alone lacks '%' and leaves existing escapes as they are; the other rows turn "%20" into
// "%2520".
constexpr std::array<byte_set, URL_ESC_ROWS> k_classes = {
    make_set(true, " #%?"),
    make_set(true, " #%&+;=?"),
    make_component_set(),
    make_set(true, " \"#%'"),
    make_set(true, " \"'"),
    make_set(false, " %"),
    make_set(false, " %"),
};

constexpr char k_hex_upper[] = "0123456789ABCDEF";

bool in_set(const byte_set &set, unsigned char c) { return (set[c / 32] >> (c % 32)) & 1u; }

// URL_UNESC_ALL has no test of its own: it runs to the end because neither of these bits is set.
bool stops_at_query(int opts) { return (opts & (URL_UNESC_STOP_QUERY | URL_UNESC_SAFE)) != 0; }

// The wrappers: the text and its NUL, and a NUL after a '?' that stopped it.
int unescape_text(const char *text, char *out, size_t size, int opts)
{
    size_t len = text ? strlen(text) : 0;
    // The check below returns on failure, so out has to be emptied before it.
    if (len + 1 > size && out && size)
        out[0] = 0;
    PL_CHECK("pal", text && out && len + 1 <= size, "len<=bsize", -1);
    char *dst = out;
    const char *src = text;
    str_unescape_url_imp(&dst, &src, len + 1, opts);
    // dst[-1] exists because at least the NUL was decoded. After a stop the last byte is '?', and
    // the unread NUL guarantees room for this one: "a?b" with size 4 gives "a?" and its NUL in the
    // third byte.
    if (dst[-1] != 0)
        *dst = 0;
    return 0;
}

}  // namespace

size_t str_escape_url_imp(char *out, const char *text, size_t len, int row)
{
    PL_ASSERT("pal", row >= 0 && row < URL_ESC_ROWS, "row>=0&&row<URL_ESC_ROWS");
    const byte_set &set = k_classes[(size_t)row];
    const unsigned char *src = (const unsigned char *)text;
    if (!out) {
        // The count includes the NUL, the result of a writing call does not: " a" in row 1 counts
        // 5, then writes "%20a" and returns 4.
        size_t need = len + 1;
        for (size_t i = 0; i < len; i++)
            if (in_set(set, src[i]))
                need += 2;
        return need;
    }
    size_t pos = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = src[i];
        if (in_set(set, c)) {
            out[pos++] = '%';
            out[pos++] = k_hex_upper[c >> 4];
            out[pos++] = k_hex_upper[c & 15];
        } else {
            out[pos++] = (char)c;
        }
    }
    out[pos] = 0;
    return pos;
}

int str_escape_url_args(const char *text, char *out, size_t size)
{
    size_t len = text ? strlen(text) : 0;
    // A null text has len 0, so counting reads nothing and the check below can still refuse it.
    size_t need = str_escape_url_imp(nullptr, text, len, URL_ESC_ARGS);
    if (need > size && out && size)
        out[0] = 0;
    PL_CHECK("pal", text && out && need <= size, "rlen<=bsize", -1);
    str_escape_url_imp(out, text, len, URL_ESC_ARGS);
    return 0;
}

char *str_escape_url_args_alloc(const char *text)
{
    if (!text)
        return nullptr;
    size_t len = strlen(text);
    char *out = (char *)os_zalloc(str_escape_url_imp(nullptr, text, len, URL_ESC_ARGS));
    if (out)
        str_escape_url_imp(out, text, len, URL_ESC_ARGS);
    return out;
}

void str_unescape_url_imp(char **out, const char **in, size_t len, int opts)
{
    // after_percent has seen only the '%', after_digit also one hex digit. Neither is copied
    // unless a full escape is kept as written, so "%zz" gives "zz" and "%4g" gives "g".
    enum { normal, after_percent, after_digit } state = normal;
    const unsigned char *src = (const unsigned char *)*in;
    const unsigned char *end = src + len;
    char *dst = *out;
    unsigned char first = 0;  // the first hex digit as written
    while (src < end) {
        unsigned char c = *src++;
        if (state == normal) {
            if (c == '%') {
                state = after_percent;
                continue;
            }
            *dst++ = (char)c;
            if (c == '?' && stops_at_query(opts))
                break;
        } else if (state == after_percent) {
            if (str_hex_table_value(c) >= 0) {
                first = c;
                state = after_digit;
                continue;
            }
            *dst++ = (char)c;
            state = normal;
        } else {
            state = normal;
            int low = str_hex_table_value(c);
            if (low < 0) {
                *dst++ = (char)c;
                continue;
            }
            unsigned char byte = (unsigned char)(str_hex_table_value(first) * 16 + low);
            // Here the escape is put back with its digits in their original case. '%' itself
            // (0x25) lies below the range, so "%2541" stays as it is instead of turning into a new
            // escape.
            if ((opts & URL_UNESC_SAFE) && (byte < 0x26 || byte > 0x7e)) {
                *dst++ = '%';
                *dst++ = (char)first;
                *dst++ = (char)c;
                continue;
            }
            *dst++ = (char)byte;
            // "%3F" stops decoding just as a plain '?' does, and the input cursor is left after
            // the whole escape.
            if (byte == '?' && stops_at_query(opts))
                break;
        }
    }
    *out = dst;
    *in = (const char *)src;
}

int str_unescape_uri(const char *text, char *out, size_t size)
{
    return unescape_text(text, out, size, URL_UNESC_STOP_QUERY);
}

int str_unescape_url_args(const char *text, char *out, size_t size)
{
    return unescape_text(text, out, size, URL_UNESC_ALL);
}
