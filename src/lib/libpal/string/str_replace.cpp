/*
 * Replaces substrings by counting first and writing second, and single characters by overwriting
 * them in place. str_replace_n does all the substring work: it finds the occurrences, computes the
 * exact size, picks the caller's buffer or a new allocation, then repeats the same searches while
 * copying. Its two wrappers differ only in where the result goes.
 */
#include "libpal/string/str_replace.h"

#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

char *str_replace_n(const char *text, const char *piece, const char *repl, size_t count, char *out, size_t size)
{
    PL_CHECK("pal", text != nullptr && piece != nullptr && repl != nullptr, "src && from && to", nullptr);
    size_t len = strlen(text);
    size_t plen = strlen(piece);
    size_t rlen = strlen(repl);

    size_t found = 0;
    // An empty piece would match without moving p forward, so it is left at zero occurrences.
    if (plen > 0)
        for (const char *p = text; (count == 0 || found < count) && (p = strstr(p, piece)) != nullptr; p += plen)
            found++;

    // Bytes of the result with its NUL.
    size_t need = len + 1;
    // Two branches keep the unsigned difference from wrapping. Turning - into :: in a-b-c gives 6
    // + 2 * 1 = 8 bytes.
    if (rlen >= plen) {
        size_t grow;
        if (__builtin_mul_overflow(found, rlen - plen, &grow) || __builtin_add_overflow(need, grow, &need))
            return nullptr;
    } else {
        // This cannot go below 1, because the occurrences do not overlap and so found * plen is at
        // most len.
        need -= found * (plen - rlen);
    }

    char *dst = out;
    if (dst) {
        if (need > size)
            return nullptr;
    } else if ((dst = (char *)os_malloc(need)) == nullptr) {
        return nullptr;
    }

    char *w = dst;
    const char *src = text;
    for (size_t i = 0; i < found; i++) {
        // The counting pass took the same steps, so a match is certain here and the bytes written
        // add up to need.
        const char *at = strstr(src, piece);
        memcpy(w, src, (size_t)(at - src));
        w += at - src;
        memcpy(w, repl, rlen);
        w += rlen;
        src = at + plen;
    }
    memcpy(w, src, len - (size_t)(src - text) + 1);
    return dst;
}

char *str_replace_buf(const char *text, const char *piece, const char *repl, char *out, size_t size)
{
    // A null out would otherwise select the allocating mode of str_replace_n.
    PL_CHECK("pal", out != nullptr, "out!=NULL", nullptr);
    return str_replace_n(text, piece, repl, 0, out, size);
}

char *str_replace(const char *text, const char *piece, const char *repl)
{
    return str_replace_n(text, piece, repl, 0, nullptr, 0);
}

char *str_replace_chr(char *text, int c, int nc) { return str_replace_chr_n(text, 0, c, nc); }

char *str_replace_chr_n(char *text, size_t count, int c, int nc)
{
    if (!text)
        return text;
    size_t done = 0;
    // With nc 0 the scan still runs on to the original NUL, so a,b can be split into two texts.
    for (char *p = text; *p && (count == 0 || done < count); p++)
        if (*p == (char)c) {
            *p = (char)nc;
            done++;
        }
    return text;
}

uint32_t *str_replace_wchr(uint32_t *text, uint32_t c, uint32_t nc)
{
    if (!text)
        return text;
    for (uint32_t *p = text; *p; p++)
        if (*p == c)
            *p = nc;
    return text;
}

char *str_set_last_chr(char *text, int c)
{
    // An empty text has no last character, and the index would wrap.
    if (text && *text)
        text[strlen(text) - 1] = (char)c;
    return text;
}
