// The quicksorts, the dispatcher and the searches; timsort is in timsort.cpp.
#include "libpal/basic/sort.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "libpal/basic/sort_imp.h"
#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

using namespace sort_imp;

// ---- three-way quicksort

// Insertion by exchanges; a fixed size holds the element aside and shifts,
// which compares the same pairs.
template <class Ops, class Cmp>
void insertion_by_exchange(char *base, size_t n, const Ops &ops, const Cmp &cmp)
{
    const size_t sz = ops.sz();
    for (size_t i = 1; i < n; i++) {
        char *cur = base + i * sz;
        if constexpr (Ops::hold_max > 0) {
            if (cmp(cur - sz, cur) <= 0)
                continue;
            alignas(16) char hold[Ops::hold_max];
            ops.copy1(hold, cur);
            size_t j = i;
            do {
                ops.copy1(base + j * sz, base + (j - 1) * sz);
                --j;
            } while (j > 0 && cmp(base + (j - 1) * sz, hold) > 0);
            ops.copy1(base + j * sz, hold);
        } else {
            for (char *p = cur; p > base && cmp(p - sz, p) > 0; p -= sz)
                ops.swap(p - sz, p);
        }
    }
}

template <class Cmp>
char *median3(char *a, char *b, char *c, const Cmp &cmp)
{
    char *lo = a, *hi = b;
    if (cmp(a, b) > 0)
        std::swap(lo, hi);
    if (cmp(hi, c) <= 0)
        return hi;
    return cmp(lo, c) < 0 ? c : lo;
}

// Exchanges the blocks [a, a + k) and [b, b + k).
template <class Ops>
void swap_block(char *a, char *b, size_t k, const Ops &ops)
{
    const size_t sz = ops.sz();
    for (; k > 0; k--, a += sz, b += sz)
        ops.swap(a, b);
}

// The first element of [a, b) for which more(e) fails, or b; unrolled so
// that the bound is tested once per four elements.
template <class More>
char *scan_up(char *a, char *b, size_t sz, More more)
{
    for (; size_t(b - a) >= 4 * sz; a += 4 * sz) {
        if (!more(a))
            return a;
        if (!more(a + sz))
            return a + sz;
        if (!more(a + 2 * sz))
            return a + 2 * sz;
        if (!more(a + 3 * sz))
            return a + 3 * sz;
    }
    while (a < b && more(a))
        a += sz;
    return a;
}

// From the top: the end of the part of [a, b) left after dropping the last
// elements for which more(e) holds.
template <class More>
char *scan_down(char *a, char *b, size_t sz, More more)
{
    for (; size_t(b - a) >= 4 * sz; b -= 4 * sz) {
        if (!more(b - sz))
            return b;
        if (!more(b - 2 * sz))
            return b - sz;
        if (!more(b - 3 * sz))
            return b - 2 * sz;
        if (!more(b - 4 * sz))
            return b - 3 * sz;
    }
    while (a < b && more(b - sz))
        b -= sz;
    return b;
}

// The comparator comes by value: a copy whose address stays here, so the
// element moves cannot reach it and it stays in registers.
template <class Ops, class Cmp>
void qsort3way_imp(char *base, size_t n, const Ops &ops, const Cmp cmp)
{
    const size_t sz = ops.sz();
    for (;;) {
        if (n < 10) {
            insertion_by_exchange(base, n, ops, cmp);
            return;
        }
        char *last = base + (n - 1) * sz;
        ops.swap(median3(base + sz, base + n / 2 * sz, last - sz, cmp), last);
        // A fixed size compares against a copy, which stays in registers.
        alignas(16) char hold[Ops::hold_max ? Ops::hold_max : 1];
        const char *pivot = last;
        if constexpr (Ops::hold_max > 0) {
            ops.copy1(hold, last);
            pivot = hold;
        }

        // [base, le) equal, [le, a) less, [b, re) greater, [re, last) equal.
        char *a = base, *b = last, *le = base, *re = last;
        for (;;) {
            int c = 0;
            for (;;) {
                a = scan_up(a, b, sz, [&](const char *e) { return (c = cmp(e, pivot)) < 0; });
                if (a >= b || c > 0)
                    break;
                ops.swap(a, le);
                le += sz;
                a += sz;
            }
            if (a >= b)
                break;
            // a holds a greater element: look above it for a less one.
            for (;;) {
                b = scan_down(a + sz, b, sz, [&](const char *e) { return (c = cmp(e, pivot)) > 0; });
                if (b == a + sz || c < 0)
                    break;
                re -= sz;
                b -= sz;
                ops.swap(b, re);
            }
            if (b == a + sz) {
                b = a;
                break;
            }
            b -= sz;
            ops.swap(a, b);
            a += sz;
        }
        char *end = base + n * sz;
        size_t nless = size_t(a - le) / sz, ngreater = size_t(re - a) / sz;
        size_t k = std::min(size_t(le - base), size_t(a - le));
        swap_block(base, a - k, k / sz, ops);
        k = std::min(size_t(end - re), size_t(re - a));
        swap_block(a, end - k, k / sz, ops);

        // Recurse on the smaller side, loop on the larger: the depth stays
        // logarithmic whatever the input.
        char *greater = end - ngreater * sz;
        if (nless < ngreater) {
            qsort3way_imp(base, nless, ops, cmp);
            base = greater;
            n = ngreater;
        } else {
            qsort3way_imp(greater, ngreater, ops, cmp);
            n = nless;
        }
    }
}

