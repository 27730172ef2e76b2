// Typed dynamic arrays: growable arrays of fixed-size elements, one family per
// element type, each with the same operations under its own prefix:
//   carr_ char, sarr_ uint16_t, iarr_ int, uarr_ uint32_t, llarr_ uint64_t,
//   parr_ void *.
//
// The block holds capacity + 1 elements and every element from count on is
// zero, so a carr_ block is a NUL-terminated string and a parr_ block a
// null-terminated list. A full array grows to 2 x count + 1 elements (the
// capacity doubles). The array owns its block, never what a parr_ element
// points to. Operations that fail return -1 and leave the array unchanged.
// No lock: one thread uses an array at a time.
//
// The operations of family X with element type T:
//   X *X_new(uint32_t capacity)          0 means 8; none when out of memory
//   int X_push(X *a, T v)                0 or -1
//   int X_insert(X *a, int index, T v)   index may equal count; 0 or -1
//   int X_remove_at(X *a, int index)     -1 means the last; 0 (also when
//                                        empty), -1 when index >= count
//   int X_remove_range(X *a, int first, int number)
//                                        number < 0 means to the end; 0 (also
//                                        when empty), -1 when first >= count
//   int X_remove_value(X *a, T v)        former index of the first equal, or -1
//   int X_find(const X *a, T v)          index of the first equal, or -1
//   int X_count(const X *a, T v)         number of equal elements
//   void X_free(X *a)                    the block and the record
//   void X_clear(X *a)                   count 0; block and capacity stay
//   int X_sort(X *a, int descending)     what pl_sort gives, or -1 without
//                                        a comparator
//   int X_order(const X *a)              PL_ORDER_* of pl_sort_order
//   void X_reverse(X *a)
//   void X_unique(X *a)                  drops equal neighbours, keeps the first
//   int X_bsearch(const X *a, T v)       index in an ascending array, or -1
//   int X_get(const X *a, int index, T *out)
//                                        0, or -1 (out untouched) when
//                                        index >= count
#pragma once

#include <cstdint>

#include "libpal/basic/sort.h"

template <typename T>
struct dyn_array {
    T *data;  // capacity + 1 elements, zero from count on
    uint32_t count;
    uint32_t capacity;
};

#define DYN_ARRAY_DECLARE(X, T)                              \
    using X = dyn_array<T>;                                  \
    X *X##_new(uint32_t capacity);                           \
    int X##_push(X *a, T v);                                 \
    int X##_insert(X *a, int index, T v);                    \
    int X##_remove_at(X *a, int index);                      \
    int X##_remove_range(X *a, int first, int number);       \
    int X##_remove_value(X *a, T v);                         \
    int X##_find(const X *a, T v);                           \
    int X##_count(const X *a, T v);                          \
    void X##_free(X *a);                                     \
    void X##_clear(X *a);                                    \
    int X##_sort(X *a, int descending);                      \
    int X##_order(const X *a);                               \
    void X##_reverse(X *a);                                  \
    void X##_unique(X *a);                                   \
    int X##_bsearch(const X *a, T v);                        \
    int X##_get(const X *a, int index, T *out);

DYN_ARRAY_DECLARE(carr, char)
DYN_ARRAY_DECLARE(sarr, uint16_t)
DYN_ARRAY_DECLARE(iarr, int)
DYN_ARRAY_DECLARE(uarr, uint32_t)
DYN_ARRAY_DECLARE(llarr, uint64_t)
DYN_ARRAY_DECLARE(parr, void *)

#undef DYN_ARRAY_DECLARE

// pl_sort of the pointers with the caller's comparator (given two element
// addresses); what pl_sort gives.
int parr_sort_by(parr *a, pl_cmp_proc cmp);

// Index of the first element equal to value in a plain int array, or -1.
int pl_array_find_int(const int *a, uint32_t count, int value);
