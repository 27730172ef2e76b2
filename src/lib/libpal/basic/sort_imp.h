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

// Calls body(ops) with the mover for size: each of Sizes has its own.
template <size_t S, size_t... Sizes, class Body>
auto with_ops(size_t size, Body body)
{
    if (size == S)
        return body(fixed_ops<S>{});
    if constexpr (sizeof...(Sizes) > 0)
        return with_ops<Sizes...>(size, body);
    else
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

template <class Algo>
struct typed_row {
    pl_cmp_proc cmp;
    size_t key_size;
    int (*run)(const Algo &algo, char *base, size_t n, size_t size);
};

// Elements of the key's own size move as words, longer ones (records led by
// the key) as bytes.
template <class Algo, class T, bool Desc>
int typed_run(const Algo &algo, char *base, size_t n, size_t size)
{
    if (size == sizeof(T))
        return algo(base, n, fixed_ops<sizeof(T)>{}, typed_cmp<T, Desc>{});
    return algo(base, n, any_ops{size}, typed_cmp<T, Desc>{});
}

template <class Algo, class T, bool Desc>
constexpr typed_row<Algo> typed(pl_cmp_proc cmp)
{
    return {cmp, sizeof(T), typed_run<Algo, T, Desc>};
}

template <class Algo>
inline constexpr typed_row<Algo> k_typed_rows[] = {
    typed<Algo, int32_t, false>(cmp_pint),      typed<Algo, int32_t, true>(cmp_pint_desc),
    typed<Algo, uint32_t, false>(cmp_puint32),  typed<Algo, uint32_t, true>(cmp_puint32_desc),
    typed<Algo, uint64_t, false>(cmp_puint64),  typed<Algo, uint64_t, true>(cmp_puint64_desc),
    typed<Algo, int64_t, false>(cmp_pint64),    typed<Algo, int64_t, true>(cmp_pint64_desc),
    typed<Algo, uintptr_t, false>(cmp_pptr),    typed<Algo, uintptr_t, true>(cmp_pptr_desc),
};

// Runs algo with the inline form of a plain library comparator (which reads
// only the key at the start of each element), else with cmp itself; 8, 16
// and 4 bytes have their own movers.
template <class Algo>
int sort_run(const Algo &algo, char *base, size_t n, size_t size, const call_cmp &cmp)
{
    if (cmp.plain)
        for (const typed_row<Algo> &r : k_typed_rows<Algo>)
            if (r.cmp == cmp.plain && size >= r.key_size)
                return r.run(algo, base, n, size);
    return with_ops<8, 16, 4>(size, [&](auto ops) { return algo(base, n, ops, cmp); });
}

}  // namespace sort_imp
