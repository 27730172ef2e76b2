/*
 * Edits a text inside its own buffer: trimming, changing case, deleting, reversing and prepending.
 * Deletion either moves the rest of the text, with its NUL, over the gap, or copies the kept
 * characters down behind a reading position. The trailing trims and the deletions by character
 * pass their test as a lambda to rtrim_while and del_if, which also handle a text of none.
 * str_prepend and str_rejoin cannot work directly in place, since text is both their source and
 * their target, so they hold the pieces elsewhere first.
 */
#include "libpal/string/str_tools.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_search.h"
#include "libpal/string/str_vector.h"

int str_is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int str_is_quote(int c) { return c == '\'' || c == '"'; }

namespace {

bool trims(unsigned char ch, int (*test)(int), int c)
{
    // Bytes of multibyte UTF-8 characters are never trimmed, even when c equals one, and test gets
    // ASCII values only.
    if (ch >= 0x80)
        return false;
    return ch == c || (test && test(ch));
}

}  // namespace

char *str_trim_by(char *text, int (*test)(int), int c)
{
    if (!text)
        return text;
    size_t len = strlen(text);
    // The tail goes first, so that the one move below carries only what stays. For "  ab " len
    // drops to 4, start becomes 2, and 3 bytes move, the NUL included.
    while (len > 0 && trims((unsigned char)text[len - 1], test, c))
        text[--len] = 0;
    size_t start = 0;
    while (start < len && trims((unsigned char)text[start], test, c))
        start++;
    if (start > 0)
        memmove(text, text + start, len - start + 1);
    return text;
}

// Passing 0 as c means no extra character, since nothing before the NUL equals it.
char *str_trim(char *text) { return str_trim_by(text, str_is_space, 0); }

char *str_trim_quote(char *text) { return str_trim_by(text, str_is_quote, 0); }

char *str_trim_chr(char *text, int c) { return str_trim_by(text, nullptr, c); }

int str_add_chr_not_exist_tail(char *text, size_t size, int c)
{
    PL_CHECK("pal", size >= 2, "len+1 <= slen || slen >= 2", -1);
    size_t len = os_strnlen(text, size);
    if (len == size) {
        // Not terminated within size: keep what fits.
        len = size - 1;
        text[len] = 0;
    }
    if (len == 0) {
        text[0] = (char)c;
        text[1] = 0;
        return 0;
    }
    if (text[len - 1] == (char)c)
        return 0;
    // A full buffer, also one just cut above, gives up its last character: "abc" in 4 bytes with
    // '/' becomes "ab/".
    if (len + 1 == size) {
        text[len - 1] = (char)c;
        return 0;
    }
    text[len] = (char)c;
    text[len + 1] = 0;
    return 0;
}

namespace {

// Removes trailing characters for which trims_char holds.
template <typename Pred>
char *rtrim_while(char *text, Pred trims_char)
{
    if (!text)
        return text;
    size_t len = strlen(text);
    while (len > 0 && trims_char((unsigned char)text[len - 1]))
        text[--len] = 0;
    return text;
}

// Keeps only the characters for which drop does not hold.
template <typename Pred>
char *del_if(char *text, Pred drop)
{
    if (!text)
        return text;
    // out never overtakes in, so the kept characters can be written over the text still being
    // read.
    char *out = text;
    for (const char *in = text; *in; in++)
        if (!drop((unsigned char)*in))
            *out++ = *in;
    *out = 0;
    return text;
}

}  // namespace

