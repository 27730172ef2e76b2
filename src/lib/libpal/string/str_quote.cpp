/*
 * Puts quotes around a text, takes them off, and quotes for a shell. The short variants only
 * choose a character set and a quote for str_quote, which decides between two bare quotes, a plain
 * copy and a formatted result. str_unquote strips in place until the length settles, while
 * str_shell_quote builds its output piece by piece with its own bounds check.
 */
#include "libpal/string/str_quote.h"

#include <cstdint>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

namespace {

constexpr const char *k_set_blank = " \t;";
constexpr const char *k_set_vars = " \t$%;";
constexpr const char *k_set_hash = " #;";

bool overlaps(const char *a, size_t alen, const char *b, size_t blen)
{
    uintptr_t pa = (uintptr_t)a, pb = (uintptr_t)b;
    // Both ranges are half open, so buffers that merely touch do not count: 100..116 and 110..114
    // overlap because 100 < 114 and 110 < 116.
    return pa < pb + blen && pb < pa + alen;
}

}  // namespace

char *str_quote(const char *text, const char *set, int quote, char *out, size_t size)
{
    PL_CHECK("pal", set != nullptr, "set!=NULL", out);
    if (!text || !*text) {
        str_sprintf_s(out, size, "%c%c", quote, quote);
        return out;
    }
    // A text that already starts with the quote is copied as it stands, even when it holds a
    // character of set.
    if (!strpbrk(text, set) || text[0] == (char)quote) {
        str_safecopy(out, size, text);
        return out;
    }
    // Quoting in place: format from a copy of the text.
    size_t len = strlen(text);
    char *copy = nullptr;
    // Formatting from a source inside the destination is undefined, so the whole of out is tested
    // against the text and its NUL.
    if (out && overlaps(out, size, text, len + 1)) {
        copy = os_strndup(text, len);
        if (!copy) {
            if (size > 0)
                out[0] = 0;
            return out;
        }
        text = copy;
    }
    str_sprintf_s(out, size, "%c%s%c", quote, text, quote);
    os_free(copy);
    return out;
}

char *str_quote_dq(const char *text, char *out, size_t size) { return str_quote(text, k_set_blank, '"', out, size); }

char *str_quote_sq(const char *text, char *out, size_t size) { return str_quote(text, k_set_blank, '\'', out, size); }

char *str_quote_dq_vars(const char *text, char *out, size_t size)
{
    return str_quote(text, k_set_vars, '"', out, size);
}

char *str_quote_sq_vars(const char *text, char *out, size_t size)
{
    return str_quote(text, k_set_vars, '\'', out, size);
}

char *str_quote_dq_hash(const char *text, char *out, size_t size)
{
    return str_quote(text, k_set_hash, '"', out, size);
}

char *str_unquote(char *text)
{
    if (!text)
        return text;
    size_t len;
    do {
        len = strlen(text);
        // Double quotes are tried before single ones, so '"a"' loses its outer pair in the first
        // round and its inner pair in the second.
        for (int round = 0; round < 2; round++) {
            str_trim(text);
            str_strip_pair(text, '"', '"');
            str_strip_pair(text, '\'', '\'');
        }
    } while (strlen(text) != len);
    return text;
}

const char *str_shell_quote(const char *text, char *out, size_t size)
{
    PL_CHECK("pal", text != nullptr && out != nullptr, "src && buf", nullptr);
    if (size == 0)
        return nullptr;
    out[0] = 0;
    size_t pos = 0;
    const char *p = text;
    while (*p) {
        bool quotes = *p == '\'';
        size_t run = quotes ? strspn(p, "'") : strcspn(p, "'");
        // A lone quote is \' ; every other run gets two enclosing quotes.
        size_t piece = quotes && run == 1 ? 2 : run + 2;
        // The extra byte is for the NUL, which keeps pos below size. For it's the pieces take 4, 2
        // and 3 bytes, so size must be 10; with 9 the last piece is refused.
        if (piece + 1 > size - pos)
            return nullptr;
        char *w = out + pos;
        if (quotes && run == 1) {
            w[0] = '\\';
            w[1] = '\'';
        } else {
            char enclose = quotes ? '"' : '\'';
            w[0] = enclose;
            memcpy(w + 1, p, run);
            w[run + 1] = enclose;
        }
        pos += piece;
        // Ending the text after each piece leaves only whole pieces in out when a later one does
        // not fit.
        out[pos] = 0;
        p += run;
    }
    return p;
}
