// str_array: a plain growable array of texts, byte searches (exact, with a
// wildcard mask, from a hex pattern), a character-class test and four small
// ready-made sorts.
//
// Ownership: an array of kind STR_ARRAY_OWN copies each added text and frees
// the copies when they are truncated away; kind STR_ARRAY_PTR keeps the
// caller's pointers. The kind also picks the comparator of sort and unique:
// texts (1, 2), pointer values (4), or the text each entry's first word
// points to (8). items[count] is always none. The record shares its first
// four fields with str_vector. No locks: an array belongs to one thread at a
// time. The searches keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t STR_ARRAY_KIND_MASK = 0x0f;
constexpr uint32_t STR_ARRAY_OWN = 0x01;      // copies of the texts, compared as texts
constexpr uint32_t STR_ARRAY_CMP_STR = 0x02;  // caller's texts, compared as texts
constexpr uint32_t STR_ARRAY_PTR = 0x04;      // caller's pointers, compared as values
constexpr uint32_t STR_ARRAY_REC_STR = 0x08;  // records led by a text pointer

struct str_array {
    char **items;
    uint32_t count;
    uint32_t capacity;
    uint32_t flags;
};

// Room for capacity entries and the terminating slot, all none; a kind of 0
// becomes STR_ARRAY_PTR. None when out of memory.
str_array *str_array_new(uint32_t capacity, uint32_t flags);
// Appends text (a copy for STR_ARRAY_OWN). A full array grows to four times
// its capacity below 64001 entries, else to twice (16 from 0). 0, or -1 when
// growing or copying fails or text is none (the array is unchanged).
int str_array_add(str_array *arr, const char *text);
// Drops the entries from start on, freeing owned copies; nothing when start
// is not below count.
void str_array_truncate(str_array *arr, uint32_t start);
// Frees the entries, the pointer array and the record; none is ignored.
void str_array_free(str_array *arr);
// Ascending by the comparator of the kind.
void str_array_sort(str_array *arr);
// Drops adjacent duplicates, keeping the first of each run in order and
// freeing the dropped owned copies; 0.
int str_array_unique(str_array *arr);
// A new owning array of the pieces of text cut at every character of seps
// (strsep: empty pieces kept); none when out of memory.
str_array *str_array_split(const char *text, const char *seps);

// Class flags of str_is_class.
constexpr int STR_CLASS_ALPHA = 1;  // A..Z a..z
constexpr int STR_CLASS_DIGIT = 2;  // 0..9
constexpr int STR_CLASS_XDIGIT = 4; // 0..9 A..F a..f

// 1 when every character of text is in one of the flagged classes (also for
// the empty text), else 0.
int str_is_class(const char *text, int flags);

// n bytes ascending as signed 8-bit values.
void str_sort_chars(char *bytes, size_t n);
// Text pointers, by strcmp of the texts.
void str_sort_strs(char **strs, size_t n);
// Pointers to records whose first field is a text pointer, by those texts.
void str_sort_recs(void **recs, size_t n);
// Pointers (or pointer-sized words) ascending as unsigned values.
void str_sort_ptrs(void **ptrs, size_t n);

// The first match of pat in data, or none (also for an empty pattern or data
// shorter than it). Sunday's quick search.
void *mem_search(const void *data, size_t len, const void *pat, size_t pat_len);
// mem_search with the text's length.
void *mem_search_str(const void *data, size_t len, const char *text);
// Byte-by-byte search; a '?' at position i of mask (a text, optional) lets
// any byte match there. A mask shorter than the pattern gives none.
void *mem_search_mask(const void *data, size_t len, const void *pat, size_t pat_len, const char *mask);
void *mem_search_exact(const void *data, size_t len, const void *pat, size_t pat_len);
// Searches the bytes of a hex pattern ("6162", or "61?62" with '?' for any
// byte); none also when the pattern does not decode.
void *mem_search_hex(const void *data, size_t len, const char *hex);
