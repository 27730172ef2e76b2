// Allocation hooks: every allocation of the platform library and of the code
// above it goes through three process-wide hooks (allocate, resize, free).
// The defaults wrap the C library and log a failure with its size.
//
// Whatever these functions return is owned by the caller and freed with
// os_free (aligned blocks with os_free_align). The hooks are set once, before
// any allocation and before other threads exist; no lock guards them.
#pragma once

#include <cstdarg>
#include <cstddef>

using pl_malloc_fn = void *(*)(size_t size);
using pl_realloc_fn = void *(*)(void *block, size_t size);
using pl_free_fn = void (*)(void *block);
// Allocator for os_vasprintf_imp: the allocation pools pass themselves as ctx.
using pl_alloc_ctx_fn = void *(*)(void *ctx, size_t size);

struct pl_malloc_hooks {
    pl_malloc_fn malloc;
    pl_realloc_fn realloc;
    pl_free_fn free;
};

// Replaces all three hooks; each must be given (a missing one is a hard check).
void pl_malloc_init(pl_malloc_fn m, pl_realloc_fn r, pl_free_fn f);

void *os_malloc(size_t size);
void *os_zalloc(size_t size);
// count * size beyond 32 bits gives none without allocating.
void *os_calloc(size_t count, size_t size);
// None leaves the old block valid.
void *os_realloc(void *block, size_t size);
// As os_realloc; the added bytes are not cleared (and it says so in the log).
void *os_realloc0(void *block, size_t size);
void os_free(void *block);
// The deleter of a std::unique_ptr that owns a block from these functions.
struct os_free_deleter {
    void operator()(void *block) const { os_free(block); }
};

// align is a power of two; the block is freed only with os_free_align.
void *os_malloc_align(size_t size, size_t align);
void *os_zalloc_align(size_t size, size_t align);
void os_free_align(void *block);

void *os_memdup(const void *src, size_t n);
char *os_strdup(const char *text);
char *os_strdup_empty(void);
size_t os_strnlen(const char *text, size_t n);
char *os_strndup(const char *text, size_t n);

int os_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
// Formats into new memory from alloc(ctx, n) (or os_malloc when alloc is none);
// the length, or -1 with *out none.
int os_vasprintf_imp(char **out, const char *fmt, va_list ap, pl_alloc_ctx_fn alloc, void *ctx);
int os_vasprintf(char **out, const char *fmt, va_list ap);
int os_asprintf(char **out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
