/*
 * These routines convert numbers, hexadecimal and backslash escapes to and from text, and step
 * over parts of texts and argument vectors. The _buf functions write without a closing NUL and
 * return the end, which uint_to_text and int_to_text use to end their shared buffer.
 * text_copy_unescape hands each backslash to text_unescape_one, which advances the source position
 * itself. printable_text2 returns a plain text untouched and converts only when it meets another
 * byte.
 */
#include "applets/libap/applet_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "applets/libap/applet_num.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_utf8.h"
#include "libpal/string/str_hex.h"

namespace {

// Letter and byte pair up by position, 'a' with 7 and 'b' with 8, so a new escape needs an entry
// at the same place in both arrays. The assertion below catches a difference in length, not in
// order.
constexpr char k_escape_letters[] = "abefnrtv\\";
constexpr char k_escape_bytes[] = {7, 8, 27, 12, 10, 13, 9, 11, '\\'};
static_assert(sizeof k_escape_letters - 1 == sizeof k_escape_bytes);

// The longest text, "-2147483648", has 11 characters, which leaves one byte for the NUL.
char g_number_text[12];

// The range from tab to carriage return also takes in newline, vertical tab and form feed.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_in_base(char c, int base)
{
    if (base == 8)
        return c >= '0' && c <= '7' ? c - '0' : -1;
    uint8_t v = str_hex_value(static_cast<unsigned char>(c));
    return v < 16 ? v : -1;
}

}  // namespace

char *uint_to_text_buf(uint32_t value, char *buf, size_t size)
{
    if (size == 0)
        return buf;
    // The largest value, 4294967295, has ten digits and a NUL.
    char digits[11];
    size_t n = size_t(snprintf(digits, sizeof digits, "%u", value));
    // One byte stays free for a NUL the caller may add. With size 4 the value 12345 gives "123".
    if (n > size - 1)
        n = size - 1;
    memcpy(buf, digits, n);
    return buf + n;
}

char *int_to_text_buf(int32_t value, char *buf, size_t size)
{
    if (value >= 0)
        return uint_to_text_buf(uint32_t(value), buf, size);
    // A sign needs one byte and the spare byte another; with less room nothing is written.
    if (size < 2)
        return buf;
    *buf++ = '-';
    // Subtracting as unsigned gives the magnitude of every negative value, including 2147483648
    // for the lowest one, which a signed negation could not hold.
    return uint_to_text_buf(0u - uint32_t(value), buf, size - 1);
}

const char *uint_to_text(uint32_t value)
{
    *uint_to_text_buf(value, g_number_text, sizeof g_number_text) = '\0';
    return g_number_text;
}

const char *int_to_text(int32_t value)
{
    *int_to_text_buf(value, g_number_text, sizeof g_number_text) = '\0';
    return g_number_text;
}

char *hex_from_bytes(char *out, const void *bytes, size_t count)
{
    static constexpr char k_digits[] = "0123456789abcdef";
    auto *p = static_cast<const unsigned char *>(bytes);
    // The high half of each byte comes first, so 0x3f becomes "3f". out needs room for twice count
    // characters.
    for (size_t i = 0; i < count; i++) {
        *out++ = k_digits[p[i] >> 4];
        *out++ = k_digits[p[i] & 15];
    }
    return out;
}

char *hex_to_bytes(char *out, const char *text, size_t max)
{
    // Set in advance so that both null returns below carry EINVAL; reaching the end replaces it.
    errno = EINVAL;
    for (size_t n = 0; *text && n < max; n++) {
        int hi = digit_in_base(text[0], 16);
        if (hi < 0)
            return nullptr;
        // Reading text[1] stays inside the text because text[0] was a digit; at worst it is the
        // NUL, which makes a lone digit.
        int lo = digit_in_base(text[1], 16);
        if (lo >= 0) {
            *out++ = char(hi << 4 | lo);
            text += 2;
        } else if (text[1] == ':' || text[1] == '\0') {
            *out++ = char(hi);
            text += 1;
        } else {
            return nullptr;
        }
        // Only one ':' is skipped. "a:bc" gives the bytes 0x0a and 0xbc, while "a::bc" fails at
        // the second ':'.
        if (*text == ':')
            text++;
    }
    // Text left over sets ERANGE but still returns the end of the bytes stored, so a caller that
    // cares must look at errno.
    errno = *text ? ERANGE : 0;
    return out;
}

