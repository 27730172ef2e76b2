/*
 * These functions test and search texts without changing them, and mem_copy_end copies bytes.
 * Vector lookups walk pointers up to a null entry, while multi-string lookups step from one NUL to
 * the next until they meet an empty text. Results are indexes or positions inside the argument;
 * const is cast away on the way out, so a caller may write through a position only when its own
 * text is writable.
 */
#include "applets/libap/applet_strs.h"

#include <cstring>

namespace {

// Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). The neighbours
// stay outside the range, as '@' becomes 0x60 and '[' becomes 0x7b.
bool is_name_start(char c) { return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

char *str_last_char_is(const char *text, int c)
{
    size_t n = strlen(text);
    // The length is tested first, so an empty text does not read the byte before its start.
    return n && text[n - 1] == char(c) ? const_cast<char *>(text + n - 1) : nullptr;
}

char *str_after_prefix(const char *text, const char *prefix)
{
    size_t n = strlen(prefix);
    return strncmp(text, prefix, n) == 0 ? const_cast<char *>(text + n) : nullptr;
}

char *str_suffix_start(const char *text, const char *suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    // The test m <= n must come first, or the comparison would start before the text. An empty
    // suffix matches at the closing NUL.
    return m <= n && memcmp(text + n - m, suffix, m) == 0 ? const_cast<char *>(text + n - m) : nullptr;
}

int str_array_index(const char *const *vector, const char *text)
{
    for (int i = 0; vector[i]; i++)
        if (strcmp(vector[i], text) == 0)
            return i;
    return -1;
}

int str_array_prefix_index(const char *const *vector, const char *text)
{
    size_t n = strlen(text);
    // A comparison of zero characters succeeds for every entry, so an empty text would otherwise
    // pick the first one.
    if (n == 0)
        return -1;
    for (int i = 0; vector[i]; i++)
        if (strncmp(vector[i], text, n) == 0)
            return i;
    return -1;
}

int str_array_count(char *const *vector)
{
    int n = 0;
    while (vector[n])
        n++;
    return n;
}

int multistr_index(const char *multi, const char *text)
{
    // In "ab\0cd\0\0" the entries start at offsets 0 and 3, and the NUL at 6 ends the walk. An
    // empty text is therefore not found.
    for (int i = 0; *multi; i++, multi += strlen(multi) + 1)
        if (strcmp(multi, text) == 0)
            return i;
    return -1;
}

int multistr_prefix_index(const char *multi, const char *text)
{
    size_t n = strlen(text);
    if (n == 0)
        return -1;
    int found = -1;
    for (int i = 0; *multi; i++, multi += strlen(multi) + 1) {
        if (strncmp(multi, text, n) != 0)
            continue;
        // The first n characters already agree, so a NUL here means an equal entry. It wins even
        // after several longer entries have matched.
        if (multi[n] == '\0')
            return i;
        // found is -1 for no match, an index for one and -2 for several. With "list" and "link",
        // the text "li" gives 0 and then -2, which ends as -1.
        found = found == -1 ? i : -2;
    }
    return found < 0 ? -1 : found;
}

const char *multistr_nth(const char *multi, int n)
{
    // A zero or negative n gives the first entry; an n past the end stops at the empty text.
    while (n-- > 0 && *multi)
        multi += strlen(multi) + 1;
    return multi;
}

char *name_end(const char *text)
{
    const char *p = text;
    // The first character is checked apart because a digit may continue a name but not begin one:
    // "a1-b" stops at the '-', "1a" at its start.
    if (is_name_start(*p))
        while (is_name_char(*++p)) {
        }
    return const_cast<char *>(p);
}

void *mem_copy_end(void *dst, const void *src, size_t n)
{
    // The two areas must not overlap. The returned end lets the next piece be copied straight
    // after this one.
    memcpy(dst, src, n);
    return static_cast<char *>(dst) + n;
}
