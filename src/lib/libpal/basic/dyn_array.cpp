/*
 * Implements the array operations once as templates over the element type, then stamps out a set
 * of plain functions for each prefix. Operations that add elements call arr_room first, which may
 * move the block, so element pointers held across them can go stale. Those that shorten the array
 * zero the slots they give up, which keeps the rule that everything from count on is zero. Sorting
 * and searching pick comparators through k_val_type, and both must agree on the order for
 * arr_bsearch to work on what arr_sort produced.
 */
#include "libpal/basic/dyn_array.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "libpal/basic/cmp.h"
#include "libpal/basic/cmp2.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

constexpr uint32_t k_default_capacity = 8;

// Value-type code of each family's elements reached through a pointer: the
// sorts and searches hand the comparators element addresses.
template <typename T>
constexpr int k_val_type = 0;
template <>
constexpr int k_val_type<char> = 17;
template <>
constexpr int k_val_type<uint16_t> = 7;
template <>
constexpr int k_val_type<int> = 23;
template <>
constexpr int k_val_type<uint32_t> = 11;
template <>
constexpr int k_val_type<uint64_t> = 15;
template <>
constexpr int k_val_type<void *> = 25;

// Elements are moved as raw bytes, hence the trivially copyable check; a type lacking its
// k_val_type entry stops the build. Widening capacity before adding the spare element keeps the
// sum from wrapping in 32 bits where size_t is 64-bit.
template <typename T>
dyn_array<T> *arr_new(uint32_t capacity)
{
    static_assert(std::is_trivially_copyable_v<T> && k_val_type<T> != 0);
    if (capacity == 0)
        capacity = k_default_capacity;
    auto *a = (dyn_array<T> *)os_malloc(sizeof(dyn_array<T>));
    if (!a)
        return nullptr;
    a->data = (T *)os_calloc((size_t)capacity + 1, sizeof(T));
    if (!a->data) {
        os_free(a);
        return nullptr;
    }
    a->count = 0;
    a->capacity = capacity;
    return a;
}

// Makes room for one more element: a full array grows to 2 x count + 1
// elements with the new tail zeroed (a zeroed record to the default
// capacity). -1 leaves the array as it was.
template <typename T>
int arr_room(dyn_array<T> *a)
{
    if (a->count < a->capacity)
        return 0;
    // Doubling must fit in 32 bits: 2147483647 is the largest capacity that may grow, giving
    // 4294967294.
    if (a->capacity > UINT32_MAX / 2)
        return -1;
    uint32_t cap = a->capacity ? a->capacity * 2 : k_default_capacity;
    T *data = (T *)os_realloc(a->data, ((size_t)cap + 1) * sizeof(T));
    if (!data)
        return -1;
    // Zeroes from count through the spare element at index cap, so the terminator is present in
    // the larger block too.
    std::fill(data + a->count, data + cap + 1, T{});
    a->data = data;
    a->capacity = cap;
    return 0;
}

template <typename T>
int arr_push(dyn_array<T> *a, T v)
{
    if (arr_room(a) < 0)
        return -1;
    // The data pointer is read only after arr_room, which may have replaced it. The next slot is
    // already zero, even when this push fills the capacity, thanks to the spare element.
    a->data[a->count++] = v;
    return 0;
}

template <typename T>
int arr_insert(dyn_array<T> *a, int index, T v)
{
    // The index is tested before arr_room, so a bad one never grows the array.
    if (index < 0 || (uint32_t)index > a->count || arr_room(a) < 0)
        return -1;
    // The ranges overlap, so this must be memmove. With count 4 and index 1, three elements move
    // from 1..3 to 2..4.
    memmove(a->data + index + 1, a->data + index, (a->count - index) * sizeof(T));
    a->data[index] = v;
    a->count++;
    return 0;
}

template <typename T>
int arr_remove_range(dyn_array<T> *a, int first, int number)
{
    if (a->count == 0)
        return 0;
    if (first < 0 || (uint32_t)first >= a->count)
        return -1;
    // An oversized or negative number is cut to what is left. With count 5, first 1 and number 2,
    // rest is 4 and n is 2: two elements move down to 1 and 2, slots 3 and 4 are zeroed and count
    // becomes 3.
    uint32_t rest = a->count - first;
    uint32_t n = number < 0 || (uint32_t)number > rest ? rest : (uint32_t)number;
    T *from = a->data + first;
    memmove(from, from + n, (rest - n) * sizeof(T));
    std::fill(a->data + a->count - n, a->data + a->count, T{});
    a->count -= n;
    return 0;
}

template <typename T>
int arr_remove_at(dyn_array<T> *a, int index)
{
    if (a->count == 0)
        return 0;
    // Resolved after the empty test, so count - 1 is a real index here; other negative values are
    // refused by arr_remove_range.
    if (index == -1)
        index = (int)a->count - 1;
    return arr_remove_range(a, index, 1);
}

template <typename T>
int arr_find(const dyn_array<T> *a, T v)
{
    T *end = a->data + a->count;
    T *at = std::find(a->data, end, v);
    return at == end ? -1 : (int)(at - a->data);
}

// Removes just the first match; equal elements further on stay, and those behind the removed one
// shift down by one.
template <typename T>
int arr_remove_value(dyn_array<T> *a, T v)
{
    int index = arr_find(a, v);
    if (index >= 0)
        arr_remove_range(a, index, 1);
    return index;
}

