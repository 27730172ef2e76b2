// What the sorts of sort.cpp and timsort.cpp share, for those two files
// alone: the element movers, the caller's comparator in either form, and the
// inline forms of the numeric comparators of libpal/basic/cmp.h.
//
// An algorithm is a callable algo(base, n, ops, cmp) giving 0 or -1, written
// once over any mover and comparator; sort_run picks both for it. Nothing
// here keeps state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libpal/basic/cmp.h"
#include "libpal/basic/sort.h"

namespace sort_imp {

// Element movers. A fixed size moves as the words the compiler picks and can
// hold an element aside in a local; any other size moves in 16- and 8-byte
// pieces and bytes. Both have one interface.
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

// Calls body(ops) with the mover for size: each of Sizes has its own, any
// other size (every size, without Sizes) goes through any_ops.
template <size_t... Sizes, class Body>
auto with_ops(size_t size, Body body)
{
    decltype(body(any_ops{size})) r{};
    if (((size == Sizes && (r = body(fixed_ops<Sizes>{}), true)) || ...))
        return r;
    return body(any_ops{size});
}

// A caller's comparator, plain or with its argument: one form of each
// algorithm serves both, for the price of a well-predicted branch.
struct call_cmp {
    pl_cmp_proc plain;
    pl_cmp_r_proc with_arg;
    void *arg;
    int operator()(const void *a, const void *b) const { return plain ? plain(a, b) : with_arg(a, b, arg); }
};

// The plain comparator behind the forwarding one, or none.
inline pl_cmp_proc unwrap(pl_cmp_r_proc cmp, void *arg)
{
    return cmp == pl_cmp_forward ? reinterpret_cast<pl_cmp_proc>(arg) : nullptr;
}

// Library comparators the sorts compare inline: one per key width. Both
// keys are loaded as unsigned words and XORed with a mask, which keeps their
// order for unsigned keys (0), makes it signed (the sign bit) and reverses
// it (all bits flipped), so every numeric comparator of a width shares one
// copy of each algorithm and gives the same results.
template <class U>
struct key_cmp {
    using key_type = U;
    U mask;
    // The element's key, in the order the comparator gives.
    U key(const void *e) const
    {
        U x;
        memcpy(&x, e, sizeof x);
        return x ^ mask;
    }
    int operator()(const void *a, const void *b) const
    {
        U x = key(a), y = key(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
};

template <class Cmp>
concept keyed_cmp = requires { typename Cmp::key_type; };

struct key_row {
    pl_cmp_proc cmp;
    size_t key_size;  // 4 or 8
    uint64_t mask;
};

constexpr uint32_t k_sign32 = 0x80000000u;
constexpr uint64_t k_sign64 = 0x8000000000000000u;
inline constexpr key_row k_key_rows[] = {
    {cmp_pint, 4, k_sign32},
    {cmp_pint_desc, 4, ~k_sign32},
    {cmp_puint32, 4, 0},
    {cmp_puint32_desc, 4, ~uint32_t(0)},
    {cmp_puint64, 8, 0},
    {cmp_puint64_desc, 8, ~uint64_t(0)},
    {cmp_pint64, 8, k_sign64},
    {cmp_pint64_desc, 8, ~k_sign64},
    {cmp_pptr, sizeof(uintptr_t), 0},
    {cmp_pptr_desc, sizeof(uintptr_t), ~uintptr_t(0)},
};

// Elements of the key's own size move as words, longer ones (records led by
// the key) as bytes.
template <class U, class Algo>
int key_run(const Algo &algo, char *base, size_t n, size_t size, U mask)
{
    if (size == sizeof(U))
        return algo(base, n, fixed_ops<sizeof(U)>{}, key_cmp<U>{mask});
    return algo(base, n, any_ops{size}, key_cmp<U>{mask});
}

// Runs algo with the inline form of a plain library comparator (which reads
// only the key at the start of each element), else with cmp itself and the
// movers of Sizes.
template <size_t... Sizes, class Algo>
int sort_run(const Algo &algo, char *base, size_t n, size_t size, const call_cmp &cmp)
{
    if (cmp.plain)
        for (const key_row &r : k_key_rows)
            if (r.cmp == cmp.plain && size >= r.key_size)
                return r.key_size == 4 ? key_run<uint32_t>(algo, base, n, size, uint32_t(r.mask))
                                       : key_run<uint64_t>(algo, base, n, size, r.mask);
    return with_ops<Sizes...>(size, [&](auto ops) { return algo(base, n, ops, cmp); });
}

}  // namespace sort_imp
