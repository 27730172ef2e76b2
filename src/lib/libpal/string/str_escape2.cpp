/*
 * Turns bytes into escaped text by looking each one up in a 256-entry table built at compile time,
 * one table for the JSON form and one for the tab form. escape_imp is the single loop behind both:
 * the allocating functions run it once to count and once to write, the JSON and tab buffer
 * functions run it once with a bound. The CSV functions write the JSON form first and then add the
 * quotes in place. A size of 0 means "no bound" to escape_imp, so the functions that take a plain
 * buffer size deal with 0 before they reach it.
 */
#include "libpal/string/str_escape2.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_zz.h"

namespace {

// What one input byte becomes.
struct piece {
    uint8_t len;
    char text[7];  // NUL-terminated
};

using piece_table = std::array<piece, 256>;

constexpr piece raw(unsigned c) { return piece{1, {(char)c, 0}}; }
constexpr piece backslash(char c) { return piece{2, {'\\', c, 0}}; }

constexpr char k_hex_upper[] = "0123456789ABCDEF";

constexpr piece_table make_json()
{
    piece_table t{};
    for (unsigned c = 0; c < 256; c++)
        t[c] = c < 32 ? piece{6, {'\\', 'u', '0', '0', k_hex_upper[c >> 4], k_hex_upper[c & 15], 0}} : raw(c);
    t['"'] = backslash('"');
    t['\\'] = backslash('\\');
    t[8] = backslash('b');
    t[9] = backslash('t');
    t[10] = backslash('n');
    t[12] = backslash('f');
    t[13] = backslash('r');
    return t;
}

// Controls other than these stay raw: the C-style reader returns them as they are.
constexpr piece_table make_tab()
{
    piece_table t{};
    for (unsigned c = 0; c < 256; c++)
        t[c] = raw(c);
    t['\\'] = backslash('\\');
    // A raw zero byte would end the output early. str_escape_tab_zz_buf needs this entry to make
    // the separators visible.
    t[0] = backslash('0');
    t[8] = backslash('b');
    t[9] = backslash('t');
    t[10] = backslash('n');
    t[12] = backslash('f');
    t[13] = backslash('r');
    return t;
}

constexpr piece_table k_json = make_json();
constexpr piece_table k_tab = make_tab();

size_t escape_imp(const piece_table &table, const char *text, size_t len, char *out, size_t size)
{
    // Plain char may be signed, and bytes from 128 up would then index in front of the table.
    const unsigned char *src = (const unsigned char *)text;
    size_t pos = 0;
    if (!out) {
        for (size_t i = 0; i < len; i++)
            pos += table[src[i]].len;
        return pos + 1;
    }
    for (size_t i = 0; i < len; i++) {
        const piece &p = table[src[i]];
        // One byte stays reserved for the NUL: with size 4 and pos 2 a one-byte piece fits (3 <
        // 4), a two-byte piece does not. Pieces go in whole, so an escape is never cut in the
        // middle.
        if (size && pos + p.len >= size) {
            // The strict concatenation reports the overflow and empties out.
            out[pos] = 0;
            str_safecat(out, size, p.text);
            out[0] = 0;
            return 0;
        }
        memcpy(out + pos, p.text, p.len);
        pos += p.len;
    }
    out[pos] = 0;
    return pos + 1;
}

char *escape_buf(const piece_table &table, const char *text, char *out, size_t size)
{
    PL_ASSERT("pal", out != nullptr, "dst!=NULL");
    // Has to come before escape_imp, which would take this 0 as permission to write without a
    // bound.
    if (size == 0)
        return out;
    if (!text || !*text) {
        out[0] = 0;
        return out;
    }
    escape_imp(table, text, strlen(text), out, size);
    return out;
}

char *escape_alloc(const piece_table &table, const char *text)
{
    if (!text || !*text)
        return os_strdup_empty();
    size_t len = strlen(text);
    // The count includes the NUL, so the second pass can run unbounded; both passes must use the
    // same table and len.
    char *out = (char *)os_malloc(escape_imp(table, text, len, nullptr, 0));
    if (out)
        escape_imp(table, text, len, out, 0);
    return out;
}

constexpr char k_zz_empty[] = "\\0\\0";

}  // namespace

size_t str_escape_json_imp(const char *text, size_t len, char *out, size_t size)
{
    return escape_imp(k_json, text, len, out, size);
}

char *str_escape_json(const char *text, char *out, size_t size) { return escape_buf(k_json, text, out, size); }

char *str_escape_json_alloc(const char *text) { return escape_alloc(k_json, text); }

size_t str_escape_tab_imp(const char *text, size_t len, char *out, size_t size)
{
    return escape_imp(k_tab, text, len, out, size);
}

char *str_escape_tab_buf(const char *text, char *out, size_t size) { return escape_buf(k_tab, text, out, size); }

char *str_escape_tab_alloc(const char *text) { return escape_alloc(k_tab, text); }

char *str_escape_tab_zz_buf(const char *zz, size_t limit, char *out, size_t size)
{
    PL_ASSERT("pal", out != nullptr, "dst!=NULL");
    if (size == 0)
        return out;
    int end = (zz && zz[0]) ? str_zz_end(zz, limit) : 0;
    if (end < 0) {
        char head[32];
        // Shows at most 31 bytes, leaving room for the NUL in head. A smaller limit shortens that
        // further, since bytes beyond it are not to be read.
        size_t n = os_strnlen(zz, limit && limit < sizeof head ? limit : sizeof head - 1);
        memcpy(head, zz, n);
        head[n] = 0;
        LOG2(LOG2_ERR, "pal", "[%s] error: not zz end", head);
        pl_dump_stack();
    }
    // An empty multi-string (end 0) gets the same result as one without an end, only without the
    // log line.
    if (end <= 0) {
        str_safecopy(out, size, k_zz_empty);
        return out;
    }
    // The + 2 takes in both closing NULs: "a\0b\0\0" has end 3, so 5 bytes are escaped into 8
    // characters.
    escape_imp(k_tab, zz, (size_t)end + 2, out, size);
    return out;
}

char *str_escape_csv_imp(const char *text, size_t len, char *out, size_t nsize)
{
    escape_imp(k_json, text, len, out, 0);
    size_t jlen = nsize - 1;
    if (out[0] != '"' && memchr(out, ',', jlen)) {
        // The ranges overlap, hence memmove. For "a,b" nsize is 4 and jlen 3: the quotes land at 0
        // and 4 and the NUL at 5, which uses exactly nsize + 2 bytes.
        memmove(out + 1, out, jlen);
        out[0] = '"';
        out[jlen + 1] = '"';
        out[jlen + 2] = 0;
    }
    return out;
}

char *str_escape_csv(const char *text, char *out, size_t size)
{
    PL_ASSERT("pal", out != nullptr, "dst!=NULL");
    if (!text || !*text) {
        if (size)
            out[0] = 0;
        return out;
    }
    size_t len = strlen(text);
    size_t nsize = str_escape_json_imp(text, len, nullptr, 0);
    // The two extra bytes are required even when there is no comma, because commas are looked for
    // only after the JSON form has been written.
    PL_CHECK("pal", size >= nsize + 2, "dsize >= (nsize + 2)", out);
    return str_escape_csv_imp(text, len, out, nsize);
}

char *str_escape_csv_alloc(const char *text)
{
    if (!text || !*text)
        return os_strdup_empty();
    size_t len = strlen(text);
    size_t nsize = str_escape_json_imp(text, len, nullptr, 0);
    char *out = (char *)os_malloc(nsize + 2);
    if (out)
        str_escape_csv_imp(text, len, out, nsize);
    return out;
}