template <typename T>
int arr_count(const dyn_array<T> *a, T v)
{
    return (int)std::count(a->data, a->data + a->count, v);
}

template <typename T>
void arr_free(dyn_array<T> *a)
{
    if (!a)
        return;
    os_free(a->data);
    os_free(a);
}

template <typename T>
void arr_clear(dyn_array<T> *a)
{
    // Clearing up to count is enough, since the slots beyond it are zero already.
    std::fill(a->data, a->data + a->count, T{});
    a->count = 0;
}

template <typename T>
int arr_sort(dyn_array<T> *a, int descending)
{
    pl_cmp_proc cmp = cmp_val_get_proc(k_val_type<T>, descending);
    if (!cmp)
        return -1;
    return pl_sort(a->data, a->count, sizeof(T), cmp);
}

template <typename T>
int arr_order(const dyn_array<T> *a)
{
    pl_cmp_proc cmp = cmp_val_get_proc(k_val_type<T>, 0);
    if (!cmp)
        return -1;
    return pl_sort_order(a->data, a->count, sizeof(T), cmp);
}

template <typename T>
void arr_reverse(dyn_array<T> *a)
{
    std::reverse(a->data, a->data + a->count);
}

// Only neighbours are compared: 3, 3, 5, 3 becomes 3, 5, 3 with count 3. Sort first to be left
// with distinct values. The slots behind the kept part hold leftovers after std::unique, so they
// are zeroed.
template <typename T>
void arr_unique(dyn_array<T> *a)
{
    T *end = a->data + a->count;
    T *kept = std::unique(a->data, end);
    std::fill(kept, end, T{});
    a->count = (uint32_t)(kept - a->data);
}

// The whole 64-bit key, given by address, against an element as unsigned
// 64-bit numbers.
int cmp_u64_key(const void *key, const void *elem)
{
    uint64_t k = *(const uint64_t *)key, e = *(const uint64_t *)elem;
    return k < e ? -1 : k > e ? 1 : 0;
}

template <typename T>
int arr_bsearch(const dyn_array<T> *a, T v)
{
    if constexpr (std::is_same_v<T, uint64_t>) {
        return (int)pl_bsearch(&v, a->data, a->count, sizeof(T), cmp_u64_key);
    } else {
        pl_cmp_proc cmp = cmp2_val_get_find_proc(k_val_type<T>);
        if (!cmp)
            return -1;
        const void *key;
        // The value travels inside the pointer argument and the comparator cuts it back to the
        // element's width: int -1 is widened to an all-ones word and its low 32 bits read as -1
        // again. Chars are compared as signed, matching the order arr_sort gives them.
        if constexpr (std::is_pointer_v<T>)
            key = v;
        else
            key = (const void *)(intptr_t)v;
        return (int)pl_bsearch(key, a->data, a->count, sizeof(T), cmp);
    }
}

template <typename T>
int arr_get(const dyn_array<T> *a, int index, T *out)
{
    // The index equal to count is refused although a zero element is stored there.
    if (index < 0 || (uint32_t)index >= a->count)
        return -1;
    *out = a->data[index];
    return 0;
}

}  // namespace

// X is an alias of dyn_array<T>, so the templates deduce T from the array argument; only arr_new
// has none and names it. The signatures must match those in the header's declaring macro.
#define DYN_ARRAY_DEFINE(X, T)                                                             \
    X *X##_new(uint32_t capacity) { return arr_new<T>(capacity); }                         \
    int X##_push(X *a, T v) { return arr_push(a, v); }                                     \
    int X##_insert(X *a, int index, T v) { return arr_insert(a, index, v); }               \
    int X##_remove_at(X *a, int index) { return arr_remove_at(a, index); }                 \
    int X##_remove_range(X *a, int first, int n) { return arr_remove_range(a, first, n); } \
    int X##_remove_value(X *a, T v) { return arr_remove_value(a, v); }                     \
    int X##_find(const X *a, T v) { return arr_find(a, v); }                               \
    int X##_count(const X *a, T v) { return arr_count(a, v); }                             \
    void X##_free(X *a) { arr_free(a); }                                                   \
    void X##_clear(X *a) { arr_clear(a); }                                                 \
    int X##_sort(X *a, int descending) { return arr_sort(a, descending); }                 \
    int X##_order(const X *a) { return arr_order(a); }                                     \
    void X##_reverse(X *a) { arr_reverse(a); }                                             \
    void X##_unique(X *a) { arr_unique(a); }                                               \
    int X##_bsearch(const X *a, T v) { return arr_bsearch(a, v); }                         \
    int X##_get(const X *a, int index, T *out) { return arr_get(a, index, out); }

// A new family needs a line here, one in the header and a k_val_type entry with the odd,
// through-pointer code.
DYN_ARRAY_DEFINE(carr, char)
DYN_ARRAY_DEFINE(sarr, uint16_t)
DYN_ARRAY_DEFINE(iarr, int)
DYN_ARRAY_DEFINE(uarr, uint32_t)
DYN_ARRAY_DEFINE(llarr, uint64_t)
DYN_ARRAY_DEFINE(parr, void *)

int parr_sort_by(parr *a, pl_cmp_proc cmp)
{
    PL_CHECK("pal", cmp != nullptr, "cmp", -1);
    return pl_sort(a->data, a->count, sizeof(void *), cmp);
}

int pl_array_find_int(const int *a, uint32_t count, int value)
{
    const int *at = std::find(a, a + count, value);
    return at == a + count ? -1 : (int)(at - a);
}
