// Memory facts and small containers of the platform library:
// - the page size, page shift and physical memory size, set once by mem_init
//   at start-up and read-only after that;
// - 16/32/64-bit numbers read and written at a byte offset in either order;
// - ptr_array, a pointer array (it owns its slots, never what they point to);
// - slot_table, a table of pointers handing out the lowest free index.
// A ptr_array or slot_table whose lock flag is set before its init runs every
// operation under its own mutex; otherwise the caller serialises.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/basic/dyn_array.h"
#include "libpal/env/mutex.h"

extern int mem_pagesize;
extern int mem_pageshift;        // log2 of mem_pagesize
extern uint64_t mem_phys_size;  // bytes

// 0. A page size the system cannot give is taken as 4096 (with a warning).
int mem_init(void);

// Get: host order when swap is 0, byte-swapped when it is 1.
uint16_t mem_get_u16(int swap, const void *buf, size_t offset);
uint32_t mem_get_u32(int swap, const void *buf, size_t offset);
uint64_t mem_get_u64(int swap, const void *buf, size_t offset);
// Put: host order when host is 1, byte-swapped when it is 0 (the opposite
// sense from the get forms).
void mem_put_u16(int host, size_t offset, void *buf, uint16_t value);
void mem_put_u32(int host, size_t offset, void *buf, uint32_t value);
void mem_put_u64(int host, size_t offset, void *buf, uint64_t value);

#define PTR_ARRAY_UNIQUE 0x40  // refuse a pointer already held

struct ptr_array {
    parr items;  // items.data[0 .. items.count)
    uint32_t flags;
    int lock;    // set before ptr_array_init
    mutex *mtx;  // when lock is set
};

// count 0, 16 zeroed slots, the mutex when lock is set; 0 or -1.
int ptr_array_init(ptr_array *a);
// Frees the slots and the mutex; 0.
int ptr_array_exit(ptr_array *a);
int ptr_array_reset(ptr_array *a);
// Appends; 0 or -1. With PTR_ARRAY_UNIQUE a pointer already held is not
// added again (0, *index untouched); else *index is the new entry's index.
int ptr_array_add_idx(ptr_array *a, void *p, int *index);
int ptr_array_add(ptr_array *a, void *p);
// Removes the entry at index, the others closing up; 0, or -1 when
// index >= count.
int ptr_array_del_at(ptr_array *a, int index, void **out);
int ptr_array_del_at2(ptr_array *a, int index);
// Removes the first entry equal to p; its index or -1.
int ptr_array_del(ptr_array *a, void *p);
// Removes the first n entries (fewer when the array is shorter); 0.
int ptr_array_del_head(ptr_array *a, int n);
// None when index >= count.
void *ptr_array_get(ptr_array *a, int index);
// 0, or -1 when index >= count.
int ptr_array_set(ptr_array *a, int index, void *p);
// Index of the first entry equal to p, or -1.
int ptr_array_find(ptr_array *a, void *p);
// Grows the capacity to n when it is smaller: 0; -1 when it already is n or
// more, or when growing fails.
int ptr_array_reserve(ptr_array *a, uint32_t n);
// Zeroes the entries; count 0; 0.
int ptr_array_clear(ptr_array *a);

struct slot_table {
    void **items;       // capacity slots, 0 when empty
    uint32_t used_max;  // one more than the highest slot ever filled
    uint32_t capacity;
    int lock;           // set before slot_table_init
    mutex *mtx;         // when lock is set
};

// used_max 0, 16 empty slots, the mutex when lock is set; 0 or -1.
int slot_table_init(slot_table *t);
// Frees the slots and the mutex; used_max 0; 0.
int slot_table_exit(slot_table *t);
// Stores p (not 0) in the lowest empty slot, doubling the capacity when all
// are filled; 0 with *index set, or -1 with the table unchanged.
int slot_table_add(slot_table *t, void *p, int *index);
int slot_table_add2(slot_table *t, void *p);
// Below used_max: hands out the slot's pointer and empties it (used_max
// stays); 0. Else -1.
int slot_table_del(slot_table *t, int index, void **out);
int slot_table_del2(slot_table *t, int index);
// Empties the first slot below used_max holding p; 0 or -1.
int slot_table_del_value(slot_table *t, void *p);
// 0 for index >= used_max.
void *slot_table_get(slot_table *t, int index);
// Only below used_max; 0 or -1.
int slot_table_set(slot_table *t, int index, void *p);
// First slot below used_max holding p, or -1.
int slot_table_find(slot_table *t, void *p);
// Grows to n slots (the new ones empty) when the capacity is smaller: 0;
// -1 when it already is n or more, or when growing fails.
int slot_table_reserve(slot_table *t, uint32_t n);
