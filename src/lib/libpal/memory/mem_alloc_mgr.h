// Allocator managers over an lbuf pool: a slab manager hands out items of one
// fixed size, a pool manager blocks of any size. A manager owns its pool;
// exit gives back everything still allocated and the manager itself. No lock
// of their own: the pool's rules hold.
#pragma once

#include <cstddef>

#include "libpal/memory/lbuf.h"

constexpr int MEM_ALLOC_LBUF = 0;  // the only manager type

struct mem_alloc_mgr {
    int type;
    lbuf *pool;
    void *(*alloc)(lbuf *b, size_t size);  // the slab form ignores size
    int (*free)(lbuf *b, void *p);
    void (*free_all)(lbuf *b);
    int (*destroy)(lbuf *b);
};

// Another type than MEM_ALLOC_LBUF is a hard check; none on failure.
mem_alloc_mgr *mem_slab_mgr_init(int type, size_t item_size);
mem_alloc_mgr *mem_pool_mgr_init(int type);

void *mem_slab_mgr_alloc(mem_alloc_mgr *m);
void mem_slab_mgr_free(mem_alloc_mgr *m, void *p);
void mem_slab_mgr_free_all(mem_alloc_mgr *m);
void mem_slab_mgr_exit(mem_alloc_mgr *m);

void *mem_pool_mgr_alloc(mem_alloc_mgr *m, size_t size);
void mem_pool_mgr_free(mem_alloc_mgr *m, void *p);
void mem_pool_mgr_free_all(mem_alloc_mgr *m);
void mem_pool_mgr_exit(mem_alloc_mgr *m);
char *mem_pool_mgr_strdup(mem_alloc_mgr *m, const char *text);