char *text_skip_blanks(const char *text)
{
    while (*text && is_blank(*text))
        text++;
    return const_cast<char *>(text);
}

char *text_skip_word(const char *text)
{
    while (*text && !is_blank(*text))
        text++;
    return const_cast<char *>(text);
}

const char *path_skip_dev(const char *text) { return strncmp(text, "/dev/", 5) == 0 ? text + 5 : text; }

char **skip_double_dash(char **argv)
{
    argv++;
    // argv[-1] is the old first entry; testing it first avoids reading past the end of an empty
    // vector. Only one "--" is skipped, so a second one is an operand.
    if (argv[-1] && argv[0] && strcmp(argv[0], "--") == 0)
        argv++;
    return argv;
}

char *argv_single(char **argv)
{
    argv = skip_double_dash(argv);
    // The usage call leaves the run, so the return below is reached with exactly one operand.
    if (!argv[0] || argv[1])
        ap_show_usage();
    return argv[0];
}

char *text_copy_bounded(char *dst, const char *src, size_t size)
{
    if (size == 0)
        return dst;
    // strnlen stops after size - 1 bytes, so a long src is not read to its end.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

// Fills a fixed field of 16 bytes: a short text is padded with NULs, and one of 16 or more
// characters leaves no NUL at all.
char *strncpy16(char *dst, const char *src) { return strncpy(dst, src, 16); }

void text_move_down(char *dst, const char *src)
{
    if (dst == src)
        return;
    // Copying upwards reads each byte before it is overwritten, which holds only while dst lies
    // below src.
    while ((*dst++ = *src++) != '\0') {
    }
}

char text_unescape_one(const char **pos)
{
    const char *p = *pos;
    int base = 8, max_digits = 3;
    if (*p == 'x') {
        base = 16;
        max_digits = 2;
        p++;
    }
    unsigned value = 0;
    int digits = 0;
    for (; digits < max_digits; digits++, p++) {
        int d = digit_in_base(*p, base);
        // A digit that would push the value past 255 is left in the text. For 777 the value goes
        // 7, 63, and 511 is refused, so the result is byte 63 and the last 7 remains.
        if (d < 0 || value * unsigned(base) + unsigned(d) > 255)
            break;
        value = value * unsigned(base) + unsigned(d);
    }
    if (digits > 0) {
        *pos = p;
        return char(value);
    }
    // An x without a hexadecimal digit leaves *pos on the x, so the caller copies it as ordinary
    // text. The NUL must be refused here because strchr would find the one that ends the letters
    // and index past the byte table.
    if (base == 16 || **pos == '\0')
        return '\\';
    const char *at = strchr(k_escape_letters, **pos);
    if (!at)
        return '\\';
    (*pos)++;
    return k_escape_bytes[at - k_escape_letters];
}

char *text_copy_unescape(char *dst, const char *src)
{
    while (*src) {
        // Each step reads at least as many bytes as it writes, so dst may be src itself. An octal
        // 0 puts a NUL inside the result; the returned end then gives the length that strlen would
        // miss.
        char c = *src++;
        if (c == '\\')
            c = text_unescape_one(&src);
        *dst++ = c;
    }
    *dst = '\0';
    return dst;
}

const char *printable_text2(printable_counts *counts, const char *text)
{
    const char *p = text;
    // Bytes above 126 fail whether char is signed or not, being negative or too large.
    while (*p >= 32 && *p <= 126)
        p++;
    if (*p == '\0') {
        if (counts) {
            uint32_t n = uint32_t(p - text);
            *counts = {n, n, n};
        }
        return text;
    }
    return ring_keep_text(text_printable(counts, text));
}

const char *printable_text(const char *text) { return printable_text2(nullptr, text); }