char *str_rtrim(char *text)
{
    return rtrim_while(text, [](int ch) { return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f'; });
}

char *str_rtrim_set(char *text, const char *set)
{
    if (!set)
        return text;
    return rtrim_while(text, [set](int ch) { return strchr(set, ch) != nullptr; });
}

char *str_rtrim_chr(char *text, int c)
{
    // Without the cast, a negative char passed as c would never equal the unsigned byte.
    return rtrim_while(text, [c](int ch) { return ch == (unsigned char)c; });
}

char *str_lower(char *text)
{
    for (char *p = text; p && *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p + ('a' - 'A'));
    return text;
}

char *str_upper(char *text)
{
    for (char *p = text; p && *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - ('a' - 'A'));
    return text;
}

char *str_del_chars(char *text, const char *set)
{
    if (!set)
        return text;
    return del_if(text, [set](int ch) { return strchr(set, ch) != nullptr; });
}

char *str_del_chr(char *text, int c)
{
    return del_if(text, [c](int ch) { return ch == (unsigned char)c; });
}

char *str_del_each_chr(char *text, const char *list)
{
    for (const char *p = list; p && *p; p++)
        str_del_chr(text, (unsigned char)*p);
    return text;
}

char *str_rdelchar(char *text, int c)
{
    PL_ASSERT("pal", text != nullptr, "str!=NULL");
    // For 0, strrchr would find the NUL, and the move below would then read behind the text.
    if (c == 0)
        return text;
    char *p = strrchr(text, c);
    if (p)
        memmove(p, p + 1, strlen(p + 1) + 1);
    return text;
}

char *str_squeeze_chr(char *text, int c)
{
    if (!text || c == 0)
        return text;
    char *out = text;
    // Compares with the last character kept; out == text guards out[-1] at the start. "a//b///c"
    // becomes "a/b/c".
    for (const char *in = text; *in; in++)
        if (*in != (char)c || out == text || out[-1] != (char)c)
            *out++ = *in;
    *out = 0;
    return text;
}

char *str_strip_ends(char *text)
{
    if (!text)
        return text;
    size_t len = strlen(text);
    if (len <= 2) {
        text[0] = 0;
        return text;
    }
    memmove(text, text + 1, len - 2);
    text[len - 2] = 0;
    return text;
}

char *str_strip_pair(char *text, int first, int last)
{
    if (str_is_enclosed(text, first, last))
        str_strip_ends(text);
    return text;
}

char *str_del_suffix(char *text, const char *suffix)
{
    // str_ends gives 0 when either argument is none, so strlen is reached only with both present.
    if (str_ends(text, suffix))
        text[strlen(text) - strlen(suffix)] = 0;
    return text;
}

char *str_del_range(char *text, size_t pos, size_t count)
{
    if (!text)
        return text;
    size_t len = strlen(text);
    if (pos >= len)
        return text;
    // Compares with len - pos because pos + count could wrap for a huge count. "abcdef" with pos 2
    // and count 3 then moves 2 bytes, "f" and the NUL, giving "abf".
    size_t n = count < len - pos ? count : len - pos;
    memmove(text + pos, text + pos + n, len - pos - n + 1);
    return text;
}

char *str_copy_del_range(char *out, const char *text, size_t pos, size_t count)
{
    if (!out || !text)
        return out;
    size_t len = strlen(text);
    if (pos > len)
        pos = len;
    size_t n = count < len - pos ? count : len - pos;
    // When out is text itself, this move changes nothing and the next one closes the gap, so the
    // call also works in place.
    memmove(out, text, pos);
    memmove(out + pos, text + pos + n, len - pos - n + 1);
    return out;
}

int str_del_str(char *text, const char *piece)
{
    if (!text || !piece)
        return 0;
    if (!*piece)
        return 1;
    char *p = strstr(text, piece);
    if (!p)
        return 0;
    size_t n = strlen(piece);
    memmove(p, p + n, strlen(p + n) + 1);
    return 1;
}

char *str_reverse(char *text)
{
    if (!text)
        return text;
    // j stays one past the character to swap, so an empty text needs no len - 1, which would wrap.
    for (size_t i = 0, j = strlen(text); i + 1 < j; i++, j--) {
        char t = text[i];
        text[i] = text[j - 1];
        text[j - 1] = t;
    }
    return text;
}

char *str_wipe(char *text)
{
    if (text)
        memset(text, 0, strlen(text));
    return text;
}

int str_prepend(char *text, size_t size, const char *prefix)
{
    if (!text || size == 0 || !prefix) {
        PL_ASSERT_LOG("pal", "text!=NULL && size>0 && prefix!=NULL");
        pl_dump_stack();
        errno = EINVAL;
        return EINVAL;
    }
    size_t need = strlen(prefix) + strlen(text) + 1;
    size_t tmp_size = need < size ? need : size;
    std::unique_ptr<char, os_free_deleter> tmp((char *)os_malloc(tmp_size));
    if (!tmp) {
        errno = ENOMEM;
        return ENOMEM;
    }
    int rc = str_safecopy(tmp.get(), size, prefix);
    if (rc == 0)
        rc = str_safecat(tmp.get(), size, text);
    // Copied back only after both steps fitted, so a failure leaves text as it was; need counts
    // the NUL.
    if (rc == 0)
        memcpy(text, tmp.get(), need);
    return rc;
}

int str_rejoin(char *text, const char *seps)
{
    if (!text || !seps)
        return -1;
    size_t len = strlen(text);
    str_vector parts;
    str_vector_init(&parts, 0);
    if (str_vector_split(text, seps, &parts) < 0) {
        str_vector_exit(&parts);
        return -1;
    }
    // Emptied only now, because the split has to read the text first.
    text[0] = 0;
    // seps follows each part, the last one too, and the limit of len + 1 bytes cuts the surplus:
    // "a,b;c" with ",;" gives "a,;b,". The loop ends as soon as the starting length is reached.
    for (uint32_t i = 0; i < parts.count && strlen(text) < len; i++) {
        str_safecat2(text, len + 1, parts.items[i]);
        str_safecat2(text, len + 1, seps);
    }
    str_vector_exit(&parts);
    return 0;
}
