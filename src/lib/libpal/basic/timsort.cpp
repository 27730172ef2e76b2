// Timsort: natural runs, extended by binary insertion to a minimum length,
// merged by galloping through a scratch block.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "libpal/basic/sort.h"
#include "libpal/basic/sort_imp.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

using namespace sort_imp;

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
    void copy(char *d, const char *s, size_t k) const { memcpy(d, s, k * sz()); }
    void move(char *d, const char *s, size_t k) const { memmove(d, s, k * sz()); }
};

// The length of the natural run at lo; a strictly descending one is reversed.
template <class St>
size_t timsort_count_run(St &st, char *lo, size_t avail)
{
    if (avail < 2)
        return avail;
    const auto cmp = st.cmp;  // a copy the element moves cannot reach
    bool desc = cmp(st.at(lo, 1), lo) < 0;
    size_t len = 2;
    if constexpr (keyed_cmp<decltype(cmp)>) {
        // Each key is loaded once and kept for the next pair.
        auto prev = cmp.key(st.at(lo, 1));
        for (; len < avail; len++) {
            auto cur = cmp.key(st.at(lo, len));
            if (desc ? !(cur < prev) : cur < prev)
                break;
            prev = cur;
        }
    } else {
        while (len < avail && (cmp(st.at(lo, len), st.at(lo, len - 1)) < 0) == desc)
            len++;
    }
    if (desc)
        for (char *a = lo, *b = st.at(lo, len - 1); a < b; a = st.at(a, 1), b = st.at(b, -1))
            st.ops.swap(a, b);
    return len;
}

// [lo, lo + sorted) is sorted; inserts the rest up to lo + n, equal elements
// to the right of their peers.
template <class St>
void timsort_insertion_sort(St &st, char *lo, size_t n, size_t sorted)
{
    const auto cmp = st.cmp;
    for (size_t i = std::max<size_t>(sorted, 1); i < n; i++) {
        char *cur = st.at(lo, i);
        st.ops.copy1(st.hold, cur);
        size_t l = 0, r = i;
        while (l < r) {
            size_t m = l + (r - l) / 2;
            if (cmp(st.hold, st.at(lo, m)) < 0)
                r = m;
            else
                l = m + 1;
        }
        st.move(st.at(lo, l + 1), st.at(lo, l), i - l);
        st.ops.copy1(st.at(lo, l), st.hold);
    }
}

