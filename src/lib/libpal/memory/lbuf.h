// Allocation pools: every allocation from an lbuf is linked into the pool,
// so that its owner can give them all back at once (lbuf_free_all,
// lbuf_destroy). One allocation is one block from the allocation hooks; the
// payload lies behind a header padded to alignof(std::max_align_t).
//
// Payloads belong to the pool and are given back through it; the pool
// belongs to whoever called lbuf_new. Allocation, lbuf_free and lbuf_contains
// take the pool's mutex, unless the pool is held through lbuf_lock: then only
// the holding thread may use it, and without taking the mutex again. Free-all,
// destroy and iteration take no lock; the hooks run outside the mutex.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "libpal/basic/list.h"
#include "libpal/env/mutex.h"

// Called with (payload, hook argument).
using lbuf_hook_fn = void (*)(void *payload, void *arg);

struct lbuf_param {
    const char *name;  // copied; may be none
    lbuf_hook_fn init_hook;  // on every new allocation
    lbuf_hook_fn free_hook;  // on every allocation just before it goes back
    void *hook_arg;
    size_t item_size;  // of slab allocations; 0: none served
};

struct lbuf {
    list_head blocks;  // oldest first
    char *name;
    void *hook_arg;
    size_t item_size;
    lbuf_hook_fn init_hook;
    lbuf_hook_fn free_hook;
    uint64_t count;  // live allocations
    mutex *lock;
    int held;  // 1 while held through lbuf_lock
};

struct lbuf_iter {
    list_head *cur;
    list_head *end;
};

// A new empty pool, or none.
lbuf *lbuf_new(const lbuf_param *param);
// Contents undefined; none on failure.
void *lbuf_malloc(lbuf *b, size_t size);
void *lbuf_malloc0(lbuf *b, size_t size);
// item_size bytes; a pool without item size is a soft check.
void *lbuf_slab_malloc(lbuf *b);
void *lbuf_slab_malloc0(lbuf *b);
char *lbuf_strdup(lbuf *b, const char *text);
// The bytes before the first NUL among the first n, and a NUL.
char *lbuf_strndup(lbuf *b, const char *text, size_t n);
char *lbuf_asprintf(lbuf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The length, or -1 with *out none.
int lbuf_vasprintf(lbuf *b, char **out, const char *fmt, va_list ap);
// Gives one allocation of this pool back; none does nothing. 0.
int lbuf_free(lbuf *b, void *p);
// Grows into a new allocation (the old one stays on failure), never shrinks;
// size 0 gives p back and returns none.
void *lbuf_realloc(lbuf *b, void *p, size_t size);
uint64_t lbuf_count(lbuf *b);
// 1 when p is the payload address of one of the pool's allocations.
int lbuf_contains(lbuf *b, const void *p);
// 1 (0 for no pool).
int lbuf_lock(lbuf *b);
void lbuf_unlock(lbuf *b);
// Oldest first; the payload just returned may be given back while iterating.
void lbuf_iter_init(lbuf *b, lbuf_iter *iter);
void *lbuf_iter_next(lbuf_iter *iter);
// Gives back every allocation; the pool stays usable.
void lbuf_free_all(lbuf *b);
// Gives back every allocation, then the pool. 0.
int lbuf_destroy(lbuf *b);
