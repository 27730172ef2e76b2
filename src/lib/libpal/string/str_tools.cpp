#include "libpal/string/str_tools.h"

#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/os/os_assert.h"

int str_is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int str_is_quote(int c) { return c == '\'' || c == '"'; }

namespace {

bool trims(unsigned char ch, int (*test)(int), int c)
{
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
    while (len > 0 && trims((unsigned char)text[len - 1], test, c))
        text[--len] = 0;
    size_t start = 0;
    while (start < len && trims((unsigned char)text[start], test, c))
        start++;
    if (start > 0)
        memmove(text, text + start, len - start + 1);
    return text;
}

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
    if (len + 1 == size) {
        text[len - 1] = (char)c;
        return 0;
    }
    text[len] = (char)c;
    text[len + 1] = 0;
    return 0;
}