// ---- quicksort with an explicit stack

constexpr size_t k_stack_small = 4;  // a part of at most 5 elements waits for the insertion pass

template <class Ops, class Cmp>
void qsort_stack_imp(char *base, size_t n, const Ops &ops, const Cmp &cmp)
{
    const size_t sz = ops.sz();
    const size_t small = k_stack_small * sz;
    if (n > k_stack_small + 1) {
        // The smaller part goes first, so each pushed pair at most halves.
        struct part {
            char *lo, *hi;
        } stack[8 * sizeof(size_t)];
        size_t top = 0;
        char *lo = base, *hi = base + (n - 1) * sz;
        for (;;) {
            char *mid = lo + (size_t(hi - lo) / sz / 2) * sz;
            if (cmp(mid, lo) < 0)
                ops.swap(mid, lo);
            if (cmp(hi, mid) < 0) {
                ops.swap(mid, hi);
                if (cmp(mid, lo) < 0)
                    ops.swap(mid, lo);
            }
            char *left = lo + sz, *right = hi - sz;
            do {
                // The bounds matter only for a comparator that contradicts itself.
                while (left < hi && cmp(left, mid) < 0)
                    left += sz;
                while (right > lo && cmp(mid, right) < 0)
                    right -= sz;
                if (left < right) {
                    ops.swap(left, right);
                    if (mid == left)
                        mid = right;
                    else if (mid == right)
                        mid = left;
                    left += sz;
                    right -= sz;
                } else if (left == right) {
                    left += sz;
                    right -= sz;
                    break;
                }
            } while (left <= right);

            bool left_small = size_t(right - lo) <= small;
            bool right_small = size_t(hi - left) <= small;
            if (left_small && right_small) {
                if (top == 0)
                    break;
                --top;
                lo = stack[top].lo;
                hi = stack[top].hi;
            } else if (left_small) {
                lo = left;
            } else if (right_small) {
                hi = right;
            } else if (right - lo > hi - left) {
                stack[top++] = {lo, right};
                lo = left;
            } else {
                stack[top++] = {left, hi};
                hi = right;
            }
        }
    }

    // The smallest of the first five leads as the sentinel of the walk left.
    char *end = base + (n - 1) * sz;
    char *least = base;
    for (char *run = base + sz; run <= end && run <= base + small; run += sz)
        if (cmp(run, least) < 0)
            least = run;
    if (least != base)
        ops.swap(least, base);
    for (char *run = base + 2 * sz; run <= end; run += sz) {
        char *p = run - sz;
        while (p >= base + sz && cmp(run, p) < 0)
            p -= sz;
        p += sz;
        if (p != run)
            ops.rotate_down(p, run);
    }
}

template <class Ops>
size_t unique_imp(char *base, size_t n, const Ops &ops, pl_cmp_proc cmp)
{
    const size_t sz = ops.sz();
    char *w = base;
    for (char *r = base + sz, *end = base + n * sz; r < end; r += sz) {
        if (cmp(w, r) == 0)
            continue;
        w += sz;
        if (w != r)
            ops.swap(w, r);
    }
    return size_t(w - base) / sz + 1;
}

struct qsort3way_algo {
    template <class Ops, class Cmp>
    int operator()(char *base, size_t n, const Ops &ops, const Cmp &cmp) const
    {
        qsort3way_imp(base, n, ops, cmp);
        return 0;
    }
};

}  // namespace

int pl_cmp_forward(const void *a, const void *b, void *arg)
{
    return reinterpret_cast<pl_cmp_proc>(arg)(a, b);
}

// The common sort has copies for the 4- and 8-byte elements of the typed and
// pointer arrays; other sizes go through the generic mover.
int pl_sort(void *base, size_t n, size_t size, pl_cmp_proc cmp)
{
    PL_CHECK("pal", cmp != nullptr, "cmp!=NULL", -1);
    if (size == 0)
        return 0;
    return sort_run<8, 4>(qsort3way_algo{}, static_cast<char *>(base), n, size, call_cmp{cmp, nullptr, nullptr});
}

