/*
 * Puts slab and pool managers behind one struct of function pointers over an lbuf. mgr_new builds
 * both kinds, which differ only in item size and alloc function, and the public functions forward
 * to shared helpers. The manager must be ended through an exit call, which destroys the pool
 * before freeing the struct that points to it.
 */
#include "libpal/memory/mem_alloc_mgr.h"

#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

// Gives the slab call the signature of the alloc pointer; the pool's own item_size decides the
// size.
void *slab_alloc(lbuf *b, size_t) { return lbuf_slab_malloc(b); }

mem_alloc_mgr *mgr_new(int type, size_t item_size, void *(*alloc)(lbuf *, size_t))
{
    PL_ASSERT("pal", type == MEM_ALLOC_LBUF, "0");
    mem_alloc_mgr *m = (mem_alloc_mgr *)os_zalloc(sizeof(mem_alloc_mgr));
    if (!m)
        return nullptr;
    // No name and no hooks; only the item size is passed on.
    const lbuf_param param = {nullptr, nullptr, nullptr, nullptr, item_size};
    m->pool = lbuf_new(&param);
    if (!m->pool) {
        os_free(m);
        return nullptr;
    }
    m->type = type;
    m->alloc = alloc;
    m->free = lbuf_free;
    m->free_all = lbuf_free_all;
    m->destroy = lbuf_destroy;
    return m;
}

void mgr_free(mem_alloc_mgr *m, void *p)
{
    if (m && m->free)
        m->free(m->pool, p);
}

void mgr_free_all(mem_alloc_mgr *m)
{
    if (m && m->free_all)
        m->free_all(m->pool);
}

void mgr_exit(mem_alloc_mgr *m)
{
    if (!m)
        return;
    if (m->destroy)
        m->destroy(m->pool);
    os_free(m);
}

}  // namespace

mem_alloc_mgr *mem_slab_mgr_init(int type, size_t item_size) { return mgr_new(type, item_size, slab_alloc); }

// Item size 0 means the underlying pool serves no slab allocations.
mem_alloc_mgr *mem_pool_mgr_init(int type) { return mgr_new(type, 0, lbuf_malloc); }

// The 0 is a placeholder that slab_alloc ignores.
void *mem_slab_mgr_alloc(mem_alloc_mgr *m) { return m && m->alloc ? m->alloc(m->pool, 0) : nullptr; }

void mem_slab_mgr_free(mem_alloc_mgr *m, void *p) { mgr_free(m, p); }

void mem_slab_mgr_free_all(mem_alloc_mgr *m) { mgr_free_all(m); }

void mem_slab_mgr_exit(mem_alloc_mgr *m) { mgr_exit(m); }

void *mem_pool_mgr_alloc(mem_alloc_mgr *m, size_t size) { return m && m->alloc ? m->alloc(m->pool, size) : nullptr; }

void mem_pool_mgr_free(mem_alloc_mgr *m, void *p) { mgr_free(m, p); }

void mem_pool_mgr_free_all(mem_alloc_mgr *m) { mgr_free_all(m); }

void mem_pool_mgr_exit(mem_alloc_mgr *m) { mgr_exit(m); }

// Needs a pool manager, because a slab manager's alloc would ignore n. A null manager gives null.
char *mem_pool_mgr_strdup(mem_alloc_mgr *m, const char *text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *copy = (char *)mem_pool_mgr_alloc(m, n);
    if (copy)
        memcpy(copy, text, n);
    return copy;
}
