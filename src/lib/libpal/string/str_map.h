// A map from texts to values held as an array of rows, one allocation per
// row holding the key (copied, or a pointer the caller keeps alive) and the
// value (copied text, or a pointer). A sorted map is searched by binary
// search and re-sorted when str_map_set adds a key.
//
// The map owns its rows, and the values held by pointer when
// STR_MAP_VAL_OWN is set (freed with os_free). A copied value returned by
// str_map_get or str_map_val points into its row: it lives until that row
// is replaced or freed. No locks: a map belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Kind (low four bits): how the key is held; 0 at set-up becomes 8.
constexpr uint32_t STR_MAP_KEY_COPY = 0x1;
constexpr uint32_t STR_MAP_KEY_PTR = 0x8;
constexpr uint32_t STR_MAP_KIND_MASK = 0xf;
constexpr uint32_t STR_MAP_SORTED = 0x80;
constexpr uint32_t STR_MAP_VAL_COPY = 0x100;  // values are texts copied into the rows
constexpr uint32_t STR_MAP_VAL_OWN = 0x200;   // values held by pointer are freed by the map

struct str_map {
    void **rows;  // capacity row pointers, the first count used
    size_t count;
    size_t capacity;
    uint32_t flags;
};

// Sets the flags and count 0; a capacity preset by the caller gets that many
// zeroed row pointers (-1 when that fails). 0 or -1.
int str_map_init(str_map *m, uint32_t flags);
// A new map of capacity 0; none when memory is short. Freed with str_map_free.
str_map *str_map_new(uint32_t flags);

// Values: a text when STR_MAP_VAL_COPY is set, else any pointer.
// Appends a row, without looking for the key and without sorting; 0 or -1.
int str_map_add(str_map *m, const char *key, const void *val);
// Replaces the value of the key (the stored key stays) or adds the key;
// 0 or -1 (the map unchanged).
int str_map_set(str_map *m, const char *key, const void *val);
// Row number of the key (exact, case-sensitive), or -1.
int str_map_find(const str_map *m, const char *key);
// The value of the key, or none.
char *str_map_get(const str_map *m, const char *key);
// Key and value of a row; none for a row number at or past count.
const char *str_map_key(const str_map *m, size_t row);
char *str_map_val(const str_map *m, size_t row);
// Frees the key's row and closes the gap in order; 0, or -1 when absent.
int str_map_del(str_map *m, const char *key);
// Sets STR_MAP_SORTED and sorts the rows by key; 0.
int str_map_sort(str_map *m);

// Frees one row (and its owned value) and clears its pointer.
void str_map_row_free(str_map *m, size_t row);
// Frees every row; count 0, the row array stays.
void str_map_clear(str_map *m);
// Clears and frees the row array; 0.
int str_map_exit(str_map *m);
// str_map_exit, then the record; 0.
int str_map_free(str_map *m);