int qsort3way_r(void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg)
{
    if (cmp == pl_cmp_forward)
        return pl_sort(base, n, size, unwrap(cmp, arg));
    PL_CHECK("pal", cmp != nullptr, "cmp!=NULL", -1);
    if (size == 0)
        return 0;
    return sort_run<8, 4>(qsort3way_algo{}, static_cast<char *>(base), n, size, call_cmp{nullptr, cmp, arg});
}

int pl_sort_r(void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg)
{
    return qsort3way_r(base, n, size, cmp, arg);
}

int qsort_stack_r(void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg)
{
    PL_CHECK("pal", cmp != nullptr, "cmp!=NULL", -1);
    if (n == 0 || size == 0)
        return 0;
    // No copies by element size: no part of the system calls it.
    qsort_stack_imp(static_cast<char *>(base), n, any_ops{size}, call_cmp{nullptr, cmp, arg});
    return 0;
}

int pl_qsort_r(int type, void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg)
{
    switch (type) {
    case PL_SORT_SYSTEM:
        if (n > 1)
            qsort_r(base, n, size, cmp, arg);
        return 0;
    case PL_SORT_3WAY: return qsort3way_r(base, n, size, cmp, arg);
    case PL_SORT_STACK: return qsort_stack_r(base, n, size, cmp, arg);
    case PL_SORT_TIM: return timsort_r(base, n, size, cmp, arg);
    default: LOG2(LOG2_CRIT, "pal", "type=%d invalid type", type); return -1;
    }
}

int pl_sort_order(const void *base, size_t n, size_t size, pl_cmp_proc cmp)
{
    const char *p = static_cast<const char *>(base);
    bool asc = false, desc = false;
    for (size_t i = 1; i < n && !(asc && desc); i++, p += size) {
        int c = cmp(p, p + size);
        asc |= c < 0;
        desc |= c > 0;
    }
    if (asc && desc)
        return PL_ORDER_MIXED;
    return asc ? PL_ORDER_ASC : desc ? PL_ORDER_DESC : PL_ORDER_EQUAL;
}

size_t pl_unique(void *base, size_t n, size_t size, pl_cmp_proc cmp)
{
    if (n < 2 || size == 0)
        return n;
    return with_ops<1, 2, 4, 8>(size, [&](auto ops) { return unique_imp(static_cast<char *>(base), n, ops, cmp); });
}

int pl_all_distinct(const void *base, size_t n, size_t size, pl_cmp_proc cmp)
{
    if (n < 2)
        return 1;
    if (size == 0 || n > SIZE_MAX / size)
        return -1;
    char *copy = static_cast<char *>(os_memdup(base, n * size));
    if (!copy)
        return -1;
    pl_sort(copy, n, size, cmp);
    int distinct = 1;
    for (size_t i = 1; i < n && distinct; i++)
        distinct = cmp(copy + (i - 1) * size, copy + i * size) != 0;
    os_free(copy);
    return distinct;
}

ptrdiff_t pl_bsearch_r(const void *key, const void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg)
{
    const char *lo = static_cast<const char *>(base);
    size_t len = n;
    while (len > 0) {
        size_t half = len / 2;
        const char *mid = lo + half * size;
        int c = cmp(key, mid, arg);
        if (c == 0)
            return (mid - static_cast<const char *>(base)) / ptrdiff_t(size);
        if (c < 0) {
            len = half;
        } else {
            lo = mid + size;
            len -= half + 1;
        }
    }
    return -1;
}

ptrdiff_t pl_bsearch(const void *key, const void *base, size_t n, size_t size, pl_cmp_proc cmp)
{
    return pl_bsearch_r(key, base, n, size, pl_cmp_forward, pl_cmp_arg(cmp));
}

ptrdiff_t pl_lfind_r(const void *key, const void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg)
{
    const char *p = static_cast<const char *>(base);
    for (size_t i = 0; i < n; i++, p += size)
        if (cmp(key, p, arg) == 0)
            return ptrdiff_t(i);
    return -1;
}

ptrdiff_t pl_lfind(const void *key, const void *base, size_t n, size_t size, pl_cmp_proc cmp)
{
    return pl_lfind_r(key, base, n, size, pl_cmp_forward, pl_cmp_arg(cmp));
}

size_t pl_count_r(const void *key, const void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg)
{
    const char *p = static_cast<const char *>(base);
    size_t count = 0;
    for (size_t i = 0; i < n; i++, p += size)
        count += cmp(key, p, arg) == 0;
    return count;
}

size_t pl_count(const void *key, const void *base, size_t n, size_t size, pl_cmp_proc cmp)
{
    return pl_count_r(key, base, n, size, pl_cmp_forward, pl_cmp_arg(cmp));
}
