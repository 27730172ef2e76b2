/*
 * Keeps allocations on a doubly linked list so that they can be freed singly or all together. Each
 * payload sits directly behind a block header, and pointer arithmetic leads from one to the other.
 * The allocating functions end in alloc_imp, which links the block and counts it; lbuf_free,
 * lbuf_free_all and lbuf_destroy undo that. pool_guard protects the list and count for single
 * operations, while walking or emptying the pool relies on the caller to keep other threads out.
 */
#include "libpal/memory/lbuf.h"

#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

// The header in front of every payload; its size keeps payloads aligned for
// any type.
struct alignas(std::max_align_t) block {
    list_head link;
    // lbuf_realloc reads this to decide whether the block is large enough and how much to copy.
    size_t size;  // as asked
};

void *payload_of(block *k) { return k + 1; }
// Valid only for a pointer that came from payload_of; nothing checks it.
block *block_of(const void *p) { return (block *)p - 1; }
block *block_of_link(list_head *l) { return (block *)list_entry_of(l, offsetof(block, link)); }

// The pool's mutex for a scope, unless the pool is held.
class pool_guard {
public:
    // The choice is kept in m_, so the destructor unlocks exactly when the constructor locked.
    // Taking the mutex again while the pool is held is what this avoids.
    explicit pool_guard(lbuf *b) : m_(b->held ? nullptr : b->lock)
    {
        if (m_)
            mutex_lock(m_);
    }
    ~pool_guard()
    {
        if (m_)
            mutex_unlock(m_);
    }
    pool_guard(const pool_guard &) = delete;
    pool_guard &operator=(const pool_guard &) = delete;

private:
    mutex *m_;
};

void *alloc_imp(lbuf *b, size_t size, bool zero)
{
    // Without this test a huge size would wrap the sum below and yield a block too small for its
    // payload.
    if (!b || size > SIZE_MAX - sizeof(block))
        return nullptr;
    block *k = (block *)(zero ? os_zalloc(sizeof(block) + size) : os_malloc(sizeof(block) + size));
    if (!k)
        return nullptr;
    void *p = payload_of(k);
    // The hook sees the payload before it is linked: lbuf_contains does not find it yet and count
    // does not include it.
    if (b->init_hook)
        b->init_hook(p, b->hook_arg);
    {
        pool_guard g(b);
        list_add_tail(&b->blocks, &k->link);
        b->count++;
    }
    k->size = size;
    return p;
}

// Adapts lbuf_malloc to the allocator callback, so formatted texts become ordinary pool
// allocations.
void *pool_alloc(void *ctx, size_t size) { return lbuf_malloc((lbuf *)ctx, size); }

}  // namespace

lbuf *lbuf_new(const lbuf_param *param)
{
    // A missing param acts like one without name, hooks or item size.
    static constexpr lbuf_param k_none = {};
    if (!param)
        param = &k_none;
    lbuf *b = (lbuf *)os_zalloc(sizeof(lbuf));
    if (!b)
        return nullptr;
    list_init(&b->blocks);
    b->hook_arg = param->hook_arg;
    b->item_size = param->item_size;
    b->init_hook = param->init_hook;
    b->free_hook = param->free_hook;
    b->lock = mutex_malloc();
    if (param->name)
        b->name = os_strdup(param->name);
    // Both allocations are checked together, and a missing name is an error only if one was asked
    // for.
    if (!b->lock || (param->name && !b->name)) {
        if (b->lock)
            mutex_free(b->lock);
        os_free(b->name);
        os_free(b);
        return nullptr;
    }
    return b;
}

void *lbuf_malloc(lbuf *b, size_t size) { return alloc_imp(b, size, false); }

void *lbuf_malloc0(lbuf *b, size_t size) { return alloc_imp(b, size, true); }

void *lbuf_slab_malloc(lbuf *b)
{
    if (!b)
        return nullptr;
    PL_CHECK("pal", b->item_size != 0, "B->item_size != 0", nullptr);
    return lbuf_malloc(b, b->item_size);
}

void *lbuf_slab_malloc0(lbuf *b)
{
    if (!b)
        return nullptr;
    PL_CHECK("pal", b->item_size != 0, "B->item_size != 0", nullptr);
    return lbuf_malloc0(b, b->item_size);
}

