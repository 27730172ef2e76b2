// Sorting comparators by value type, handed out by the shared value-type
// codes (28 text, 16 char, 22 int, 14 unsigned 64-bit, 24 pointer, 6 unsigned
// 16-bit, 10 unsigned 32-bit; the odd code above each is the same value
// reached through a pointer), and the comparators of arrays of texts.
//
// An even code compares the two values themselves, passed as the arguments;
// an odd code compares what two element addresses point to, the form the
// sorts of libpal/basic/sort.h call. Results are -1, 0 and 1, except the
// ascending text comparators, which give strcmp's own value. A descending
// comparator gives the opposite sign of its ascending twin. All are pure.
#pragma once

#include <cstdint>

#include "libpal/basic/sort.h"

// 28, 29: texts; through pointers to text pointers.
int cmp_str(const void *a, const void *b);
int cmp_str_desc(const void *a, const void *b);
int cmp_pstr(const void *a, const void *b);
int cmp_pstr_desc(const void *a, const void *b);
// 16, 17: chars as signed 8-bit.
int cmp_char(const void *a, const void *b);
int cmp_char_desc(const void *a, const void *b);
int cmp_pchar(const void *a, const void *b);
int cmp_pchar_desc(const void *a, const void *b);
// 22, 23: ints as signed 32-bit.
int cmp_int(const void *a, const void *b);
int cmp_int_desc(const void *a, const void *b);
int cmp_pint(const void *a, const void *b);
int cmp_pint_desc(const void *a, const void *b);
// 14, 15: unsigned 64-bit.
int cmp_uint64(const void *a, const void *b);
int cmp_uint64_desc(const void *a, const void *b);
int cmp_puint64(const void *a, const void *b);
int cmp_puint64_desc(const void *a, const void *b);
// 24, 25: pointers in unsigned address order.
int cmp_ptr(const void *a, const void *b);
int cmp_ptr_desc(const void *a, const void *b);
int cmp_pptr(const void *a, const void *b);
int cmp_pptr_desc(const void *a, const void *b);
// 7, 11: unsigned 16-bit and 32-bit through pointers.
int cmp_puint16(const void *a, const void *b);
int cmp_puint16_desc(const void *a, const void *b);
int cmp_puint32(const void *a, const void *b);
int cmp_puint32_desc(const void *a, const void *b);
// Signed 64-bit by value and through pointers, doubles by value; in no table.
int cmp_int64(const void *a, const void *b);
int cmp_int64_desc(const void *a, const void *b);
int cmp_pint64(const void *a, const void *b);
int cmp_pint64_desc(const void *a, const void *b);
int cmp_double(const void *a, const void *b);
// Elements that point to records whose first field is a text pointer.
int cmp_prec_str(const void *a, const void *b);
int cmp_prec_str_desc(const void *a, const void *b);

// Mode bits of cmp_array_get_proc, for arrays whose elements are pointers.
constexpr uint32_t CMP_ARRAY_STR = 0x3;      // to texts (either bit)
constexpr uint32_t CMP_ARRAY_PTR = 0x4;      // the pointers themselves
constexpr uint32_t CMP_ARRAY_REC_STR = 0x8;  // to records led by a text pointer

// The comparator of a value-type code, ascending or (desc non-zero)
// descending; a code without one logs "val_type=%d not support" and a stack
// line and gives none.
pl_cmp_proc cmp_val_get_proc(int val_type, int desc);
// cmp when given; else the comparator of the first mode that applies (text,
// pointer, record text); none of them logs "mode=0x%x not support" and a
// stack line and gives none.
pl_cmp_proc cmp_array_get_proc(uint32_t mode, pl_cmp_proc cmp, int desc);
