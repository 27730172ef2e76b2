/*
 * Decodes backslash escapes and does small in-place edits on quoted text. str_unescape_get_chr
 * reads one character or escape and moves the cursor; the buffer, allocating and in-place forms
 * loop over it until it returns a negative value. str_unescape_oct_chr is a separate reader with
 * its own, smaller letter table. Decoded text can hold NUL bytes, so the lengths handed out count
 * every byte and the final NUL.
 */
#include "libpal/string/str_escape.h"

#include <cstdint>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_hex.h"
#include "libpal/string/str_tools.h"

namespace {

struct letter_row {
    char letter;
    char value;
};

constexpr letter_row k_cstr_letters[] = {
    {'\'', '\''}, {'"', '"'}, {'\\', '\\'}, {'?', '?'}, {'a', 7},  {'b', 8},
    {'e', 27},    {'f', 12},  {'n', 10},    {'r', 13},  {'t', 9},  {'v', 11},
};

constexpr letter_row k_echo_letters[] = {
    {'a', 7}, {'b', 8}, {'f', 12}, {'n', 10}, {'r', 13}, {'t', 9}, {'v', 11}, {'\\', '\\'},
};

template <size_t N>
const letter_row *find_letter(const letter_row (&table)[N], unsigned char c)
{
    for (const letter_row &row : table)
        if ((unsigned char)row.letter == c)
            return &row;
    return nullptr;
}

bool is_octal(unsigned char c) { return c >= '0' && c <= '7'; }

// Characters outside 33 to 126 are logged as hex, which keeps control bytes and blanks out of the
// message.
void report_unknown(unsigned char c)
{
    if (c >= 33 && c <= 126)
        LOG2(LOG2_ERR, "pal", "unknown escape sequence: '\\%c'\n", c);
    else
        LOG2(LOG2_ERR, "pal", "unknown escape sequence: '\\x%x'", c);
    pl_dump_stack();
}

// Decodes text into out, which has room for size bytes (out may be text
// itself: the result is never longer). The bytes written before the NUL, or
// -1 when they and the NUL do not fit.
ptrdiff_t unescape_into(const char *text, char *out, size_t size)
{
    size_t pos = 0;
    const char *cursor = text;
    for (int c; (c = str_unescape_get_chr(&cursor)) >= 0;) {
        // One byte stays reserved for the NUL: a size of 4 takes "abc" but not "abcd".
        if (pos + 1 >= size)
            return -1;
        out[pos++] = (char)c;
    }
    if (size == 0)
        return -1;
    out[pos] = 0;
    return (ptrdiff_t)pos;
}

}  // namespace

// Returns the next decoded value, or -1 at the end of the text, where the cursor stays on the NUL
// so that further calls give -1 again. Values can exceed a byte; the loops in this file keep the
// low 8 bits.
int str_unescape_get_chr(const char **cursor)
{
    const unsigned char *p = (const unsigned char *)*cursor;
    if (*p == 0)
        return -1;
    if (*p != '\\') {
        *cursor = (const char *)(p + 1);
        return *p;
    }
    p++;
    unsigned char c = *p;
    // A lone backslash at the end is reported and dropped, and reading ends there.
    if (c == 0) {
        report_unknown(c);
        *cursor = (const char *)p;
        return -1;
    }
    if (is_octal(c)) {
        int value = 0;
        // At most three digits are taken, so \101 is 65 and a fourth digit is ordinary text.
        for (int i = 0; i < 3 && is_octal(*p); i++, p++)
            value = value * 8 + (*p - '0');
        *cursor = (const char *)p;
        return value;
    }
    if (c == 'x' || c == 'u' || c == 'U') {
        uint32_t value = 0;
        // There is no limit on the digits: \x41 gives 65, while \x414 is read as one number.
        // Without digits the value is 0.
        for (p++; str_hex_table_value(*p) >= 0; p++)
            value = value * 16 + (uint32_t)str_hex_table_value(*p);
        *cursor = (const char *)p;
        // Clearing the top bit keeps a long number from turning negative and being taken for the
        // end of the text.
        return (int)(value & INT32_MAX);
    }
    *cursor = (const char *)(p + 1);
    if (const letter_row *row = find_letter(k_cstr_letters, c))
        return (unsigned char)row->value;
    // An unknown escape loses its backslash and yields the character itself.
    report_unknown(c);
    return c;
}

