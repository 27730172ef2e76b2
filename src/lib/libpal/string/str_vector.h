// str_vector: a growable array of text pointers with behaviour flags, and a
// text buffer of its own that the splitting operations cut up in place.
//
// Ownership: with STR_VECTOR_OWN a pushed text is copied and the copy freed
// when removed or cleared; otherwise the vector keeps the caller's pointers.
// Entries made by str_vector_split*, str_split_esape point into the vector's
// buffer (or the caller's text for the _inplace/_imp forms) and live until
// the next split or str_vector_exit. After every split items[count] is none.
// No locks: a vector belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Flags, given at initialisation.
constexpr uint32_t STR_VECTOR_OWN = 0x01;       // copy pushed texts; sort by text
constexpr uint32_t STR_VECTOR_CMP_STR = 0x02;   // sort by text, texts not owned
constexpr uint32_t STR_VECTOR_CMP_PTR = 0x04;   // sort by pointer value
constexpr uint32_t STR_VECTOR_CMP_PSTR = 0x08;  // sort by the text each entry points to through one more pointer
constexpr uint32_t STR_VECTOR_ICASE = 0x10;     // finding ignores letter case
constexpr uint32_t STR_VECTOR_NO_EMPTY = 0x20;  // pushing an empty text is ignored
constexpr uint32_t STR_VECTOR_UNIQUE = 0x40;    // pushing a text already found is ignored

constexpr uint8_t STR_VECTOR_ALLOCATED = 0x80;  // record made by str_vector_new

struct str_vector {
    char **items;
    uint32_t count;
    uint32_t capacity;
    uint32_t flags;
    uint8_t alloc_mark;  // STR_VECTOR_ALLOCATED
    char *buf;
    size_t buf_size;
};

// Zeroes the record and stores flags (adds STR_VECTOR_CMP_PTR when no
// comparison bit is given).
void str_vector_init(str_vector *vec, uint32_t flags);
// A new initialised record, freed with str_vector_free; none when out of memory.
str_vector *str_vector_new(uint32_t flags);
// Frees owned texts, the items array and the buffer.
void str_vector_exit(str_vector *vec);
// str_vector_exit, then the record itself when str_vector_new made it.
void str_vector_free(str_vector *vec);
// Frees owned texts and the buffer; count 0, the items array stays.
void str_vector_clear(str_vector *vec);
// Makes room for one more slot and sets items[count] to none; 0 or -1.
int str_vector_term(str_vector *vec);

// 0 (also when a flag ignores the text), -1 on failure.
int str_vector_push_back(str_vector *vec, const char *text);
// Index of the first entry equal to text, or -1: strcmp, strcasecmp, and by
// the vector's STR_VECTOR_ICASE flag.
int str_vector_find_case(const str_vector *vec, const char *text);
int str_vector_ifind(const str_vector *vec, const char *text);
int str_vector_find(const str_vector *vec, const char *text);
// Removes every entry str_vector_find locates; 0 when one went, else -1.
int str_vector_del(str_vector *vec, const char *text);
// Ascending, by the comparison the flags select; 0, or -1 without a comparator.
int str_vector_sort(str_vector *vec);
// Drops adjacent duplicates; 0, or -1 without a comparator.
int str_vector_unique(str_vector *vec);

// Split text at any character of seps, strsep-like: empty fields are kept
// (unless STR_VECTOR_NO_EMPTY) and a trailing separator gives a final empty
// field. With max >= 2 the (max)-th entry is the unsplit rest; max 1 keeps the
// whole text; max <= 0 means no limit. The earlier entries are dropped (not
// freed). 0, or -1 when out of memory.
int str_vector_split_inplace(char *text, const char *seps, str_vector *vec);
int str_vector_split_imp(char *text, const char *seps, int max, str_vector *vec);
// As above on a copy of text held in the vector's buffer.
int str_vector_split_max(const char *text, const char *seps, int max, str_vector *vec);
int str_vector_split(const char *text, const char *seps, str_vector *vec);
// Split at seps outside quotes (any character of quotes toggles the one
// quoted state); quotes stay in the fields, a trailing empty field is not
// pushed, fields are appended to what the vector holds. -1 when out of memory
// or the quotes are unbalanced ("syntax error").
int str_split_esape(const char *text, const char *seps, const char *quotes, str_vector *vec);
// One entry per part of the multi-string zz, stepping at most limit bytes
// (SIZE_MAX: no limit); 0.
int str_vector_split_zz(const char *zz, size_t limit, str_vector *vec);
