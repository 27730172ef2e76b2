/*
 * Keeps a socket path or abstract name as NUL-terminated text beside a flag telling which it is;
 * the leading NUL byte of an abstract name is not stored.
 */
#include "libpal/network/unixaddr.h"

#include <cstring>

#include "libpal/env/pl_check.h"

void os_unixaddr_clear(os_unixaddr *ua)
{
    PL_CHECK("pal", ua, "unixaddr", );
    memset(ua->path, 0, sizeof ua->path);
}

int os_unixaddr_is_abstract(const os_unixaddr *ua)
{
    PL_CHECK("pal", ua, "unixaddr", 0);
    return ua->abstract != 0;
}

int os_unixaddr_is_equal(const os_unixaddr *a, const os_unixaddr *b)
{
    PL_CHECK("pal", a && b, "unixaddr && other", 0);
    return strncmp(a->path, b->path, sizeof a->path) == 0;
}

char *os_unixaddr_cstr(const os_unixaddr *ua, char *buf, size_t size)
{
    PL_CHECK("pal", ua && buf && size >= OS_UNIXADDR_CSTR_MAXN, "unixaddr && data && maxn >= OS_UNIXADDR_CSTR_MAXN",
             nullptr);
    // Reads at most 107 characters, which leaves room for the NUL in the smallest buffer accepted.
    size_t n = strnlen(ua->path, sizeof ua->path - 1);
    memcpy(buf, ua->path, n);
    buf[n] = '\0';
    return buf;
}

int os_unixaddr_cstr_set(os_unixaddr *ua, const char *text, int abstract)
{
    PL_CHECK("pal", ua, "unixaddr", 0);
    if (!text)
        return 0;
    size_t n = strlen(text);
    // Checked before the first write, so a refused text leaves ua as it was.
    if (n > (abstract ? OS_UNIXADDR_ABSTRACT_MAX : OS_UNIXADDR_PATH_MAX))
        return 0;
    ua->abstract = abstract ? 1 : 0;
    // Clearing the whole array supplies the NUL after the text.
    memset(ua->path, 0, sizeof ua->path);
    memcpy(ua->path, text, n);
    return 1;
}
