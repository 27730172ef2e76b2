#include "libpal/basic/sort.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/basic/cmp.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_assert.h"

namespace {

// Element movers. A fixed size moves as the words the compiler picks and can
// hold an element aside in a local; any other size moves in 16- and 8-byte
// pieces and bytes. Both have one interface, so each algorithm is written
// once over them.
template <size_t S>
struct fixed_ops {
    static constexpr size_t hold_max = S;
    size_t sz() const { return S; }
    void copy1(char *d, const char *s) const { memcpy(d, s, S); }
    void swap(char *a, char *b) const
    {
        unsigned char x[S], y[S];
        memcpy(x, a, S);
        memcpy(y, b, S);
        memcpy(a, y, S);
        memcpy(b, x, S);
    }
    // Moves the element at src down to dst (dst < src), shifting [dst, src) up.
    void rotate_down(char *dst, char *src) const
    {
        unsigned char t[S];
        memcpy(t, src, S);
        memmove(dst + S, dst, src - dst);
        memcpy(dst, t, S);
    }
};

struct any_ops {
    static constexpr size_t hold_max = 0;
    size_t size;
    size_t sz() const { return size; }
    // In 16-byte pieces, then 8, then bytes.
    template <size_t P>
    static size_t swap_pieces(char *a, char *b, size_t i, size_t size)
    {
        for (; i + P <= size; i += P) {
            unsigned char x[P], y[P];
            memcpy(x, a + i, P);
            memcpy(y, b + i, P);
            memcpy(a + i, y, P);
            memcpy(b + i, x, P);
        }
        return i;
    }
    void swap(char *a, char *b) const
    {
        size_t i = swap_pieces<8>(a, b, swap_pieces<16>(a, b, 0, size), size);
        for (; i < size; i++)
            std::swap(a[i], b[i]);
    }
    void copy1(char *d, const char *s) const
    {
        size_t i = 0;
        for (; i + 16 <= size; i += 16)
            memcpy(d + i, s + i, 16);
        for (; i < size; i++)
            d[i] = s[i];
    }
    // Byte by byte, so no element-sized buffer is needed.
    void rotate_down(char *dst, char *src) const
    {
        size_t steps = size_t(src - dst) / size;
        for (size_t k = 0; k < size; k++) {
            char c = src[k];
            char *p = src + k;
            for (size_t i = 0; i < steps; i++, p -= size)
                *p = *(p - size);
            *p = c;
        }
    }
};

// A caller's comparator, plain or with its argument: one form of each
// algorithm serves both, for the price of a well-predicted branch.
struct call_cmp {
    pl_cmp_proc plain;
    pl_cmp_r_proc with_arg;
    void *arg;
    int operator()(const void *a, const void *b) const { return plain ? plain(a, b) : with_arg(a, b, arg); }
};

// Calls body(ops) with the mover for size: 8, 16 and 4 bytes have their own.
template <class Body>
auto with_ops(size_t size, Body body)
{
    switch (size) {
    case 8: return body(fixed_ops<8>{});
    case 16: return body(fixed_ops<16>{});
    case 4: return body(fixed_ops<4>{});
    default: return body(any_ops{size});
    }
}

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

template <class Ops, class Cmp>
void qsort3way_imp(char *base, size_t n, const Ops &ops, const Cmp &cmp)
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

// ---- timsort

constexpr size_t k_tim_min_merge = 32;
constexpr int k_tim_min_gallop = 7;
constexpr size_t k_tim_max_runs = 85;
constexpr size_t k_tim_tmp_start = 256;

size_t timsort_minrun(size_t n)
{
    size_t r = 0;
    while (n >= k_tim_min_merge) {
        r |= n & 1;
        n >>= 1;
    }
    return n + r;
}

struct tim_run {
    char *base;
    size_t len;
};

template <class Ops, class Cmp>
struct tim_state {
    Ops ops;
    Cmp cmp;
    size_t n;
    int min_gallop;
    char *tmp;  // scratch block of tmp_cap elements
    size_t tmp_cap;
    char *hold;  // one element
    size_t nruns;
    tim_run runs[k_tim_max_runs];

