/*
 * Tests, searches and counts pieces of NUL-terminated texts, and copies out tokens or joined
 * texts. The prefix and suffix tests and str_istr share same_bytes, which reads up to n bytes
 * without looking for a NUL, so each of them proves the lengths first. Whole-word search is a loop
 * in word_find over single steps of str_find_word, which reports where to resume. str_istr and
 * str_rstr assert that both texts are present, while the other searches answer none with no match.
 */
#include "libpal/string/str_search.h"

#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

namespace {

int ascii_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool ascii_alnum(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// n bytes of a and b equal, letters folded when icase.
bool same_bytes(const char *a, const char *b, size_t n, bool icase)
{
    if (!icase)
        return memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; i++)
        if (ascii_lower((unsigned char)a[i]) != ascii_lower((unsigned char)b[i]))
            return false;
    return true;
}

int begins(const char *text, const char *prefix, bool icase)
{
    if (!text || !prefix)
        return 0;
    size_t n = strlen(prefix);
    // strnlen stops at n, so a long text is not measured to its end, and a text shorter than the
    // prefix fails before same_bytes could read past its NUL.
    return strnlen(text, n) == n && same_bytes(text, prefix, n, icase);
}

int ends(const char *text, const char *suffix, bool icase)
{
    if (!text || !suffix)
        return 0;
    size_t len = strlen(text), n = strlen(suffix);
    // The length test comes first: with a longer suffix, len - n would wrap and point outside
    // text.
    return n <= len && same_bytes(text + len - n, suffix, n, icase);
}

char *word_find(const char *text, const char *word, int icase)
{
    char *next = const_cast<char *>(text);
    // A step without a result has two meanings: with next set, an occurrence was rejected and the
    // search goes on behind it; with next none, there is nothing left. An empty word gives the
    // second at once, which ends the loop.
    while (next) {
        char *found = str_find_word(next, word, &next, icase);
        if (found)
            return found;
    }
    return nullptr;
}

}  // namespace

int str_begins(const char *text, const char *prefix) { return begins(text, prefix, false); }

int str_ibegins(const char *text, const char *prefix) { return begins(text, prefix, true); }

int str_ends(const char *text, const char *suffix) { return ends(text, suffix, false); }

int str_iends(const char *text, const char *suffix) { return ends(text, suffix, true); }

int str_is_enclosed(const char *text, int first, int last)
{
    if (!text)
        return 0;
    size_t len = strlen(text);
    // One character cannot serve as both ends, so a lone quote is not enclosed.
    return len > 1 && text[0] == (char)first && text[len - 1] == (char)last;
}

int str_is_all_chr(const char *text, int c)
{
    if (!text || !*text)
        return 0;
    for (; *text; text++)
        if (*text != (char)c)
            return 0;
    return 1;
}

char *str_istr(const char *text, const char *piece)
{
    PL_ASSERT("pal", text != nullptr, "pstr!=NULL");
    PL_ASSERT("pal", piece != nullptr, "psubstr!=NULL");
    size_t len = strlen(text), n = strlen(piece);
    if (n > len)
        return nullptr;
    // The bound keeps each comparison inside text; an empty piece matches at offset 0.
    for (size_t i = 0; i + n <= len; i++)
        if (same_bytes(text + i, piece, n, true))
            return const_cast<char *>(text + i);
    return nullptr;
}

char *str_rstr(const char *text, const char *piece)
{
    PL_ASSERT("pal", text != nullptr, "dst");
    PL_ASSERT("pal", piece != nullptr, "src");
    size_t len = strlen(text), n = strlen(piece);
    if (n > len)
        return nullptr;
    // i starts one above the last possible offset because the test decrements it before use, which
    // also lets the unsigned index reach 0 and stop. For "abcabc" and "bc" it starts at 5, and the
    // first comparison, at 4, matches. An empty piece gives the NUL of text.
    for (size_t i = len - n + 1; i-- > 0;)
        if (memcmp(text + i, piece, n) == 0)
            return const_cast<char *>(text + i);
    return nullptr;
}

char *str_find_word(const char *text, const char *word, char **next, int icase)
{
    char *found = nullptr;
    if (text && word && *word)
        found = icase ? str_istr(text, word) : const_cast<char *>(strstr(text, word));
    if (!found) {
        if (next)
            *next = nullptr;
        return nullptr;
    }
    char *after = found + strlen(word);
    // Set before the boundary tests, so that a rejected occurrence still tells the caller where to
    // go on. With "cat" in "concat cat", the first step rejects offset 3 and sets next to offset
    // 6; the second finds offset 7.
    if (next)
        *next = after;
    if (found > text && ascii_alnum((unsigned char)found[-1]))
        return nullptr;
    if (*after && ascii_alnum((unsigned char)*after))
        return nullptr;
    return found;
}