char *lbuf_strdup(lbuf *b, const char *text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *copy = (char *)lbuf_malloc(b, n);
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

char *lbuf_strndup(lbuf *b, const char *text, size_t n)
{
    if (!text)
        return nullptr;
    // The scan is limited to n, so text needs no NUL within that range. "abcdef" with n 3 copies
    // "abc" in 4 bytes.
    size_t len = os_strnlen(text, n);
    char *copy = (char *)lbuf_malloc(b, len + 1);
    if (copy) {
        memcpy(copy, text, len);
        copy[len] = 0;
    }
    return copy;
}

int lbuf_vasprintf(lbuf *b, char **out, const char *fmt, va_list ap)
{
    if (!out)
        return -1;
    if (!b) {
        *out = nullptr;
        return -1;
    }
    return os_vasprintf_imp(out, fmt, ap, pool_alloc, b);
}

char *lbuf_asprintf(lbuf *b, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text;
    // The length is dropped because a failure already shows as a null text.
    lbuf_vasprintf(b, &text, fmt, ap);
    va_end(ap);
    return text;
}

int lbuf_free(lbuf *b, void *p)
{
    if (!b || !p)
        return 0;
    // Runs while the payload is intact and still linked, and before the mutex is taken.
    if (b->free_hook)
        b->free_hook(p, b->hook_arg);
    block *k = block_of(p);
    {
        pool_guard g(b);
        list_del(&k->link);
        b->count--;
    }
    os_free(k);
    return 0;
}

void *lbuf_realloc(lbuf *b, void *p, size_t size)
{
    if (!b)
        return nullptr;
    if (!p)
        return lbuf_malloc(b, size);
    // The size first asked for, which stays when a smaller one is requested. A block of 100
    // reduced to 40 and later raised to 80 is returned unchanged both times.
    const size_t old_size = block_of(p)->size;
    if (old_size < size) {
        // Growing goes through the normal calls, so the init hook runs on the new payload and the
        // free hook on the old. Bytes past old_size are left undefined.
        void *q = lbuf_malloc(b, size);
        if (!q)
            return nullptr;
        memcpy(q, p, old_size);
        lbuf_free(b, p);
        return q;
    }
    if (size == 0) {
        lbuf_free(b, p);
        return nullptr;
    }
    return p;
}

uint64_t lbuf_count(lbuf *b) { return b ? b->count : 0; }

int lbuf_contains(lbuf *b, const void *p)
{
    if (!b)
        return 0;
    pool_guard g(b);
    for (list_head *l = b->blocks.next; l != &b->blocks; l = l->next)
        if (payload_of(block_of_link(l)) == p)
            return 1;
    return 0;
}

int lbuf_lock(lbuf *b)
{
    if (!b)
        return 0;
    mutex_lock(b->lock);
    // Set after locking and cleared before unlocking, so held changes only while the mutex is
    // owned.
    b->held = 1;
    return 1;
}

void lbuf_unlock(lbuf *b)
{
    if (!b)
        return;
    b->held = 0;
    mutex_unlock(b->lock);
}

void lbuf_iter_init(lbuf *b, lbuf_iter *iter)
{
    if (!iter)
        return;
    // Without a pool the walk is empty.
    iter->cur = b ? b->blocks.next : nullptr;
    iter->end = b ? &b->blocks : nullptr;
}

void *lbuf_iter_next(lbuf_iter *iter)
{
    PL_ASSERT("pal", iter != nullptr, "iter != NULL");
    if (iter->cur == iter->end)
        return nullptr;
    list_head *l = iter->cur;
    // Stepping on first is what allows the returned payload to be freed. Freeing the following one
    // would leave cur pointing at released memory.
    iter->cur = l->next;
    return payload_of(block_of_link(l));
}

void lbuf_free_all(lbuf *b)
{
    if (!b)
        return;
    for (list_head *l = b->blocks.next, *next; l != &b->blocks; l = next) {
        // Saved before the block is released. The free hook must not free other blocks of this
        // pool, since next may be one of them.
        next = l->next;
        block *k = block_of_link(l);
        if (b->free_hook)
            b->free_hook(payload_of(k), b->hook_arg);
        os_free(k);
    }
    // Blocks are not unlinked one by one; the list and count are reset together once all are gone.
    list_init(&b->blocks);
    b->count = 0;
}

int lbuf_destroy(lbuf *b)
{
    if (!b)
        return 0;
    // Comes first because the free hooks may still use the pool.
    lbuf_free_all(b);
    mutex_free(b->lock);
    os_free(b->name);
    os_free(b);
    return 0;
}
