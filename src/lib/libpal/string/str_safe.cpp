/*
 * Copies, appends and formats into bounded buffers, and wraps allocation so that failure ends the
 * process. The public string functions are thin layers over the _imp functions and strcat_vprintf,
 * where a strict flag decides whether overflow is logged and discards the result or silently
 * truncates it. Overflow and bad arguments are reported through return values, with errno also set
 * by the copy, append and argument checks. The safe_ functions return only on success, so their
 * callers need no null check.
 */
#include "libpal/string/str_safe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

// Head of a source text in the overflow messages, NUL included.
constexpr size_t k_head_size = 32;

// Conditions named by the failed argument checks.
constexpr const char *k_cond_dest = "(dest) != NULL && (size) > 0";
constexpr const char *k_cond_src = "(src) != NULL";
constexpr const char *k_cond_not_terminated = "(\"String is not null terminated\" && 0)";

}  // namespace

// A failed argument check: logged from the function that made it, then
// EINVAL in errno and as the result.
#define STR_BAD_ARG(cond_text)                                             \
    do {                                                                   \
        LOG2(LOG2_ERR, "pal", "expr[%s]: %s\n", "expr_val", (cond_text)); \
        errno = EINVAL;                                                    \
        return EINVAL;                                                     \
    } while (0)

int str_safecopy_imp(char *dst, size_t size, const char *src, int strict)
{
    // This test comes before the argument checks, so two null pointers also give 0.
    if (dst == src)
        return 0;
    if (!dst || size == 0)
        STR_BAD_ARG(k_cond_dest);
    if (!src) {
        // Emptying dst means a caller that ignores the result reads an empty text and not old
        // contents.
        dst[0] = 0;
        STR_BAD_ARG(k_cond_src);
    }
    // Leaving the loop means that no NUL was met within size bytes. With size 4, abc returns at
    // index 3, while abcd fills the buffer and falls through.
    for (size_t i = 0; i < size; i++)
        if ((dst[i] = src[i]) == 0)
            return 0;
    if (!strict) {
        dst[size - 1] = 0;
        return 0;
    }
    char head[k_head_size];
    LOG2(LOG2_ERR, "pal", "need_size=%d buf_size=%u head=[%s]\n", (int)(strlen(src) + 1), (unsigned)size,
         str_get_head(src, head, sizeof head));
    pl_dump_stack();
    dst[0] = 0;
    // Set last, since logging and the stack dump may change errno.
    errno = ERANGE;
    return ERANGE;
}

int str_safecat_imp(char *dst, size_t size, const char *src, int strict)
{
    if (!dst || size == 0)
        STR_BAD_ARG(k_cond_dest);
    if (!src) {
        dst[0] = 0;
        STR_BAD_ARG(k_cond_src);
    }
    // The search is bounded by size, so a dst without a NUL is detected without reading past its
    // end.
    const char *end = (const char *)memchr(dst, 0, size);
    if (!end) {
        dst[0] = 0;
        STR_BAD_ARG(k_cond_not_terminated);
    }
    size_t old_len = (size_t)(end - dst);
    // The first byte written replaces the old NUL. With size 8, abc and defg fit exactly, as 3 + 4
    // + 1 = 8.
    for (size_t i = old_len, j = 0; i < size; i++, j++)
        if ((dst[i] = src[j]) == 0)
            return 0;
    if (!strict) {
        dst[size - 1] = 0;
        return 0;
    }
    char head[k_head_size];
    LOG2(LOG2_ERR, "pal", "need_size=%d buf_size=%u head=[%s]\n", (int)(old_len + strlen(src) + 1),
         (unsigned)size, str_get_head(src, head, sizeof head));
    pl_dump_stack();
    // Strict overflow drops the text that was there before as well as the appended part.
    dst[0] = 0;
    errno = ERANGE;
    return ERANGE;
}

// buf must be non-null and size at least 1, because the failure paths write buf[0] and the lenient
// one returns size - 1. For 12345 in 4 bytes, strict leaves buf empty and returns 5, and lenient
// leaves 123 and returns 3. A strict result of size or more therefore means overflow.
int str_vsprintf_s_imp(char *buf, size_t size, const char *fmt, va_list ap, int strict)
{
    int n = vsnprintf(buf, size, fmt, ap);
    if (n < 0) {
        // Saved before the logging, which may change errno.
        int eno = errno;
        buf[0] = 0;
        LOG2(LOG2_ERR, "pal", "buf_size=%u fmt=[%s] eno=[%d] [%s]\n", (unsigned)size, fmt, eno, strerror(eno));
        pl_dump_stack();
        return n;
    }
    if ((size_t)n < size)
        return n;
    if (!strict)
        return (int)(size - 1);
    buf[0] = 0;
    LOG2(LOG2_ERR, "pal", "need_size=%u buf_size=%u fmt=[%s]\n", (unsigned)n + 1, (unsigned)size, fmt);
    pl_dump_stack();
    return n;
}

// Returns the new total length, or -1 when buf has no NUL within size, formatting fails or strict
// output does not fit. Only the part after pos is handed on, so strict overflow keeps the old
// text, unlike str_safecat_imp. With abc in 8 bytes, 5 remain: adding defgh gives -1 and leaves
// abc, while lenient gives abcdefg and 7.
int strcat_vprintf(char *buf, size_t size, const char *fmt, va_list ap, int strict)
{
    size_t pos = os_strnlen(buf, size);
    if (pos >= size)
        return -1;
    int r = str_vsprintf_s_imp(buf + pos, size - pos, fmt, ap, strict);
    if (r >= 0 && (size_t)r < size - pos)
        return (int)pos + r;
    return -1;
}