    size_t sz() const { return ops.sz(); }
    char *at(char *p, ptrdiff_t i) const { return p + i * ptrdiff_t(sz()); }
    bool lt(const char *a, const char *b) const { return cmp(a, b) < 0; }
    void copy(char *d, const char *s, size_t k) const { memcpy(d, s, k * sz()); }
    void move(char *d, const char *s, size_t k) const { memmove(d, s, k * sz()); }
};

// The length of the natural run at lo; a strictly descending one is reversed.
template <class St>
size_t timsort_count_run(St &st, char *lo, size_t avail)
{
    if (avail < 2)
        return avail;
    size_t len = 2;
    if (st.lt(st.at(lo, 1), lo)) {
        while (len < avail && st.lt(st.at(lo, len), st.at(lo, len - 1)))
            len++;
        for (char *a = lo, *b = st.at(lo, len - 1); a < b; a = st.at(a, 1), b = st.at(b, -1))
            st.ops.swap(a, b);
    } else {
        while (len < avail && !st.lt(st.at(lo, len), st.at(lo, len - 1)))
            len++;
    }
    return len;
}

// [lo, lo + sorted) is sorted; inserts the rest up to lo + n, equal elements
// to the right of their peers.
template <class St>
void timsort_insertion_sort(St &st, char *lo, size_t n, size_t sorted)
{
    for (size_t i = std::max<size_t>(sorted, 1); i < n; i++) {
        char *cur = st.at(lo, i);
        st.ops.copy1(st.hold, cur);
        size_t l = 0, r = i;
        while (l < r) {
            size_t m = l + (r - l) / 2;
            if (st.lt(st.hold, st.at(lo, m)))
                r = m;
            else
                l = m + 1;
        }
        st.move(st.at(lo, l + 1), st.at(lo, l), i - l);
        st.ops.copy1(st.at(lo, l), st.hold);
    }
}

// Leftmost position in a[0, n) before which every element is less than key.
template <class St>
ptrdiff_t timsort_gallop_left(const St &st, const char *key, char *a, ptrdiff_t n, ptrdiff_t hint)
{
    ptrdiff_t last = 0, ofs = 1;
    char *h = st.at(a, hint);
    if (st.lt(h, key)) {
        ptrdiff_t max = n - hint;
        while (ofs < max && st.lt(st.at(h, ofs), key)) {
            last = ofs;
            ofs = ofs * 2 + 1;
        }
        ofs = std::min(ofs, max);
        last += hint;
        ofs += hint;
    } else {
        ptrdiff_t max = hint + 1;
        while (ofs < max && !st.lt(st.at(h, -ofs), key)) {
            last = ofs;
            ofs = ofs * 2 + 1;
        }
        ofs = std::min(ofs, max);
        ptrdiff_t k = last;
        last = hint - ofs;
        ofs = hint - k;
    }
    ++last;
    while (last < ofs) {
        ptrdiff_t m = last + (ofs - last) / 2;
        if (st.lt(st.at(a, m), key))
            last = m + 1;
        else
            ofs = m;
    }
    return ofs;
}

// Rightmost position in a[0, n) after every element not greater than key.
template <class St>
ptrdiff_t timsort_gallop_right(const St &st, const char *key, char *a, ptrdiff_t n, ptrdiff_t hint)
{
    ptrdiff_t last = 0, ofs = 1;
    char *h = st.at(a, hint);
    if (st.lt(key, h)) {
        ptrdiff_t max = hint + 1;
        while (ofs < max && st.lt(key, st.at(h, -ofs))) {
            last = ofs;
            ofs = ofs * 2 + 1;
        }
        ofs = std::min(ofs, max);
        ptrdiff_t k = last;
        last = hint - ofs;
        ofs = hint - k;
    } else {
        ptrdiff_t max = n - hint;
        while (ofs < max && !st.lt(key, st.at(h, ofs))) {
            last = ofs;
            ofs = ofs * 2 + 1;
        }
        ofs = std::min(ofs, max);
        last += hint;
        ofs += hint;
    }
    ++last;
    while (last < ofs) {
        ptrdiff_t m = last + (ofs - last) / 2;
        if (st.lt(key, st.at(a, m)))
            ofs = m;
        else
            last = m + 1;
    }
    return ofs;
}

template <class St>
int timsort_tmp_reserve(St &st, size_t need)
{
    if (need <= st.tmp_cap)
        return 0;
    size_t cap = 1;
    while (cap <= need)
        cap <<= 1;
    cap = std::min(cap, st.n / 2);
    os_free(st.tmp);
    st.tmp = static_cast<char *>(os_malloc(cap * st.sz()));
    st.tmp_cap = st.tmp ? cap : 0;
    return st.tmp ? 0 : -1;
}

int timsort_inconsistent()
{
    errno = EINVAL;
    return -1;
}

// One pass of galloping lowers the threshold; the state keeps at least 1.
template <class St>
void timsort_gallop_step(St &st, int &min_gallop)
{
    if (min_gallop > 0)
        --min_gallop;
    st.min_gallop = std::max(min_gallop, 1);
}

// Merges a[0, na) and b[0, nb) (adjacent, na <= nb) from the low end. b[0]
// belongs before a[0] and a[na - 1] after b[nb - 1].
template <class St>
int timsort_merge_lo(St &st, char *pa, size_t na, char *pb, size_t nb)
{
    if (timsort_tmp_reserve(st, na) < 0)
        return -1;
    st.copy(st.tmp, pa, na);
    char *dest = pa;
    pa = st.tmp;
    int rc = 0;
    int min_gallop = st.min_gallop;

    st.ops.copy1(dest, pb);
    dest = st.at(dest, 1);
    pb = st.at(pb, 1);
    if (--nb == 0)
        goto done;
    if (na == 1)
        goto copy_b;
    for (;;) {
        size_t acount = 0, bcount = 0;
        for (;;) {
            if (st.lt(pb, pa)) {
                st.ops.copy1(dest, pb);
                dest = st.at(dest, 1);
                pb = st.at(pb, 1);
                ++bcount;
                acount = 0;
                if (--nb == 0)
                    goto done;
                if (bcount >= size_t(min_gallop))
                    break;
            } else {
                st.ops.copy1(dest, pa);
                dest = st.at(dest, 1);
                pa = st.at(pa, 1);
                ++acount;
                bcount = 0;
                if (--na == 1)
                    goto copy_b;
                if (acount >= size_t(min_gallop))
                    break;
            }
        }
        do {
            timsort_gallop_step(st, min_gallop);
            size_t k = timsort_gallop_right(st, pb, pa, na, 0);
            acount = k;
            if (k) {
                st.copy(dest, pa, k);
                dest = st.at(dest, k);
                pa = st.at(pa, k);
                na -= k;
                if (na == 1)
                    goto copy_b;
                if (na == 0) {
                    rc = timsort_inconsistent();
                    goto done;
                }
            }
            st.ops.copy1(dest, pb);
            dest = st.at(dest, 1);
            pb = st.at(pb, 1);
            if (--nb == 0)
                goto done;

            k = timsort_gallop_left(st, pa, pb, nb, 0);
            bcount = k;
            if (k) {
                st.move(dest, pb, k);
                dest = st.at(dest, k);
                pb = st.at(pb, k);
                nb -= k;
                if (nb == 0)
                    goto done;
            }
            st.ops.copy1(dest, pa);
            dest = st.at(dest, 1);
            pa = st.at(pa, 1);
            if (--na == 1)
                goto copy_b;
        } while (acount >= size_t(k_tim_min_gallop) || bcount >= size_t(k_tim_min_gallop));
        min_gallop += 2;
        st.min_gallop = min_gallop;
    }
done:
    if (na)
        st.copy(dest, pa, na);
    return rc;
copy_b:
    st.move(dest, pb, nb);
    st.ops.copy1(st.at(dest, nb), pa);
    return 0;
}

// As timsort_merge_lo from the high end, for nb <= na.
template <class St>
int timsort_merge_hi(St &st, char *pa, size_t na, char *pb, size_t nb)
{
    if (timsort_tmp_reserve(st, nb) < 0)
        return -1;
    st.copy(st.tmp, pb, nb);
    char *base_a = pa;
    char *base_b = st.tmp;
    char *dest = st.at(pb, nb - 1);
    pb = st.at(base_b, nb - 1);
    pa = st.at(pa, na - 1);
    int rc = 0;
    int min_gallop = st.min_gallop;

    st.ops.copy1(dest, pa);
    dest = st.at(dest, -1);
    pa = st.at(pa, -1);
    if (--na == 0)
        goto done;
    if (nb == 1)
        goto copy_a;
    for (;;) {
        size_t acount = 0, bcount = 0;
        for (;;) {
            if (st.lt(pb, pa)) {
                st.ops.copy1(dest, pa);
                dest = st.at(dest, -1);
                pa = st.at(pa, -1);
                ++acount;
                bcount = 0;
                if (--na == 0)
                    goto done;
                if (acount >= size_t(min_gallop))
                    break;
            } else {
                st.ops.copy1(dest, pb);
                dest = st.at(dest, -1);
                pb = st.at(pb, -1);
                ++bcount;
                acount = 0;
                if (--nb == 1)
                    goto copy_a;
                if (bcount >= size_t(min_gallop))
                    break;
            }
        }
        do {
            timsort_gallop_step(st, min_gallop);
            size_t k = na - timsort_gallop_right(st, pb, base_a, na, na - 1);
            acount = k;
            if (k) {
                dest = st.at(dest, -ptrdiff_t(k));
                pa = st.at(pa, -ptrdiff_t(k));
                st.move(st.at(dest, 1), st.at(pa, 1), k);
                na -= k;
                if (na == 0)
                    goto done;
            }
            st.ops.copy1(dest, pb);
            dest = st.at(dest, -1);
            pb = st.at(pb, -1);
            if (--nb == 1)
                goto copy_a;

            k = nb - timsort_gallop_left(st, pa, base_b, nb, nb - 1);
            bcount = k;
            if (k) {
                dest = st.at(dest, -ptrdiff_t(k));
                pb = st.at(pb, -ptrdiff_t(k));
                st.copy(st.at(dest, 1), st.at(pb, 1), k);
                nb -= k;
                if (nb == 1)
                    goto copy_a;
                if (nb == 0) {
                    rc = timsort_inconsistent();
                    goto done;
                }
            }
            st.ops.copy1(dest, pa);
            dest = st.at(dest, -1);
            pa = st.at(pa, -1);
            if (--na == 0)
                goto done;
        } while (acount >= size_t(k_tim_min_gallop) || bcount >= size_t(k_tim_min_gallop));
        min_gallop += 2;
        st.min_gallop = min_gallop;
    }
done:
    if (nb)
        st.copy(st.at(dest, -ptrdiff_t(nb - 1)), base_b, nb);
    return rc;
copy_a:
    dest = st.at(dest, -ptrdiff_t(na));
    pa = st.at(pa, -ptrdiff_t(na));
    st.move(st.at(dest, 1), st.at(pa, 1), na);
    st.ops.copy1(dest, pb);
    return 0;
}

// Merges the pending runs i and i + 1.
template <class St>
int timsort_merge_at(St &st, size_t i)
{
    char *pa = st.runs[i].base, *pb = st.runs[i + 1].base;
    size_t na = st.runs[i].len, nb = st.runs[i + 1].len;
    st.runs[i].len = na + nb;
    if (i + 3 == st.nruns)
        st.runs[i + 1] = st.runs[i + 2];
    --st.nruns;

    size_t k = timsort_gallop_right(st, pb, pa, na, 0);
    pa = st.at(pa, k);
    na -= k;
    if (na == 0)
        return 0;
    nb = timsort_gallop_left(st, st.at(pa, na - 1), pb, nb, nb - 1);
    if (nb == 0)
        return 0;
    return na <= nb ? timsort_merge_lo(st, pa, na, pb, nb) : timsort_merge_hi(st, pa, na, pb, nb);
}

template <class St>
int timsort_merge_collapse(St &st)
{
    while (st.nruns > 1) {
        size_t k = st.nruns - 2;
        const tim_run *r = st.runs;
        if ((k > 0 && r[k - 1].len <= r[k].len + r[k + 1].len) ||
            (k > 1 && r[k - 2].len <= r[k - 1].len + r[k].len)) {
            if (r[k - 1].len < r[k + 1].len)
                --k;
        } else if (r[k].len > r[k + 1].len) {
            break;
        }
        if (timsort_merge_at(st, k) < 0)
            return -1;
    }
    return 0;
}

template <class St>
int timsort_merge_force_collapse(St &st)
{
    while (st.nruns > 1) {
        size_t k = st.nruns - 2;
        if (k > 0 && st.runs[k - 1].len < st.runs[k + 1].len)
            --k;
        if (timsort_merge_at(st, k) < 0)
            return -1;
    }
    return 0;
}

template <class Ops, class Cmp>
int timsort_imp(char *base, size_t n, const Ops &ops, const Cmp &cmp, char *hold)
{
    tim_state<Ops, Cmp> st{ops, cmp, n, k_tim_min_gallop, nullptr, 0, hold, 0, {}};
    if (n < k_tim_min_merge) {
        timsort_insertion_sort(st, base, n, timsort_count_run(st, base, n));
        return 0;
    }
    st.tmp_cap = n > 2 * k_tim_tmp_start - 1 ? k_tim_tmp_start : n / 2;
    st.tmp = static_cast<char *>(os_malloc(st.tmp_cap * st.sz()));
    if (!st.tmp)
        return -1;

    size_t minrun = timsort_minrun(n);
    int rc = 0;
    char *lo = base;
    size_t remaining = n;
    while (remaining > 0 && rc == 0) {
        size_t run = timsort_count_run(st, lo, remaining);
        if (run < minrun) {
            size_t force = std::min(minrun, remaining);
            timsort_insertion_sort(st, lo, force, run);
            run = force;
        }
        st.runs[st.nruns++] = {lo, run};
        rc = timsort_merge_collapse(st);
        lo = st.at(lo, run);
        remaining -= run;
    }
    if (rc == 0)
        rc = timsort_merge_force_collapse(st);
    os_free(st.tmp);
    return rc;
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

// Library comparators the sorts compare inline: loads of T and the sign.
template <class T, bool Desc>
struct typed_cmp {
    int operator()(const void *a, const void *b) const
    {
        T x, y;
        memcpy(&x, a, sizeof x);
        memcpy(&y, b, sizeof y);
        if (Desc)
            std::swap(x, y);
        return x < y ? -1 : x > y ? 1 : 0;
    }
};

// Elements of the key's own size move as words, longer ones (records led by
// the key) as bytes.
template <class T, bool Desc>
void typed_3way(char *base, size_t n, size_t size)
{
    if (size == sizeof(T))
        qsort3way_imp(base, n, fixed_ops<sizeof(T)>{}, typed_cmp<T, Desc>{});
    else
        qsort3way_imp(base, n, any_ops{size}, typed_cmp<T, Desc>{});
}

template <class T, bool Desc>
int typed_tim(char *base, size_t n, size_t size, char *hold)
{
    if (size == sizeof(T))
        return timsort_imp(base, n, fixed_ops<sizeof(T)>{}, typed_cmp<T, Desc>{}, hold);
    return timsort_imp(base, n, any_ops{size}, typed_cmp<T, Desc>{}, hold);
}

struct typed_row {
    pl_cmp_proc cmp;
    size_t key_size;
    void (*sort3way)(char *base, size_t n, size_t size);
    int (*tim)(char *base, size_t n, size_t size, char *hold);
};

template <class T, bool Desc>
constexpr typed_row typed(pl_cmp_proc cmp)
{
    return {cmp, sizeof(T), typed_3way<T, Desc>, typed_tim<T, Desc>};
}

constexpr typed_row k_typed_rows[] = {
    typed<int32_t, false>(cmp_pint),      typed<int32_t, true>(cmp_pint_desc),
    typed<uint32_t, false>(cmp_puint32),  typed<uint32_t, true>(cmp_puint32_desc),
    typed<uint64_t, false>(cmp_puint64),  typed<uint64_t, true>(cmp_puint64_desc),
    typed<int64_t, false>(cmp_pint64),    typed<int64_t, true>(cmp_pint64_desc),
    typed<uintptr_t, false>(cmp_pptr),    typed<uintptr_t, true>(cmp_pptr_desc),
};

// The comparators read only the key at the start of each element.
const typed_row *typed_find(pl_cmp_proc cmp, size_t size)
{
    for (const typed_row &r : k_typed_rows)
        if (r.cmp == cmp && size >= r.key_size)
            return &r;
    return nullptr;
}

// The plain comparator behind the forwarding one, or none.
pl_cmp_proc unwrap(pl_cmp_r_proc cmp, void *arg)
{
    return cmp == pl_cmp_forward ? reinterpret_cast<pl_cmp_proc>(arg) : nullptr;
}

}  // namespace

int pl_cmp_forward(const void *a, const void *b, void *arg)
{
    return reinterpret_cast<pl_cmp_proc>(arg)(a, b);
}

int pl_sort(void *base, size_t n, size_t size, pl_cmp_proc cmp)
{
    PL_CHECK("pal", cmp != nullptr, "cmp!=NULL", -1);
    if (size == 0)
        return 0;
    char *b = static_cast<char *>(base);
    if (const typed_row *r = typed_find(cmp, size))
        r->sort3way(b, n, size);
    else
        with_ops(size, [&](auto ops) {
            qsort3way_imp(b, n, ops, call_cmp{cmp, nullptr, nullptr});
            return 0;
        });
    return 0;
}

int qsort3way_r(void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg)
{
    if (cmp == pl_cmp_forward)
        return pl_sort(base, n, size, unwrap(cmp, arg));
    PL_CHECK("pal", cmp != nullptr, "cmp!=NULL", -1);
    if (size == 0)
        return 0;
    with_ops(size, [&](auto ops) {
        qsort3way_imp(static_cast<char *>(base), n, ops, call_cmp{nullptr, cmp, arg});
        return 0;
    });
    return 0;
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
    with_ops(size, [&](auto ops) {
        qsort_stack_imp(static_cast<char *>(base), n, ops, call_cmp{nullptr, cmp, arg});
        return 0;
    });
    return 0;
}

int timsort_r(void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg)
{
    pl_cmp_proc plain = unwrap(cmp, arg);
    PL_CHECK("pal", cmp != nullptr && (plain || cmp != pl_cmp_forward), "cmp!=NULL", -1);
    if (n < 2 || size == 0)
        return 0;
    // One element held aside: on the stack unless elements are large.
    constexpr size_t k_hold_stack = 256;
    alignas(16) char hold_stack[k_hold_stack];
    char *hold = hold_stack;
    if (size > k_hold_stack && !(hold = static_cast<char *>(os_malloc(size))))
        return -1;
    char *b = static_cast<char *>(base);
    const typed_row *typed = plain ? typed_find(plain, size) : nullptr;
    int rc;
    if (typed)
        rc = typed->tim(b, n, size, hold);
    else
        rc = with_ops(size, [&](auto ops) { return timsort_imp(b, n, ops, call_cmp{plain, cmp, arg}, hold); });
    if (hold != hold_stack)
        os_free(hold);
    return rc;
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
    char *b = static_cast<char *>(base);
    switch (size) {
    case 1: return unique_imp(b, n, fixed_ops<1>{}, cmp);
    case 2: return unique_imp(b, n, fixed_ops<2>{}, cmp);
    case 4: return unique_imp(b, n, fixed_ops<4>{}, cmp);
    case 8: return unique_imp(b, n, fixed_ops<8>{}, cmp);
    default: return unique_imp(b, n, any_ops{size}, cmp);
    }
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
