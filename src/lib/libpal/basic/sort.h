// Sorting and searching arrays of fixed-size elements, moved as raw bytes.
//
// An array is {base, n elements, size bytes each}. Sorting comparators take
// two element addresses and give negative, 0 or positive; the _r forms pass
// the caller's argument through. Key comparators of the searches take
// (key, element address): the key goes through exactly as the caller gave it
// (a value cast to a pointer, or a pointer), as the comparator expects.
//
// The numeric comparators of libpal/basic/cmp.h (int, unsigned 32- and
// 64-bit, signed 64-bit, pointer; both directions) are recognised and
// compared inline, for elements of the key's size or records led by the key;
// any other comparator is called once per comparison.
//
// Every sort works in place; timsort alone allocates (a scratch block of at
// most n / 2 elements, freed before it returns). Nothing here keeps state
// between calls, so any thread may sort its own arrays. A missing comparator
// is a soft check failure (-1).
#pragma once

#include <cstddef>

using pl_cmp_proc = int (*)(const void *a, const void *b);
using pl_cmp_r_proc = int (*)(const void *a, const void *b, void *arg);

// The forwarding comparator: calls the plain comparator carried in arg
// (pl_cmp_arg), so a plain comparator drives the _r forms. The sorts see
// through it to the plain one.
int pl_cmp_forward(const void *a, const void *b, void *arg);
inline void *pl_cmp_arg(pl_cmp_proc cmp) { return reinterpret_cast<void *>(cmp); }

// Algorithms of pl_qsort_r.
constexpr int PL_SORT_SYSTEM = 0;  // the C library's qsort_r
constexpr int PL_SORT_3WAY = 1;    // qsort3way_r
constexpr int PL_SORT_STACK = 2;   // qsort_stack_r
constexpr int PL_SORT_TIM = 3;     // timsort_r

// Results of pl_sort_order.
constexpr int PL_ORDER_MIXED = 0;
constexpr int PL_ORDER_EQUAL = 1;  // also for fewer than two elements
constexpr int PL_ORDER_ASC = 2;    // non-decreasing, at least one rise
constexpr int PL_ORDER_DESC = 3;   // non-increasing, at least one fall

// Another type is a crit message ("type=%d invalid type"), which ends the process.
int pl_qsort_r(int type, void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg);
// The common sort of the system: the three-way quicksort.
int pl_sort(void *base, size_t n, size_t size, pl_cmp_proc cmp);
int pl_sort_r(void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg);

// Not stable; 0.
int qsort3way_r(void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg);
// Not stable; 0.
int qsort_stack_r(void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg);
// Stable; 0, or -1 when the scratch block cannot be had or the comparator
// contradicts itself (errno EINVAL). The array stays a permutation of its
// elements either way.
int timsort_r(void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg);

// One of PL_ORDER_*, comparing neighbours as cmp(earlier, later).
int pl_sort_order(const void *base, size_t n, size_t size, pl_cmp_proc cmp);
// Drops adjacent duplicates of a sorted array by exchanging elements and gives
// the new count; the dropped elements end up, in some order, after it.
size_t pl_unique(void *base, size_t n, size_t size, pl_cmp_proc cmp);
// 1 when no two elements compare equal (tested on a sorted copy), else 0;
// -1 when the copy cannot be allocated.
int pl_all_distinct(const void *base, size_t n, size_t size, pl_cmp_proc cmp);

// Index of an element matching key in an array sorted consistently with the
// key comparator (any of several matches), or -1.
ptrdiff_t pl_bsearch(const void *key, const void *base, size_t n, size_t size, pl_cmp_proc cmp);
ptrdiff_t pl_bsearch_r(const void *key, const void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg);
// Index of the first matching element, or -1.
ptrdiff_t pl_lfind(const void *key, const void *base, size_t n, size_t size, pl_cmp_proc cmp);
ptrdiff_t pl_lfind_r(const void *key, const void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg);
// Number of matching elements.
size_t pl_count(const void *key, const void *base, size_t n, size_t size, pl_cmp_proc cmp);
size_t pl_count_r(const void *key, const void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg);
