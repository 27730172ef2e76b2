// Key comparators of the searches, by value-type code: each takes (key,
// element address), the key being the value itself passed as the pointer
// argument (or the text, for texts), and gives -1, 0 or 1 as the key sorts
// before, matches or sorts after the element (strcmp's own value for texts).
// Handed out by cmp2_val_get_find_proc for the codes of values reached
// through pointers: 29 text, 17 char, 23 int, 15 unsigned 64-bit, 25 pointer,
// 7 unsigned 16-bit, 11 unsigned 32-bit. All are pure but cmp2_puint64,
// which also logs each comparison at dbg.
#pragma once

#include "libpal/basic/sort.h"

// 29: text key against a pointer to a text pointer.
int cmp2_pstr(const void *key, const void *elem);
// 17: the key's low 8 bits as a signed char.
int cmp2_pchar(const void *key, const void *elem);
// 23: the key's low 32 bits as a signed int.
int cmp2_pint(const void *key, const void *elem);
// 15: the key word widened to unsigned 64-bit; logs "a=%llu b=%llu".
int cmp2_puint64(const void *key, const void *elem);
// 25: unsigned address order.
int cmp2_pptr(const void *key, const void *elem);
// 7, 11: the key's low 16 or 32 bits, unsigned.
int cmp2_puint16(const void *key, const void *elem);
int cmp2_puint32(const void *key, const void *elem);
// In no table: the key word as signed 64-bit against a signed 64-bit element,
// and a text key against a record whose first field is a text pointer.
int cmp2_pint64(const void *key, const void *elem);
int cmp2_prec_str(const void *key, const void *elem);

// The key comparator of a value-type code; a code without one logs
// "val_type=%d not support" and a stack line and gives none.
pl_cmp_proc cmp2_val_get_find_proc(int val_type);