// Expects the cursor just behind the backslash. When nothing matches it returns the backslash and
// leaves the cursor alone, so the character after it is still to be read.
int str_unescape_oct_chr(const char **cursor)
{
    const unsigned char *p = (const unsigned char *)*cursor;
    if (is_octal(*p)) {
        int value = 0;
        for (int i = 0; i < 3 && is_octal(*p); i++, p++) {
            int next = value * 8 + (*p - '0');
            // A digit that would push the value past 255 is left unread: 777 gives 63 and leaves
            // the last 7.
            if (next > 255)
                break;
            value = next;
        }
        *cursor = (const char *)p;
        return value;
    }
    if (const letter_row *row = find_letter(k_echo_letters, *p)) {
        *cursor = (const char *)(p + 1);
        return (unsigned char)row->value;
    }
    return '\\';
}

char *str_unescape_cstr_buf(const char *text, char *buf, size_t size, size_t *out_len)
{
    // Set before any exit: a none text or a failure reports 1, the size of an empty text with its
    // NUL.
    if (out_len)
        *out_len = 1;
    if (!text) {
        if (buf && size)
            buf[0] = 0;
        return buf;
    }
    ptrdiff_t n = buf ? unescape_into(text, buf, size) : -1;
    if (n < 0) {
        LOG2(LOG2_ERR, "pal", "blen=%d error: too small", (int)size);
        pl_dump_stack();
        if (buf && size)
            buf[0] = 0;
        return buf;
    }
    if (out_len)
        *out_len = (size_t)n + 1;
    return buf;
}

char *str_unescape_cstr_alloc(const char *text, size_t *out_len)
{
    if (!text)
        return nullptr;
    str_buf *sb = str_buf_new();
    if (!sb)
        return nullptr;
    const char *cursor = text;
    for (int c; (c = str_unescape_get_chr(&cursor)) >= 0;) {
        if (str_buf_addc(sb, c) != 0) {
            str_buf_free(sb);
            return nullptr;
        }
    }
    // The length must be taken first, since str_buf_detach2 frees the record.
    size_t len = sb->len;
    char *out = str_buf_detach2(sb);
    if (out && out_len)
        *out_len = len + 1;
    return out;
}

char *str_unescape_cstr_inplace(char *text, size_t *out_len)
{
    if (!text)
        return str_unescape_cstr_buf(text, nullptr, 0, out_len);
    // Decoding never lengthens the text, so the writer stays behind the reader.
    ptrdiff_t n = unescape_into(text, text, strlen(text) + 1);
    // The buffer holds strlen(text) + 1 bytes and the result is no longer than the text, so n
    // cannot be -1 here.
    if (out_len)
        *out_len = (size_t)n + 1;
    return text;
}

// The caller frees the returned block with os_free; it is none when text is none or memory is
// short.
char *str_unescape_quoted(const char *text)
{
    char *out = str_unescape_cstr_alloc(text, nullptr);
    if (out)
        str_strip_pair(out, '"', '"');
    return out;
}

// Cuts after the closing quote or at the first blank and returns the address of the NUL written
// there, not of the text behind it. The quotes stay: "a b" c becomes "a b". None, with text
// unchanged, when there is no blank or closing quote.
char *str_cut_first_word(char *text)
{
    if (!text)
        return nullptr;
    char *at = text[0] == '"' ? strchr(text + 1, '"') : strchr(text, ' ');
    if (!at)
        return nullptr;
    if (text[0] == '"')
        at++;
    *at = 0;
    return at;
}

char *str_replace_in_quotes(char *text, int quote, int from, int to)
{
    if (!text)
        return text;
    // The quote test comes first, so quotes are never replaced, and an unclosed one reaches to the
    // end. With '"', ' ' and '_', a "b c" d becomes a "b_c" d.
    bool quoted = false;
    for (char *p = text; *p; p++) {
        if (*p == (char)quote)
            quoted = !quoted;
        else if (quoted && *p == (char)from)
            *p = (char)to;
    }
    return text;
}