char *str_word_find(const char *text, const char *word) { return word_find(text, word, 0); }

char *str_word_ifind(const char *text, const char *word) { return word_find(text, word, 1); }

char *str_first_of(const char *text, const char *set)
{
    if (!text || !set)
        return nullptr;
    // The order of set decides, not the position in text: "a,b;c" with ";," gives the semicolon at
    // offset 3, although the comma comes earlier.
    for (; *set; set++) {
        const char *p = strchr(text, *set);
        if (p)
            return const_cast<char *>(p);
    }
    return nullptr;
}

char *str_last_of(const char *text, const char *set)
{
    if (!text || !set || !*set)
        return nullptr;
    for (size_t i = strlen(text); i-- > 0;)
        if (strchr(set, text[i]))
            return const_cast<char *>(text + i);
    return nullptr;
}

char *str_nth_chr(const char *text, int c, int n)
{
    if (!text || n < 1)
        return nullptr;
    for (; *text; text++)
        if (*text == (char)c && --n == 0)
            return const_cast<char *>(text);
    return nullptr;
}

int str_count_chr(const char *text, int c)
{
    int count = 0;
    for (; text && *text; text++)
        count += *text == (char)c;
    return count;
}

int str_count_chars(const char *text, const char *set)
{
    if (!set || !*set)
        return 0;
    int count = 0;
    for (; text && *text; text++)
        count += strchr(set, *text) != nullptr;
    return count;
}

int str_in_list(const char *word, const char *list, int sep)
{
    if (!word || !list)
        return -1;
    size_t n = strlen(word);
    // An item must have the same length as word, so "ab" does not match "abc", and blanks around
    // items count. Two separators in a row make an empty item, which an empty word matches.
    for (;;) {
        const char *end = strchr(list, sep);
        size_t item = end ? (size_t)(end - list) : strlen(list);
        if (item == n && memcmp(list, word, n) == 0)
            return 0;
        if (!end)
            return -1;
        list = end + 1;
    }
}

int str_zz_index(const char *zz, const char *text)
{
    if (!zz || !text)
        return -1;
    // An empty part ends the multi-string, so an empty text is never found. With the parts "a" and
    // "bc", the text "bc" has index 1.
    for (int index = 0; *zz; index++) {
        if (strcmp(zz, text) == 0)
            return index;
        zz += strlen(zz) + 1;
    }
    return -1;
}

char *str_ctok(const char *text, const char *delims, char *out, size_t size)
{
    if (!text || !out)
        return nullptr;
    size_t len = delims ? strcspn(text, delims) : strlen(text);
    if (size < len + 1) {
        char head[32];
        LOG2(LOG2_ERR, "pal", "need_len=%d req_len=%d head=[%s]\n", (int)(len + 1), (int)size,
             str_get_head(text, head, sizeof head));
        pl_dump_stack();
        return nullptr;
    }
    memcpy(out, text, len);
    out[len] = 0;
    // Points at the delimiter, not behind it: a caller reading on must step over it first, or the
    // next token is empty.
    return const_cast<char *>(text + len);
}

char *str_dup_cat(const char *text, const char *second)
{
    if (!text)
        return nullptr;
    size_t n1 = strlen(text), n2 = second ? strlen(second) : 0;
    char *out = (char *)os_malloc(n1 + n2 + 1);
    if (!out)
        return nullptr;
    memcpy(out, text, n1);
    if (n2)
        memcpy(out + n1, second, n2);
    out[n1 + n2] = 0;
    return out;
}

char *str_dup_addc(const char *text, int c)
{
    if (!text || c == 0)
        return nullptr;
    size_t n = strlen(text);
    char *out = (char *)os_malloc(n + 2);
    if (!out)
        return nullptr;
    memcpy(out, text, n);
    out[n] = (char)c;
    out[n + 1] = 0;
    return out;
}

int str_cmp_show_dbg(const char *text, const char *other)
{
    if (!text || !other)
        return 0;
    // Stops at the end of the shorter text, so the surplus of the longer one is not logged.
    for (unsigned i = 0; text[i] && other[i]; i++)
        if (text[i] != other[i])
            LOG2(LOG2_ERR, "pal", "off=%u %c=%c\n", i, text[i], other[i]);
    return 0;
}

char *str_skip_bom(const char *text)
{
    // The tests stop at the first mismatch, so a text shorter than three bytes is not read past
    // its NUL.
    if (text && (unsigned char)text[0] == 0xef && (unsigned char)text[1] == 0xbb && (unsigned char)text[2] == 0xbf)
        return const_cast<char *>(text + 3);
    return const_cast<char *>(text);
}

char *str_find_space(const char *text)
{
    if (!text)
        return nullptr;
    while (*text && !str_is_space((unsigned char)*text))
        text++;
    return const_cast<char *>(text);
}
