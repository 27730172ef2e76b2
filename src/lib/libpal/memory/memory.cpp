/*
 * Reads the system's page and memory sizes, moves integers to and from byte buffers in either byte
 * order, and implements two pointer containers. The containers share the same helpers: opt_lock
 * guards an operation when the lock flag is set, and grow_slots enlarges a block with its new
 * slots zeroed. ptr_array closes the gap when an entry is removed, so later indices shift;
 * slot_table leaves a null hole and reuses it, so an index stays valid until its slot is emptied.
 * The lock flag is read during init and must not change afterwards.
 */
#include "libpal/memory/memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

int mem_pagesize = 4096;
int mem_pageshift = 12;
uint64_t mem_phys_size;

namespace {

constexpr int k_fallback_pagesize = 4096;
constexpr uint32_t k_first_capacity = 16;

template <typename U>
U byte_swap(U v)
{
    if constexpr (sizeof(U) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(U) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

template <typename U>
U get_at(int swap, const void *buf, size_t offset)
{
    U v;
    // memcpy lets the offset be unaligned, where a direct load through a cast pointer would be
    // undefined.
    memcpy(&v, (const uint8_t *)buf + offset, sizeof v);
    return swap ? byte_swap(v) : v;
}

template <typename U>
void put_at(int host, size_t offset, void *buf, U v)
{
    // On a little-endian host, 0x1234 put with host 0 is stored as the bytes 12 34, with host 1 as
    // 34 12.
    if (!host)
        v = byte_swap(v);
    memcpy((uint8_t *)buf + offset, &v, sizeof v);
}

// Holds the container's mutex for a scope when its lock flag is set.
class opt_lock {
public:
    // The choice is kept as a null or non-null m_, so the destructor unlocks exactly what the
    // constructor locked.
    opt_lock(int lock, mutex *m) : m_(lock ? m : nullptr)
    {
        if (m_)
            mutex_lock(m_);
    }
    ~opt_lock()
    {
        if (m_)
            mutex_unlock(m_);
    }
    opt_lock(const opt_lock &) = delete;
    opt_lock &operator=(const opt_lock &) = delete;

private:
    mutex *m_;
};

// The mutex of a container whose lock flag is set; false when it can't be had.
bool lock_init(int lock, mutex **m)
{
    *m = lock ? mutex_malloc() : nullptr;
    return !lock || *m;
}

// The mutex must already be unlocked here, so the exit functions close their opt_lock scope before
// calling this.
void lock_exit(mutex **m)
{
    if (*m) {
        mutex_free(*m);
        *m = nullptr;
    }
}

// Grows a block of old_n pointers to n (> old_n), the new ones zero.
void **grow_slots(void **items, size_t old_n, size_t n)
{
    // When this fails the old block is still valid and owned by the container, so callers store
    // the result only after testing it.
    auto *p = (void **)os_realloc(items, n * sizeof(void *));
    if (p)
        std::fill(p + old_n, p + n, nullptr);
    return p;
}

// With n 16, index 15 is in range, while 16 and -1 are not.
bool in_range(int index, uint32_t n) { return index >= 0 && (uint32_t)index < n; }

}  // namespace

int mem_init(void)
{
    long size = sysconf(_SC_PAGESIZE);
    if (size <= 0) {
        LOG2(LOG2_WARN, "pal", "mem_pagesize get failed fix=4096");
        size = k_fallback_pagesize;
    }
    mem_pagesize = (int)size;
    LOG2(LOG2_VERB, "pal", "pagesize=%d\n", mem_pagesize);
    // Finds the largest shift whose power of two does not exceed size: 4096 gives 12, 16384 gives
    // 14.
    mem_pageshift = 0;
    while ((1L << (mem_pageshift + 1)) <= size)
        mem_pageshift++;
    long pages = sysconf(_SC_PHYS_PAGES);
    // A memory size of 0 means the page count was not available.
    mem_phys_size = pages > 0 ? (uint64_t)pages * (uint64_t)size : 0;
    return 0;
}

uint16_t mem_get_u16(int swap, const void *buf, size_t offset) { return get_at<uint16_t>(swap, buf, offset); }
uint32_t mem_get_u32(int swap, const void *buf, size_t offset) { return get_at<uint32_t>(swap, buf, offset); }
uint64_t mem_get_u64(int swap, const void *buf, size_t offset) { return get_at<uint64_t>(swap, buf, offset); }
void mem_put_u16(int host, size_t offset, void *buf, uint16_t value) { put_at(host, offset, buf, value); }
void mem_put_u32(int host, size_t offset, void *buf, uint32_t value) { put_at(host, offset, buf, value); }
void mem_put_u64(int host, size_t offset, void *buf, uint64_t value) { put_at(host, offset, buf, value); }

int ptr_array_init(ptr_array *a)
{
    if (!lock_init(a->lock, &a->mtx))
        return -1;
    // One slot more than the capacity is allocated, for the terminating null behind the entries.
    auto *slots = (void **)os_calloc(k_first_capacity + 1, sizeof(void *));
    if (!slots) {
        lock_exit(&a->mtx);
        return -1;
    }
    a->items = {slots, 0, k_first_capacity};
    return 0;
}

int ptr_array_exit(ptr_array *a)
{
    {
        opt_lock g(a->lock, a->mtx);
        os_free(a->items.data);
        a->items = {nullptr, 0, 0};
    }
    lock_exit(&a->mtx);
    return 0;
}

// The lock and flags fields survive, but the mutex is freed and made anew, so no other thread may
// be using the array. If init fails, the array is left without slots.
int ptr_array_reset(ptr_array *a)
{
    ptr_array_exit(a);
    return ptr_array_init(a);
}

int ptr_array_add_idx(ptr_array *a, void *p, int *index)
{
    opt_lock g(a->lock, a->mtx);
    // The search and the append share one lock scope, so two threads can't both add the same
    // pointer. The search is linear.
    if ((a->flags & PTR_ARRAY_UNIQUE) && parr_find(&a->items, p) >= 0)
        return 0;
    if (parr_push(&a->items, p) < 0)
        return -1;
    if (index)
        *index = (int)a->items.count - 1;
    return 0;
}

int ptr_array_add(ptr_array *a, void *p) { return ptr_array_add_idx(a, p, nullptr); }

int ptr_array_del_at(ptr_array *a, int index, void **out)
{
    opt_lock g(a->lock, a->mtx);
    if (!in_range(index, a->items.count))
        return -1;
    // The pointer is read before the removal, because closing the gap overwrites its slot.
    if (out)
        *out = a->items.data[index];
    return parr_remove_at(&a->items, index);
}

int ptr_array_del_at2(ptr_array *a, int index) { return ptr_array_del_at(a, index, nullptr); }

int ptr_array_del(ptr_array *a, void *p)
{
    opt_lock g(a->lock, a->mtx);
    return parr_remove_value(&a->items, p);
}

int ptr_array_del_head(ptr_array *a, int n)
{
    opt_lock g(a->lock, a->mtx);
    if (n <= 0 || a->items.count == 0)
        return 0;
    return parr_remove_range(&a->items, 0, n);
}

void *ptr_array_get(ptr_array *a, int index)
{
    opt_lock g(a->lock, a->mtx);
    return in_range(index, a->items.count) ? a->items.data[index] : nullptr;
}

int ptr_array_set(ptr_array *a, int index, void *p)
{
    opt_lock g(a->lock, a->mtx);
    if (!in_range(index, a->items.count))
        return -1;
    a->items.data[index] = p;
    return 0;
}

int ptr_array_find(ptr_array *a, void *p)
{
    opt_lock g(a->lock, a->mtx);
    return parr_find(&a->items, p);
}

// Going from capacity 16 to 100 reallocates 17 slots to 101 and zeroes the 84 new ones; count
// stays as it is.
int ptr_array_reserve(ptr_array *a, uint32_t n)
{
    opt_lock g(a->lock, a->mtx);
    if (a->items.capacity >= n)
        return -1;
    // The block keeps its terminating slot behind the capacity.
    void **slots = grow_slots(a->items.data, (size_t)a->items.capacity + 1, (size_t)n + 1);
    if (!slots)
        return -1;
    a->items.data = slots;
    a->items.capacity = n;
    return 0;
}

int ptr_array_clear(ptr_array *a)
{
    opt_lock g(a->lock, a->mtx);
    parr_clear(&a->items);
    return 0;
}

int slot_table_init(slot_table *t)
{
    if (!lock_init(t->lock, &t->mtx))
        return -1;
    t->items = (void **)os_calloc(k_first_capacity, sizeof(void *));
    if (!t->items) {
        lock_exit(&t->mtx);
        return -1;
    }
    t->used_max = 0;
    t->capacity = k_first_capacity;
    return 0;
}

int slot_table_exit(slot_table *t)
{
    {
        opt_lock g(t->lock, t->mtx);
        os_free(t->items);
        t->items = nullptr;
        t->used_max = 0;
        t->capacity = 0;
    }
    lock_exit(&t->mtx);
    return 0;
}

// Null marks an empty slot, so a null p is refused: storing it would hand out an index whose slot
// still counts as free.
int slot_table_add(slot_table *t, void *p, int *index)
{
    PL_CHECK("pal", p != nullptr, "p", -1);
    opt_lock g(t->lock, t->mtx);
    void **end = t->items + t->capacity;
    // The whole capacity is searched, not just the part below used_max, so holes come first and
    // then the untouched slots behind them.
    uint32_t i = (uint32_t)(std::find(t->items, end, nullptr) - t->items);
    if (i == t->capacity) {
        // A table after slot_table_exit has capacity 0, which doubling can't grow. The upper limit
        // keeps each index within an int.
        if (t->capacity == 0 || t->capacity > INT32_MAX / 2)
            return -1;
        void **slots = grow_slots(t->items, t->capacity, (size_t)t->capacity * 2);
        if (!slots)
            return -1;
        t->items = slots;
        t->capacity *= 2;
    }
    // After growth, i is still the old capacity and names the first new slot: a full table of 16
    // becomes 32, p goes to slot 16 and used_max becomes 17.
    t->items[i] = p;
    if (t->used_max < i + 1)
        t->used_max = i + 1;
    if (index)
        *index = (int)i;
    return 0;
}

int slot_table_add2(slot_table *t, void *p) { return slot_table_add(t, p, nullptr); }

// An already empty slot below used_max also gives 0, with a null pointer in *out.
int slot_table_del(slot_table *t, int index, void **out)
{
    opt_lock g(t->lock, t->mtx);
    if (!in_range(index, t->used_max))
        return -1;
    if (out)
        *out = t->items[index];
    // used_max stays, since higher slots may still be filled; slot_table_add will find this hole
    // again.
    t->items[index] = nullptr;
    return 0;
}

int slot_table_del2(slot_table *t, int index) { return slot_table_del(t, index, nullptr); }

int slot_table_del_value(slot_table *t, void *p)
{
    opt_lock g(t->lock, t->mtx);
    void **end = t->items + t->used_max;
    void **at = std::find(t->items, end, p);
    if (at == end)
        return -1;
    *at = nullptr;
    return 0;
}

void *slot_table_get(slot_table *t, int index)
{
    opt_lock g(t->lock, t->mtx);
    return in_range(index, t->used_max) ? t->items[index] : nullptr;
}

// Slots at or above used_max are first filled through slot_table_add. Setting null empties the
// slot and makes it available to the next add.
int slot_table_set(slot_table *t, int index, void *p)
{
    opt_lock g(t->lock, t->mtx);
    if (!in_range(index, t->used_max))
        return -1;
    t->items[index] = p;
    return 0;
}

int slot_table_find(slot_table *t, void *p)
{
    opt_lock g(t->lock, t->mtx);
    void **end = t->items + t->used_max;
    void **at = std::find(t->items, end, p);
    return at == end ? -1 : (int)(at - t->items);
}

// used_max is unchanged, so the new slots stay out of reach of get and set until slot_table_add
// fills them.
int slot_table_reserve(slot_table *t, uint32_t n)
{
    opt_lock g(t->lock, t->mtx);
    if (t->capacity >= n)
        return -1;
    void **slots = grow_slots(t->items, t->capacity, n);
    if (!slots)
        return -1;
    t->items = slots;
    t->capacity = n;
    return 0;
}