// The position in a[0, n) of the first element that key goes before,
// searched from a[hint] outwards: the first greater one (Right: key goes
// after its equals) or the first not less.
template <bool Right, class St>
ptrdiff_t timsort_gallop(const St &st, const char *key, char *a, ptrdiff_t n, ptrdiff_t hint)
{
    const auto cmp = st.cmp;
    auto before_key = [&](const char *e) { return Right ? cmp(key, e) >= 0 : cmp(e, key) < 0; };
    ptrdiff_t last = 0, ofs = 1;
    char *h = st.at(a, hint);
    if (before_key(h)) {
        ptrdiff_t max = n - hint;
        while (ofs < max && before_key(st.at(h, ofs))) {
            last = ofs;
            ofs = ofs * 2 + 1;
        }
        ofs = std::min(ofs, max);
        last += hint;
        ofs += hint;
    } else {
        ptrdiff_t max = hint + 1;
        while (ofs < max && !before_key(st.at(h, -ofs))) {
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
        if (before_key(st.at(a, m)))
            last = m + 1;
        else
            ofs = m;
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

// A run being merged: the element it gives next, how many are left, and
// whether it waits in the scratch block. The merge stops when the run in
// place is used up or the scratch one is down to its last element, which goes
// after all the rest.
struct tim_side {
    char *p;
    size_t n;
    bool scratch;

    bool ended() const { return n <= (scratch ? 1u : 0u); }
};

// Moves the next k elements of s to dest, both stepping in direction D; the
// run in place may overlap dest.
template <int D, class St>
void timsort_take(const St &st, char *&dest, tim_side &s, size_t k)
{
    char *d = dest, *p = s.p;
    dest = st.at(dest, D * ptrdiff_t(k));
    s.p = st.at(s.p, D * ptrdiff_t(k));
    s.n -= k;
    if (D < 0) {
        d = st.at(dest, 1);
        p = st.at(s.p, 1);
    }
    if (s.scratch)
        st.copy(d, p, k);
    else
        st.move(d, p, k);
}

template <int D, class St>
void timsort_take1(const St &st, char *&dest, tim_side &s)
{
    st.ops.copy1(dest, s.p);
    dest = st.at(dest, D);
    s.p = st.at(s.p, D);
    --s.n;
}

// Moves the k elements of s that go out before the next one of o, found by
// galloping, then that one: false when that ends the merge. s is a (Right:
// its equals go first) or b.
template <int D, bool Right, class St>
bool timsort_gallop_take(const St &st, char *&dest, tim_side &s, tim_side &o, size_t &k)
{
    if (D > 0) {
        k = timsort_gallop<Right>(st, o.p, s.p, s.n, 0);
    } else {
        ptrdiff_t n = ptrdiff_t(s.n);
        k = s.n - timsort_gallop<Right>(st, o.p, st.at(s.p, 1 - n), n, n - 1);
    }
    if (k) {
        timsort_take<D>(st, dest, s, k);
        if (s.ended())
            return false;
    }
    timsort_take1<D>(st, dest, o);
    return !o.ended();
}

// Merges a[0, na) and b[0, nb) (adjacent), b[0] belonging before a[0] and
// a[na - 1] after b[nb - 1]. The shorter run waits in the scratch block and
// the merge fills from its end: upwards (D = 1) for a, else downwards.
template <int D, class St>
int timsort_merge(St &st, char *pa, size_t na, char *pb, size_t nb)
{
    if (timsort_tmp_reserve(st, D > 0 ? na : nb) < 0)
        return -1;
    st.copy(st.tmp, D > 0 ? pa : pb, D > 0 ? na : nb);
    // Everything stands at its first element in the direction of the merge.
    auto first = [&](char *lo, size_t len) { return D > 0 ? lo : st.at(lo, ptrdiff_t(len) - 1); };
    char *dest = first(pa, na + nb);
    tim_side a{first(D > 0 ? st.tmp : pa, na), na, D > 0};
    tim_side b{first(D > 0 ? pb : st.tmp, nb), nb, D < 0};
    tim_side &kept = D > 0 ? b : a, &scr = D > 0 ? a : b;
    int min_gallop = st.min_gallop;
    // A copy the comparator's calls cannot reach stays in registers.
    const auto cmp = st.cmp;

    timsort_take1<D>(st, dest, kept);
    if (kept.ended() || scr.ended())
        goto out;
    for (;;) {
        // One at a time, until a run gives min_gallop in a row.
        size_t kept_wins = 0, scr_wins = 0;
        for (;;) {
            if (cmp(b.p, a.p) < 0) {
                timsort_take1<D>(st, dest, kept);
                scr_wins = 0;
                if (kept.ended())
                    goto out;
                if (++kept_wins >= size_t(min_gallop))
                    break;
            } else {
                timsort_take1<D>(st, dest, scr);
                kept_wins = 0;
                if (scr.ended())
                    goto out;
                if (++scr_wins >= size_t(min_gallop))
                    break;
            }
        }
        size_t ka, kb;  // what each gallop found
        do {
            timsort_gallop_step(st, min_gallop);
            if (!timsort_gallop_take<D, true>(st, dest, a, b, ka) || !timsort_gallop_take<D, false>(st, dest, b, a, kb))
                goto out;
        } while (ka >= size_t(k_tim_min_gallop) || kb >= size_t(k_tim_min_gallop));
        min_gallop += 2;
        st.min_gallop = min_gallop;
    }
out:
    // Only a comparator that contradicts itself empties the scratch run.
    if (scr.n == 0)
        return timsort_inconsistent();
    timsort_take<D>(st, dest, kept, kept.n);
    timsort_take<D>(st, dest, scr, scr.n);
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

    size_t k = timsort_gallop<true>(st, pb, pa, na, 0);
    pa = st.at(pa, k);
    na -= k;
    if (na == 0)
        return 0;
    nb = timsort_gallop<false>(st, st.at(pa, na - 1), pb, nb, nb - 1);
    if (nb == 0)
        return 0;
    return na <= nb ? timsort_merge<1>(st, pa, na, pb, nb) : timsort_merge<-1>(st, pa, na, pb, nb);
}

// Merges pending runs until, from the bottom, each is longer than the next
// two together and than the next one; force merges them all.
template <class St>
int timsort_collapse(St &st, bool force)
{
    while (st.nruns > 1) {
        size_t k = st.nruns - 2;
        const tim_run *r = st.runs;
        if (force || (k > 0 && r[k - 1].len <= r[k].len + r[k + 1].len) ||
            (k > 1 && r[k - 2].len <= r[k - 1].len + r[k].len)) {
            if (k > 0 && r[k - 1].len < r[k + 1].len)
                --k;
        } else if (r[k].len > r[k + 1].len) {
            break;
        }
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
        rc = timsort_collapse(st, false);
        lo = st.at(lo, run);
        remaining -= run;
    }
    if (rc == 0)
        rc = timsort_collapse(st, true);
    os_free(st.tmp);
    return rc;
}

struct tim_algo {
    char *hold;
    template <class Ops, class Cmp>
    int operator()(char *base, size_t n, const Ops &ops, const Cmp &cmp) const
    {
        return timsort_imp(base, n, ops, cmp, hold);
    }
};

}  // namespace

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
    // The element sizes of the typed and pointer arrays have copies of their own.
    int rc = sort_run<8, 16, 4>(tim_algo{hold}, static_cast<char *>(base), n, size, call_cmp{plain, cmp, arg});
    if (hold != hold_stack)
        os_free(hold);
    return rc;
}
