/*
 * Routes allocation through a replaceable set of three hooks and builds zeroed, aligned,
 * duplicated and formatted blocks on top. The helpers reach the heap via os_malloc, os_realloc and
 * os_free, so replacing the hooks redirects them too; only os_vasprintf_imp can be given another
 * allocator. os_calloc and the aligned allocators refuse totals above 32 bits, whereas os_malloc
 * passes its size on unchecked. The default hooks log a failure and dump the stack before
 * returning null.
 */
#include "libpal/env/malloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libpal/env/pl_check.h"

namespace {

void *_malloc(size_t size)
{
    void *p = malloc(size);
    if (!p) {
        LOG2(LOG2_ERR, "pal", "size=%zu malloc failed\n", size);
        pl_dump_stack();
    }
    return p;
}

// realloc(p, 0) would free p and return none; ask for one byte instead so
// that none always means failure with the old block intact.
void *_realloc(void *block, size_t size)
{
    void *p = realloc(block, size ? size : 1);
    if (!p) {
        LOG2(LOG2_ERR, "pal", "ptr=%p size=%zu realloc failed\n", block, size);
        pl_dump_stack();
    }
    return p;
}

void _free(void *block) { free(block); }

pl_malloc_hooks g_hooks = {_malloc, _realloc, _free};

// Sizes beyond 32 bits are refused rather than truncated.
bool fits32(size_t n) { return n <= UINT32_MAX; }

}  // namespace

void pl_malloc_init(pl_malloc_fn m, pl_realloc_fn r, pl_free_fn f)
{
    PL_ASSERT("pal", m != nullptr, "m!=NULL");
    PL_ASSERT("pal", r != nullptr, "r!=NULL");
    PL_ASSERT("pal", f != nullptr, "f!=NULL");
    // A block obtained before this point would later go to the new free hook, so the swap must
    // precede the first allocation.
    g_hooks = {m, r, f};
}

void *os_malloc(size_t size) { return g_hooks.malloc(size); }

void *os_zalloc(size_t size)
{
    void *p = os_malloc(size);
    if (p)
        memset(p, 0, size);
    return p;
}

void *os_calloc(size_t count, size_t size)
{
    size_t total;
    // Without the overflow test, a wrapped product could look small and yield a block shorter than
    // the caller indexes.
    if (__builtin_mul_overflow(count, size, &total) || !fits32(total))
        return nullptr;
    return os_zalloc(total);
}

void *os_realloc(void *block, size_t size) { return g_hooks.realloc(block, size); }

void *os_realloc0(void *block, size_t size)
{
    LOG2(LOG2_ERR, "pal", "_realloc not support extend mem clear 0");
    return os_realloc(block, size);
}

void os_free(void *block) { g_hooks.free(block); }

// Layout: raw block | padding | raw pointer (sizeof(void *)) | aligned block.
void *os_malloc_align(size_t size, size_t align)
{
    size_t total;
    // Room for the stored pointer plus the worst-case shift: with 8-byte pointers, size 100 and
    // align 64 ask for 171 bytes.
    if (__builtin_add_overflow(size, align + sizeof(void *) - 1, &total) || !fits32(total))
        return nullptr;
    void *raw = os_malloc(total);
    if (!raw)
        return nullptr;
    // Skips the pointer slot, then rounds up. With 8-byte pointers, a raw block at 0x1010 and
    // align 64 give 0x1010 + 8 + 63 = 0x1057, masked to 0x1040, with the raw pointer kept at
    // 0x1038. The mask works only for a power of two.
    uintptr_t at = ((uintptr_t)raw + sizeof(void *) + align - 1) & ~(uintptr_t)(align - 1);
    // Copied bytewise because the slot itself may be misaligned when align is below the pointer
    // size.
    memcpy((char *)at - sizeof(void *), &raw, sizeof(void *));
    return (void *)at;
}

void *os_zalloc_align(size_t size, size_t align)
{
    void *p = os_malloc_align(size, align);
    if (p)
        memset(p, 0, size);
    return p;
}

void os_free_align(void *block)
{
    if (!block)
        return;
    void *raw;
    memcpy(&raw, (char *)block - sizeof(void *), sizeof(void *));
    os_free(raw);
}

void *os_memdup(const void *src, size_t n)
{
    void *p = os_malloc(n);
    if (p && n)
        memcpy(p, src, n);
    return p;
}

char *os_strdup(const char *text)
{
    if (!text)
        return nullptr;
    return (char *)os_memdup(text, strlen(text) + 1);
}

char *os_strdup_empty(void) { return os_strdup(""); }

size_t os_strnlen(const char *text, size_t n)
{
    // The search is bounded by n, so text needs no terminator as long as n bytes are readable.
    const void *nul = memchr(text, 0, n);
    return nul ? (size_t)((const char *)nul - text) : n;
}

char *os_strndup(const char *text, size_t n)
{
    size_t len = os_strnlen(text, n);
    char *p = (char *)os_malloc(len + 1);
    if (p) {
        memcpy(p, text, len);
        p[len] = 0;
    }
    return p;
}

int os_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) { return vsnprintf(buf, size, fmt, ap); }

int os_vasprintf_imp(char **out, const char *fmt, va_list ap, pl_alloc_ctx_fn alloc, void *ctx)
{
    *out = nullptr;
    va_list measure;
    // vsnprintf consumes its va_list, so the measuring and the writing pass each take a copy of
    // ap.
    va_copy(measure, ap);
    int n = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (n < 0) {
        LOG2(LOG2_ERR, "pal", "fmt=[%s] vsnprintf failed\n", fmt);
        pl_dump_stack();
        return -1;
    }
    char *p = (char *)(alloc ? alloc(ctx, (size_t)n + 1) : os_malloc((size_t)n + 1));
    if (!p)
        return -1;
    va_list again;
    va_copy(again, ap);
    int m = vsnprintf(p, (size_t)n + 1, fmt, again);
    va_end(again);
    if (m < 0) {
        LOG2(LOG2_ERR, "pal", "fmt=[%s] vsnprintf failed\n", fmt);
        pl_dump_stack();
        // The pool allocations are given back with their pool.
        if (!alloc)
            os_free(p);
        return -1;
    }
    *out = p;
    return m;
}

int os_vasprintf(char **out, const char *fmt, va_list ap) { return os_vasprintf_imp(out, fmt, ap, nullptr, nullptr); }

int os_asprintf(char **out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = os_vasprintf(out, fmt, ap);
    va_end(ap);
    return n;
}