int str_safecopy(char *dst, size_t size, const char *src) { return str_safecopy_imp(dst, size, src, 1); }

int str_safecopy2(char *dst, size_t size, const char *src) { return str_safecopy_imp(dst, size, src, 0); }

size_t str_safecopy_len(char *dst, const char *src, size_t size)
{
    // A copied length is at most size - 1, so size marks failure. The dst test is needed because
    // two null pointers pass the copy with 0.
    if (str_safecopy_imp(dst, size, src, 0) != 0 || !dst)
        return size;
    return os_strnlen(dst, size);
}

int str_safecat(char *dst, size_t size, const char *src) { return str_safecat_imp(dst, size, src, 1); }

int str_safecat2(char *dst, size_t size, const char *src) { return str_safecat_imp(dst, size, src, 0); }

int str_catchr(char *dst, size_t size, int c)
{
    // A c of 0 makes this an empty text, and nothing is appended.
    const char one[2] = {(char)c, 0};
    return str_safecat_imp(dst, size, one, 1);
}

// Unlike the variadic forms, this does not check buf and size, so the caller must.
int str_vsprintf_s(char *buf, size_t size, const char *fmt, va_list ap)
{
    return str_vsprintf_s_imp(buf, size, fmt, ap, 1);
}

int str_vsprintf_s2(char *buf, size_t size, const char *fmt, va_list ap)
{
    return str_vsprintf_s_imp(buf, size, fmt, ap, 0);
}

int str_sprintf_s(char *buf, size_t size, const char *fmt, ...)
{
    // Checked before va_start, so the early return leaves no open argument list. The result is
    // then an error number, not a length.
    if (!buf || size == 0)
        STR_BAD_ARG(k_cond_dest);
    va_list ap;
    va_start(ap, fmt);
    int n = str_vsprintf_s_imp(buf, size, fmt, ap, 1);
    va_end(ap);
    return n;
}

int str_sprintf_s2(char *buf, size_t size, const char *fmt, ...)
{
    if (!buf || size == 0)
        STR_BAD_ARG(k_cond_dest);
    va_list ap;
    va_start(ap, fmt);
    int n = str_vsprintf_s_imp(buf, size, fmt, ap, 0);
    va_end(ap);
    return n;
}

int strcat_printf(char *buf, size_t size, const char *fmt, ...)
{
    if (!buf || size == 0)
        STR_BAD_ARG(k_cond_dest);
    va_list ap;
    va_start(ap, fmt);
    int n = strcat_vprintf(buf, size, fmt, ap, 1);
    va_end(ap);
    return n;
}

int strcat_printf2(char *buf, size_t size, const char *fmt, ...)
{
    if (!buf || size == 0)
        STR_BAD_ARG(k_cond_dest);
    va_list ap;
    va_start(ap, fmt);
    int n = strcat_vprintf(buf, size, fmt, ap, 0);
    va_end(ap);
    return n;
}

char *str_get_head(const char *text, char *buf, size_t blen)
{
    PL_ASSERT("pal", text != nullptr, "info!=NULL");
    PL_ASSERT("pal", buf != nullptr, "buf!=NULL");
    PL_ASSERT("pal", blen > 0, "blen>0");
    // The limit applies before line breaks are dropped, so they use up room: with blen 5, a, a
    // newline and bcde give abc. Text needs no NUL if it has blen - 1 readable bytes.
    size_t n = os_strnlen(text, blen - 1);
    size_t out = 0;
    for (size_t i = 0; i < n; i++)
        if (text[i] != '\r' && text[i] != '\n')
            buf[out++] = text[i];
    buf[out] = 0;
    return buf;
}

// The crit line ends the process in the log sink; the exit covers a sink
// that dropped the line (a failure inside the sink itself).
#define SAFE_BAIL(...)                       \
    do {                                     \
        LOG2(LOG2_CRIT, "pal", __VA_ARGS__); \
        exit(1);                             \
    } while (0)

void *safe_malloc(size_t size)
{
    void *p = os_malloc(size);
    if (!p)
        SAFE_BAIL("Failed to malloc %d bytes of memory: %s. Bailing out", (int)size, strerror(errno));
    // Callers get zeroed memory, as from safe_calloc.
    memset(p, 0, size);
    return p;
}

void *safe_calloc(size_t count, size_t size)
{
    void *p = os_calloc(count, size);
    if (!p)
        SAFE_BAIL("Failed to calloc %d-%d bytes of memory: %s. Bailing out", (int)count, (int)size,
                  strerror(errno));
    return p;
}

// Bytes added by growing are not zeroed here, unlike in safe_malloc. As failure does not return, a
// caller can assign the result straight over its old pointer.
void *safe_realloc(void *block, size_t size)
{
    void *p = os_realloc(block, size);
    if (!p)
        SAFE_BAIL("Failed to realloc buffer to %d bytes of memory: %s. Bailing out", (int)size, strerror(errno));
    return p;
}

char *safe_strdup(const char *text)
{
    if (!text)
        SAFE_BAIL("safe_strdup called with NULL which would have crashed strdup. Bailing out");
    char *p = os_strdup(text);
    if (!p)
        SAFE_BAIL("Failed to duplicate a string: %s. Bailing out", strerror(errno));
    return p;
}

// A negative count ends the process, so callers get a length of 0 or more.
int safe_vasprintf(char **out, const char *fmt, va_list ap)
{
    int n = os_vasprintf(out, fmt, ap);
    if (n < 0)
        SAFE_BAIL("Failed to vasprintf: %s. Bailing out", strerror(errno));
    return n;
}

int safe_asprintf(char **out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = safe_vasprintf(out, fmt, ap);
    va_end(ap);
    return n;
}
